# The Supertonic-3 engine: constants, configuration and voices, the text front end, the latent
# sampler, the model store and downloads, the synthesizer and the manager.
add_library(VocalbrookSupertonic3 STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Supertonic3Constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Supertonic3Error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Supertonic3Config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Supertonic3VoiceStyle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Preprocess/Supertonic3UnicodeProcessor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Preprocess/Supertonic3TextChunker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Synthesize/Supertonic3LatentSampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Synthesize/Supertonic3Synthesizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/Supertonic3ResourceDownloader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/Supertonic3ModelStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Supertonic3Manager.cpp)
target_link_libraries(VocalbrookSupertonic3
    PUBLIC VocalbrookTTSShared VocalbrookShared VocalbrookDownload
    PRIVATE ICU::uc ICU::i18n nlohmann_json::nlohmann_json)
tallyhollow_warnings(VocalbrookSupertonic3)
set_target_properties(VocalbrookSupertonic3 PROPERTIES AUTOMOC OFF)

if(TALLYHOLLOW_BUILD_TESTS)
    set(_supertonic3Tests ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Supertonic3)
    # Values, the text front end and the chunker, the sampler and the tensor conversions.
    tallyhollow_add_test(VocalbrookSupertonic3Tests LABEL unit
        SOURCES
            ${_supertonic3Tests}/Supertonic3FrontEndTests.cpp
            ${_supertonic3Tests}/Supertonic3ValuesTests.cpp
        LIBS VocalbrookSupertonic3 VocalbrookTestFixtures GTest::gtest_main)

    # The store, synthesizer and manager on stand-in graphs (python3-onnx) with the engine's
    # names and shapes, in every vector-estimator option, from a full cache with the network off.
    tallyhollow_add_test(VocalbrookSupertonic3PipelineTests LABEL unit TIMEOUT 300
        SOURCES
            ${_supertonic3Tests}/Supertonic3PipelineTests.cpp
            ${_supertonic3Tests}/Supertonic3StandInModels.cpp
        LIBS VocalbrookSupertonic3 VocalbrookTestSupport nlohmann_json::nlohmann_json GTest::gtest_main)
    target_include_directories(VocalbrookSupertonic3PipelineTests PRIVATE ${_supertonic3Tests})
    tallyhollow_path_definitions(VocalbrookSupertonic3PipelineTests PRIVATE VOCALBROOK_SUPERTONIC3_TEST_DIR "${_supertonic3Tests}")
endif()

if(TALLYHOLLOW_BUILD_TESTS)
    # Downloads from Debian's nginx serving the engine's repository and a stand-in of the public release.
    tallyhollow_add_test(VocalbrookSupertonic3DownloadTests LABEL integration TIMEOUT 300
        SOURCES
            ${_supertonic3Tests}/Supertonic3DownloadTests.cpp
            ${_supertonic3Tests}/Supertonic3StandInModels.cpp
        LIBS VocalbrookSupertonic3 VocalbrookDownloadTestSupport VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookSupertonic3DownloadTests PRIVATE ${_supertonic3Tests}
        ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/Download)
    tallyhollow_path_definitions(VocalbrookSupertonic3DownloadTests PRIVATE VOCALBROOK_SUPERTONIC3_TEST_DIR "${_supertonic3Tests}")
endif()

# The Supertonic-3 section of bench_styletts2_supertonic_inflect (runSupertonic3Bench in its own
# source file; --engine supertonic3 runs it alone). Run by hand (the release preset).
set(_supertonic3Benchmarks ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Benchmarks)
add_library(BenchSupertonic3Section STATIC ${_supertonic3Benchmarks}/BenchSupertonic3.cpp)
target_include_directories(BenchSupertonic3Section PUBLIC ${_supertonic3Benchmarks})
target_link_libraries(BenchSupertonic3Section PRIVATE VocalbrookBenchLines)
target_link_libraries(BenchSupertonic3Section PUBLIC VocalbrookSupertonic3 PRIVATE OnnxRuntime::OnnxRuntime)
tallyhollow_path_definitions(BenchSupertonic3Section PRIVATE VOCALBROOK_TTS_BENCHMARK_DIR "${_supertonic3Benchmarks}")
tallyhollow_warnings(BenchSupertonic3Section)
set_target_properties(BenchSupertonic3Section PROPERTIES AUTOMOC OFF)
