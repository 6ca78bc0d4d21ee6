# The LuxTts engine: constants and errors, mel features, solver, tokenizer, model store, synthesis
# and manager. The English front end in G2p/ adds its sources to this library from its own list.
add_library(VocalbrookLuxTts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/LuxTtsMelExtractor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/LuxTtsSolver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/LuxTtsTokenizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/LuxTtsSynthesizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/LuxTtsResourceDownloader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/LuxTtsModelStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsManager.cpp)
target_link_libraries(VocalbrookLuxTts
    PUBLIC VocalbrookTTSShared VocalbrookShared VocalbrookDownload
    PRIVATE ICU::uc ICU::i18n nlohmann_json::nlohmann_json PkgConfig::FFTWDouble ZLIB::ZLIB)
tallyhollow_warnings(VocalbrookLuxTts)
set_target_properties(VocalbrookLuxTts PROPERTIES AUTOMOC OFF)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/G2p/LuxTtsG2p.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/G2p/LuxTtsG2p.cmake)
endif()

if(TALLYHOLLOW_BUILD_TESTS)
    set(_luxTtsTests ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/LuxTts)
    # Errors, mel features beside numpy, solver, noise and the vocabulary reader.
    tallyhollow_add_test(VocalbrookLuxTtsTests LABEL unit
        SOURCES
            ${_luxTtsTests}/LuxTtsEngineTests.cpp
            ${_luxTtsTests}/LuxTtsFixtures.cpp
        LIBS VocalbrookLuxTts VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookLuxTtsTests PRIVATE ${_luxTtsTests})
    tallyhollow_path_definitions(VocalbrookLuxTtsTests PRIVATE VOCALBROOK_LUXTTS_TEST_DIR "${_luxTtsTests}")
    set_target_properties(VocalbrookLuxTtsTests PROPERTIES AUTOMOC OFF)

    # Store, synthesis and manager on a stand-in repository of linear graphs (python3-onnx),
    # followed in closed form by a numpy twin.
    tallyhollow_add_test(VocalbrookLuxTtsPipelineTests LABEL unit TIMEOUT 300
        SOURCES
            ${_luxTtsTests}/LuxTtsPipelineTests.cpp
            ${_luxTtsTests}/LuxTtsFixtures.cpp
        LIBS VocalbrookLuxTts VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookLuxTtsPipelineTests PRIVATE ${_luxTtsTests})
    tallyhollow_path_definitions(VocalbrookLuxTtsPipelineTests PRIVATE VOCALBROOK_LUXTTS_TEST_DIR "${_luxTtsTests}")
    set_target_properties(VocalbrookLuxTtsPipelineTests PROPERTIES AUTOMOC OFF)
endif()

if(TALLYHOLLOW_BUILD_TESTS)
    # Voice cloning from an espeak-ng recording (22.05 kHz WAV) read through the audio converter.
    tallyhollow_add_test(VocalbrookLuxTtsVoiceCloningTests LABEL integration TIMEOUT 300
        SOURCES
            ${_luxTtsTests}/LuxTtsVoiceCloningTests.cpp
            ${_luxTtsTests}/LuxTtsFixtures.cpp
        LIBS VocalbrookLuxTts VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookLuxTtsVoiceCloningTests PRIVATE ${_luxTtsTests})
    tallyhollow_path_definitions(VocalbrookLuxTtsVoiceCloningTests PRIVATE VOCALBROOK_LUXTTS_TEST_DIR "${_luxTtsTests}")
    set_target_properties(VocalbrookLuxTtsVoiceCloningTests PROPERTIES AUTOMOC OFF)
endif()

if(TALLYHOLLOW_BUILD_TESTS)
    # Downloads from Debian's nginx serving the stand-in repository.
    tallyhollow_add_test(VocalbrookLuxTtsDownloadTests LABEL integration TIMEOUT 300
        SOURCES
            ${_luxTtsTests}/LuxTtsDownloadTests.cpp
            ${_luxTtsTests}/LuxTtsFixtures.cpp
        LIBS VocalbrookLuxTts VocalbrookDownloadTestSupport VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookLuxTtsDownloadTests PRIVATE ${_luxTtsTests}
        ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/Download)
    tallyhollow_path_definitions(VocalbrookLuxTtsDownloadTests PRIVATE VOCALBROOK_LUXTTS_TEST_DIR "${_luxTtsTests}")
    set_target_properties(VocalbrookLuxTtsDownloadTests PROPERTIES AUTOMOC OFF)
endif()

# A benchmark, run by hand (the release preset): bench_luxtts_neutts [--runs N]
# It calls ONNX Runtime directly, as the reference the engines are measured against.
add_executable(bench_luxtts_neutts ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Benchmarks/BenchLuxTtsNeuTts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Benchmarks/BenchNeuTtsSection.cpp)
target_link_libraries(bench_luxtts_neutts PRIVATE VocalbrookLuxTts VocalbrookLuxTtsG2pBench VocalbrookNeuTts
    OnnxRuntime::OnnxRuntime VocalbrookBenchLines)
tallyhollow_path_definitions(bench_luxtts_neutts PRIVATE VOCALBROOK_LUXTTS_TEST_DIR
    "${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/LuxTts"
    VOCALBROOK_NEUTTS_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/NeuTts")
tallyhollow_warnings(bench_luxtts_neutts)
set_target_properties(bench_luxtts_neutts PROPERTIES AUTOMOC OFF)
