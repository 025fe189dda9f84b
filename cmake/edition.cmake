# Reads editions/<ORVEL_EDITION>.json (with editions/public.json and, for a release, ORVEL_RELEASE_SETTINGS) into a
# generated header and source, library orvel::edition.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(EDITION_OUT ${CMAKE_BINARY_DIR}/generated)
set(EDITION_INPUTS ${PROJECT_SOURCE_DIR}/editions/public.json ${PROJECT_SOURCE_DIR}/editions/${ORVEL_EDITION}.json
    ${PROJECT_SOURCE_DIR}/tools/gen_edition.py)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/editions/${ORVEL_EDITION}.json)
    message(FATAL_ERROR "Unknown edition '${ORVEL_EDITION}': no file editions/${ORVEL_EDITION}.json")
endif()
if(ORVEL_RELEASE_SETTINGS)
    list(APPEND EDITION_INPUTS ${ORVEL_RELEASE_SETTINGS})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${EDITION_INPUTS})

execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_edition.py
            --editions ${PROJECT_SOURCE_DIR}/editions --edition ${ORVEL_EDITION}
            --settings "${ORVEL_RELEASE_SETTINGS}" --out-dir ${EDITION_OUT}
    RESULT_VARIABLE EDITION_RESULT
    ERROR_VARIABLE EDITION_ERROR)
if(NOT EDITION_RESULT EQUAL 0)
    message(FATAL_ERROR "${EDITION_ERROR}")
endif()

add_library(orvel_edition STATIC ${EDITION_OUT}/edition_settings.cpp)
add_library(orvel::edition ALIAS orvel_edition)
target_include_directories(orvel_edition PUBLIC ${EDITION_OUT})
target_link_libraries(orvel_edition PUBLIC orvel::options)
