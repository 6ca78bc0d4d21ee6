# Our libraries put each function in a section of its own, and executables are linked without
# what nothing reaches and then without every shared library that only such code called. A
# process that never decodes a file no longer loads FFmpeg and the hundred-odd libraries it
# brings (about 0.4 s at each start on a busy machine, and every test runs in its own process).
# lld drops a library that only unreached code refers to; GNU ld keeps it, so this goes with lld.
# Only our libraries' own sources change their flags: test sources, generated sources (moc, QML
# cache) and the bundled SQLCipher keep theirs, and so their compiler cache entries.
include(AllTargets)

function(tallyhollow_prune_links)
    tallyhollow_all_targets("${CMAKE_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,--as-needed)
        elseif(type STREQUAL "STATIC_LIBRARY")
            get_target_property(sourceDir ${target} SOURCE_DIR)
            get_target_property(sources ${target} SOURCES)
            set(ours)
            foreach(source IN LISTS sources)
                if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|c)$")
                    continue()
                endif()
                get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
                file(RELATIVE_PATH fromTop "${CMAKE_SOURCE_DIR}" "${path}")
                if(path MATCHES "_batches/batch_[0-9]+\\.cpp$" OR fromTop MATCHES "^(app|Vocalbrook|tools)/")
                    list(APPEND ours "${path}")
                endif()
            endforeach()
            if(ours)
                set_property(SOURCE ${ours} DIRECTORY "${sourceDir}" APPEND PROPERTY COMPILE_OPTIONS -ffunction-sections -fdata-sections)
            endif()
        endif()
    endforeach()
endfunction()
