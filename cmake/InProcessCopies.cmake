# Qt's QML module functions copy every QML file into the build tree at configure time, each with a
# `cmake -E copy_if_different` process of its own: about 180 process starts, 10 s of a clean
# configure on a quiet machine and 40 s on a busy one. Those copies are done here in-process; every
# other call goes to the built-in command with its arguments exactly as given.
function(execute_process)
    if(ARGC EQUAL 6 AND ARGV0 STREQUAL "COMMAND" AND ARGV1 STREQUAL CMAKE_COMMAND
       AND ARGV2 STREQUAL "-E" AND ARGV3 STREQUAL "copy_if_different")
        file(COPY_FILE "${ARGV4}" "${ARGV5}" ONLY_IF_DIFFERENT)
        return()
    endif()
    set(call "_execute_process(")
    if(ARGC GREATER 0)
        math(EXPR last "${ARGC} - 1")
        foreach(i RANGE ${last})
            string(APPEND call " [==[${ARGV${i}}]==]")
        endforeach()
    endif()
    string(APPEND call ")")
    cmake_language(EVAL CODE "${call}")
    cmake_parse_arguments(PARSE_ARGV 0 forwarded "" "RESULT_VARIABLE;RESULTS_VARIABLE;OUTPUT_VARIABLE;ERROR_VARIABLE" "")
    foreach(keyword IN ITEMS RESULT_VARIABLE RESULTS_VARIABLE OUTPUT_VARIABLE ERROR_VARIABLE)
        if(forwarded_${keyword})
            set(${forwarded_${keyword}} "${${forwarded_${keyword}}}" PARENT_SCOPE)
        endif()
    endforeach()
endfunction()
