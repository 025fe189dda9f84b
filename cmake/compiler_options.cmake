# Warnings, Unicode entry points and a static runtime so the executable needs no DLL beside it.
add_library(orvel_options INTERFACE)
add_library(orvel::options ALIAS orvel_options)

target_compile_definitions(orvel_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_include_directories(orvel_options INTERFACE ${PROJECT_SOURCE_DIR})

if(MSVC)
    target_compile_options(orvel_options INTERFACE /W4 /permissive- /utf-8)
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>" CACHE STRING "" FORCE)
else()
    target_compile_options(orvel_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wno-sign-conversion -finput-charset=UTF-8 -fexec-charset=UTF-8)
    target_link_options(orvel_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()
