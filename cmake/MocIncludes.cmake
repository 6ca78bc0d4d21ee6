# AUTOMOC hands moc the compiler's own include folders too, so moc preprocesses the whole C++ and C
# library behind every Qt header: about three quarters of each run (0.3 s instead of 1.3 s of
# processor time for a view model's header), over about 300 headers in a build. Nothing moc reads in
# a class declaration comes from those headers (the Qt and project folders stay), and its output is
# the same without them; the wrapper drops them from every AUTOMOC target's moc.
include(AllTargets)

function(tallyhollow_moc_without_implicit_includes)
    get_target_property(configurations Qt6::moc IMPORTED_CONFIGURATIONS)
    set(mocExecutable)
    foreach(configuration IN LISTS configurations)
        get_target_property(mocExecutable Qt6::moc IMPORTED_LOCATION_${configuration})
        if(mocExecutable)
            break()
        endif()
    endforeach()
    if(NOT mocExecutable)
        return()
    endif()
    set(patterns)
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        list(APPEND patterns "-I${dir}")
    endforeach()
    list(JOIN patterns "|" implicitPatterns)
    set(wrapper "${CMAKE_BINARY_DIR}/moc-without-implicit-includes")
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/moc.sh.in" "${wrapper}" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    tallyhollow_all_targets("${CMAKE_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(automoc ${target} AUTOMOC)
        if(automoc)
            set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${wrapper}")
        endif()
    endforeach()
endfunction()
