# Benchmarks give figures only in an optimised build, so the release preset builds them with
# everything else. Other builds leave them out of the default target (on two cores they were
# about a twelfth of a build from an empty compiler cache) and build them on request:
# cmake --build build --target benchmarks
include(AllTargets)
option(TALLYHOLLOW_BUILD_BENCHMARKS "Build the benchmarks with everything else" OFF)

function(tallyhollow_gather_benchmarks)
    tallyhollow_all_targets("${CMAKE_SOURCE_DIR}" targets)
    add_custom_target(benchmarks)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(target MATCHES "^bench_" AND type STREQUAL "EXECUTABLE")
            add_dependencies(benchmarks ${target})
            # The lines scripts/bench-report reads.
            target_link_libraries(${target} PRIVATE VocalbrookBenchLines)
            if(NOT TALLYHOLLOW_BUILD_BENCHMARKS)
                set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
            endif()
        endif()
    endforeach()
    # How scripts/bench-report reads the benchmarks' lines and judges them.
    add_test(NAME BenchReportTests COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/tests/bench_report_tests.py)
    set_tests_properties(BenchReportTests PROPERTIES LABELS unit TIMEOUT 60)
endfunction()
