# orvel_embed_file(<output variable> <source file> <symbol>): a generated C++ source holding the file's bytes unchanged
# (cmake/embed_file.cmake), rebuilt when the file changes; its path goes into the output variable.
function(orvel_embed_file outputVariable source symbol)
    get_filename_component(name "${source}" NAME_WE)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/${name}_embedded.cpp")
    get_filename_component(fileName "${source}" NAME)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output} -DSYMBOL=${symbol}
                -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
        DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
        COMMENT "Embedding ${fileName}"
        VERBATIM)
    set(${outputVariable} ${output} PARENT_SCOPE)
endfunction()
