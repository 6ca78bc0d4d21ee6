# Test sources compile in batches: most of a test source's compile time goes to the same
# GoogleTest, Qt and project headers, so sixteen sources in one unit cost little more than one.
# A batch includes its sources by a path relative to the build folder, so that a clone in
# another folder still hits the compiler cache. Sources that include their own moc output
# stay alone, since the moc step only sees the target's own sources.
include(BatchFiles)
set(TALLYHOLLOW_TEST_BATCH_SIZE 16)
function(_tallyhollow_batched_sources name out)
    set(result)
    set(batchable)
    foreach(source IN LISTS ARGN)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        set(mocIncludes)
        if(path MATCHES "\\.cpp$" AND EXISTS "${path}")
            file(STRINGS "${path}" mocIncludes REGEX "#include \"[^\"]*\\.moc\"")
        endif()
        if(path MATCHES "\\.cpp$" AND EXISTS "${path}" AND NOT mocIncludes)
            list(APPEND batchable "${path}")
        else()
            list(APPEND result "${source}")
        endif()
    endforeach()
    tallyhollow_write_batches("${CMAKE_CURRENT_BINARY_DIR}/${name}_batches" ${TALLYHOLLOW_TEST_BATCH_SIZE} batchFiles ${batchable})
    list(APPEND result ${batchFiles})
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# The moc step only ever sees a test target's sources that stay alone (a batch hides what it
# includes) and the headers it lists; when none of them declares a QObject, the step and its
# empty moc unit are skipped.
function(_tallyhollow_needs_moc out)
    set(needed FALSE)
    foreach(source IN LISTS ARGN)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(path MATCHES "_batches/batch_[0-9]+\\.cpp$")
            continue()
        endif()
        if(NOT EXISTS "${path}")
            set(needed TRUE)
            continue()
        endif()
        file(STRINGS "${path}" mocMarks REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include [\"<][^\">]*(\\.moc|moc_[^\">]*)[\">]")
        if(mocMarks OR NOT path MATCHES "\\.(cpp|c)$")
            set(needed TRUE)
        endif()
    endforeach()
    set(${out} ${needed} PARENT_SCOPE)
endfunction()

# tallyhollow_add_test(<name> LABEL unit|integration|ui [SERVICES sound|bus|keyring...] [SERIAL]
#                      [TIMEOUT seconds] [RESOURCE_LOCK name] SOURCES ... LIBS ...)
# SERVICES: each test gets services of its own (scripts/with-own-test-services) instead of the
# shared ones: "sound" a PulseAudio daemon set up as the shared one, for tests that feed its
# "mic" pipe, play to its default devices or change them; "bus" a session bus, for tests whose
# stand-ins own a well-known name there; "keyring" a Secret Service on that bus. So nothing
# global is shared and such tests run beside all others.
# SERIAL: ctest runs the test alone, on the shared services. For tests that play, feed or record
# sound in real time and check its timing: beside other tests on a busy machine their server and
# feeders wake late.
# RESOURCE_LOCK: tests naming the same lock never run at the same time (launches of the built
# application, which claim the same names on the session bus).
# Sources of one target share a unit, so file-scope helpers must not repeat a name another
# source of the target defines: shared ones belong in the test support headers.
function(tallyhollow_add_test name)
    cmake_parse_arguments(ARG "SERIAL" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;ENVIRONMENT;SERVICES" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_LABEL MATCHES "^(unit|integration|ui)$")
        message(FATAL_ERROR "${name}: LABEL must be unit, integration or ui")
    endif()
    _tallyhollow_batched_sources(${name} sources ${ARG_SOURCES})
    add_executable(${name} ${sources})
    _tallyhollow_needs_moc(needsMoc ${sources})
    if(NOT needsMoc)
        set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    endif()
    tallyhollow_warnings(${name})
    # A fixture in an anonymous namespace is fine in a test source, but GCC warns once that
    # source is included by a batch.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    # ui tests run offscreen: their test main and the test services both see to it.
    set(env ${ARG_ENVIRONMENT})
    list(LENGTH env envCount)
    if(envCount GREATER 1)
        message(FATAL_ERROR "${name}: give at most one ENVIRONMENT entry")
    endif()
    # Only non-empty values: an empty one would shift every later property name.
    set(properties LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
    if(env)
        list(APPEND properties ENVIRONMENT "${env}")
    endif()
    if(ARG_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    if(ARG_SERVICES)
        tallyhollow_own_test_services(${name} ${ARG_SERVICES})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# tallyhollow_own_test_services(<target> sound|bus|keyring...): the target's tests, discovered
# after this call, each run under services of their own (see tallyhollow_add_test).
function(tallyhollow_own_test_services target)
    set(launcher "${CMAKE_SOURCE_DIR}/scripts/with-own-test-services")
    foreach(service IN LISTS ARGN)
        if(NOT service MATCHES "^(sound|bus|keyring)$")
            message(FATAL_ERROR "${target}: SERVICES takes sound, bus or keyring, not ${service}")
        endif()
        list(APPEND launcher "--${service}")
    endforeach()
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
endfunction()

# tallyhollow_lock_tests(<target> <regex> <lock>): the target's discovered tests whose names
# match take a ctest RESOURCE_LOCK, for what only some of a target's tests hold (a fixed port).
# Runs after discovery: ctest reads this file after the target's list of tests.
function(tallyhollow_lock_tests target pattern lock)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_lock_${lock}.cmake")
    file(WRITE "${script}"
        "foreach(test IN LISTS ${target}_TESTS)\n"
        "    if(test MATCHES [==[${pattern}]==])\n"
        "        set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK [==[${lock}]==])\n"
        "    endif()\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
