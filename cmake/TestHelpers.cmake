# tallyhollow_add_test(<name> LABEL unit|integration|ui [SERIAL] SOURCES ... LIBS ...)
# SERIAL: the tests share something global with others (the sound server's default devices,
# the "mic" pipe), so ctest runs them alone.
function(tallyhollow_add_test name)
    cmake_parse_arguments(ARG "SERIAL" "LABEL" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABEL MATCHES "^(unit|integration|ui)$")
        message(FATAL_ERROR "${name}: LABEL must be unit, integration or ui")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    tallyhollow_warnings(${name})
    # Test sources get line tables only: full debug info for every test source costs about a
    # quarter of the build and half of the objects' size. The code under test keeps full -g.
    target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-g1>)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    # ui tests run offscreen: their test main and the test services both see to it.
    set(env ${ARG_ENVIRONMENT})
    list(LENGTH env envCount)
    if(envCount GREATER 1)
        message(FATAL_ERROR "${name}: give at most one ENVIRONMENT entry")
    endif()
    # Only non-empty values: an empty one would shift every later property name.
    set(properties LABELS ${ARG_LABEL} TIMEOUT 120)
    if(env)
        list(APPEND properties ENVIRONMENT "${env}")
    endif()
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
