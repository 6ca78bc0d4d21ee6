# The Inflect engine: variants, constants and errors, symbols and synthesizer, model store and
# downloads, and the manager over the StyleTTS2 English front end.
add_library(VocalbrookInflect STATIC
    ${CMAKE_CURRENT_LIST_DIR}/InflectVariant.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/InflectSynthesizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/InflectModelStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InflectManager.cpp)
target_link_libraries(VocalbrookInflect PUBLIC VocalbrookStyleTTS2 VocalbrookG2P VocalbrookTTSShared VocalbrookShared
    VocalbrookDownload)
tallyhollow_warnings(VocalbrookInflect)
set_target_properties(VocalbrookInflect PROPERTIES AUTOMOC OFF)

if(TALLYHOLLOW_BUILD_TESTS)
    set(_inflectTests ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Inflect)
    # Symbols, noise beside numpy, the synthesizer, store and manager on tiny graphs (python3-onnx).
    tallyhollow_add_test(VocalbrookInflectTests LABEL unit TIMEOUT 300
        SOURCES ${_inflectTests}/InflectTests.cpp
        LIBS VocalbrookInflect VocalbrookTestSupport GTest::gtest_main)
    target_include_directories(VocalbrookInflectTests PRIVATE ${_inflectTests})
    tallyhollow_path_definitions(VocalbrookInflectTests PRIVATE VOCALBROOK_INFLECT_TEST_DIR "${_inflectTests}")
    set_target_properties(VocalbrookInflectTests PROPERTIES AUTOMOC OFF)
endif()

if(TALLYHOLLOW_BUILD_TESTS)
    # Both sizes from Debian's nginx, a full cache offline, and the English front end over the hub.
    tallyhollow_add_test(VocalbrookInflectHubTests LABEL integration TIMEOUT 300
        SOURCES ${_inflectTests}/InflectHubTests.cpp
        LIBS VocalbrookInflect VocalbrookTestSupport VocalbrookDownloadTestSupport nlohmann_json::nlohmann_json
            GTest::gtest_main)
    target_include_directories(VocalbrookInflectHubTests PRIVATE ${_inflectTests} ${_inflectTests}/..
        ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/Download)
    set_target_properties(VocalbrookInflectHubTests PROPERTIES AUTOMOC OFF)
endif()

# A benchmark, run by hand (the release preset):
# bench_styletts2_supertonic_inflect [--engine styletts2|supertonic3|inflect|all] [--minutes N]
# Each engine's section calls ONNX Runtime directly, as the reference the engine is measured against.
set(_ttsBenchmarks ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Benchmarks)
add_executable(bench_styletts2_supertonic_inflect
    ${_ttsBenchmarks}/BenchStyleTts2SupertonicInflect.cpp
    ${_ttsBenchmarks}/BenchStyleTts2.cpp
    ${_ttsBenchmarks}/BenchInflect.cpp)
target_link_libraries(bench_styletts2_supertonic_inflect PRIVATE VocalbrookStyleTTS2 VocalbrookInflect
    OnnxRuntime::OnnxRuntime BLAS::BLAS)
tallyhollow_path_definitions(bench_styletts2_supertonic_inflect PRIVATE
    VOCALBROOK_TTS_BENCHMARK_DIR "${_ttsBenchmarks}"
    VOCALBROOK_STYLETTS2_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/StyleTTS2"
    VOCALBROOK_INFLECT_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Inflect")
tallyhollow_warnings(bench_styletts2_supertonic_inflect)
set_target_properties(bench_styletts2_supertonic_inflect PROPERTIES AUTOMOC OFF)

# The Supertonic-3 section is its own library (Supertonic3.cmake).
target_link_libraries(bench_styletts2_supertonic_inflect PRIVATE BenchSupertonic3Section VocalbrookBenchLines)
