# The PocketTTS engine: configuration, tokenizer, text front end, constants and voices.
add_library(VocalbrookPocketTTS STATIC
    ${CMAKE_CURRENT_LIST_DIR}/PocketTtsConfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Tokenizer/SentencePieceTokenizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsTextChunking.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PocketTtsFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/PocketTtsConstantsLoader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/PocketTtsResourceDownloader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsLayerKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsMimiDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsNumerics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsKVCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsModelStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsStreaming.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsStateEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/PocketTtsVoiceCloner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PocketTtsManager.cpp)
target_link_libraries(VocalbrookPocketTTS
    PUBLIC VocalbrookTTSShared VocalbrookShared VocalbrookDownload
    PRIVATE ICU::uc ICU::i18n nlohmann_json::nlohmann_json)
tallyhollow_warnings(VocalbrookPocketTTS)
set_target_properties(VocalbrookPocketTTS PROPERTIES AUTOMOC OFF)

if(TALLYHOLLOW_BUILD_TESTS)
    set(_pocketTtsTests ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/PocketTTS)
    # Configuration, the SentencePiece reader, text chunking and the constants files on
    # hand-built fixtures.
    tallyhollow_add_test(VocalbrookPocketTtsTests LABEL unit
        SOURCES
            ${_pocketTtsTests}/PocketTtsConfigTests.cpp
            ${_pocketTtsTests}/SentencePieceTokenizerTests.cpp
            ${_pocketTtsTests}/PocketTtsTextChunkingTests.cpp
            ${_pocketTtsTests}/PocketTtsConstantsLoaderTests.cpp
            ${_pocketTtsTests}/PocketTtsFixtures.cpp
        LIBS VocalbrookPocketTTS VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookPocketTtsTests PRIVATE ${_pocketTtsTests})
    set_target_properties(VocalbrookPocketTtsTests PROPERTIES AUTOMOC OFF)

    # The pipeline on a stand-in pack of tiny graphs (python3-onnx) with the published names and shapes.
    tallyhollow_add_test(VocalbrookPocketTtsPipelineTests LABEL unit TIMEOUT 300
        SOURCES
            ${_pocketTtsTests}/PocketTtsPipelineTests.cpp
            ${_pocketTtsTests}/PocketTtsSynthesisTests.cpp
            ${_pocketTtsTests}/PocketTtsPackFixture.cpp
            ${_pocketTtsTests}/PocketTtsFixtures.cpp
        LIBS VocalbrookPocketTTS VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookPocketTtsPipelineTests PRIVATE ${_pocketTtsTests})
    tallyhollow_path_definitions(VocalbrookPocketTtsPipelineTests PRIVATE VOCALBROOK_POCKET_TTS_TEST_DIR "${_pocketTtsTests}")
    set_target_properties(VocalbrookPocketTtsPipelineTests PROPERTIES AUTOMOC OFF)

    # Downloads from Debian's nginx serving a stand-in repository.
    tallyhollow_add_test(VocalbrookPocketTtsDownloadTests LABEL integration
        SOURCES
            ${_pocketTtsTests}/PocketTtsDownloadTests.cpp
            ${_pocketTtsTests}/PocketTtsFixtures.cpp
        LIBS VocalbrookPocketTTS VocalbrookDownloadTestSupport GTest::gtest_main)
    target_include_directories(VocalbrookPocketTtsDownloadTests PRIVATE ${_pocketTtsTests}
        ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/Download)
    set_target_properties(VocalbrookPocketTtsDownloadTests PROPERTIES AUTOMOC OFF)
endif()

# A benchmark, run by hand (the release preset): bench_pockettts [--minutes N]
# It calls ONNX Runtime directly, as the reference the engine is measured against.
add_executable(bench_pockettts ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Benchmarks/BenchPocketTts.cpp)
target_link_libraries(bench_pockettts PRIVATE VocalbrookPocketTTS OnnxRuntime::OnnxRuntime VocalbrookBenchLines)
tallyhollow_path_definitions(bench_pockettts PRIVATE VOCALBROOK_POCKET_TTS_TEST_DIR
    "${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/PocketTTS")
tallyhollow_warnings(bench_pockettts)
set_target_properties(bench_pockettts PROPERTIES AUTOMOC OFF)
