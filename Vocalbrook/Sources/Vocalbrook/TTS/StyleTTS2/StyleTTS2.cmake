# The StyleTTS2 engine: constants and errors, noise and glue, reference mel, text front end, model
# store and downloads, synthesizer and manager.
set(BLA_VENDOR OpenBLAS)
find_package(BLAS REQUIRED)
add_library(VocalbrookStyleTTS2 STATIC
    ${CMAKE_CURRENT_LIST_DIR}/StyleTTS2Error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Sampler/StyleTTS2NoiseSource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Synthesize/StyleTTS2MultiArray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Synthesize/StyleTTS2GlueOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Synthesize/StyleTTS2Synthesizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Preprocess/StyleTTS2MelExtractor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Tokenizer/StyleTTS2TextCleaner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Tokenizer/StyleTTS2Phonemizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/StyleTTS2ResourceDownloader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/StyleTTS2ModelStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StyleTTS2Manager.cpp)
target_link_libraries(VocalbrookStyleTTS2
    PUBLIC VocalbrookG2P VocalbrookTTSShared VocalbrookShared VocalbrookDownload
    PRIVATE BLAS::BLAS PkgConfig::FFTW)
tallyhollow_warnings(VocalbrookStyleTTS2)
set_target_properties(VocalbrookStyleTTS2 PROPERTIES AUTOMOC OFF)

if(TALLYHOLLOW_BUILD_TESTS)
    set(_styleTts2Tests ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/StyleTTS2)
    # Error texts, noise, schedule, glue, arrays, the reference mel and the text front end; the
    # eight-stage chain on tiny graphs (python3-onnx).
    tallyhollow_add_test(VocalbrookStyleTTS2Tests LABEL unit TIMEOUT 300
        SOURCES
            ${_styleTts2Tests}/StyleTTS2BasicsTests.cpp
            ${_styleTts2Tests}/StyleTTS2SynthesizerTests.cpp
            ${_styleTts2Tests}/StyleTTS2FrontEndTests.cpp
        LIBS VocalbrookStyleTTS2 VocalbrookTestSupport nlohmann_json::nlohmann_json GTest::gtest_main)
    target_include_directories(VocalbrookStyleTTS2Tests PRIVATE ${_styleTts2Tests} ${_styleTts2Tests}/..)
    tallyhollow_path_definitions(VocalbrookStyleTTS2Tests PRIVATE VOCALBROOK_STYLETTS2_TEST_DIR "${_styleTts2Tests}")
    set_target_properties(VocalbrookStyleTTS2Tests PROPERTIES AUTOMOC OFF)
endif()

if(TALLYHOLLOW_BUILD_TESTS)
    # Downloads from Debian's nginx serving stand-in repositories, and the manager end to end with
    # an espeak-ng recording as the reference voice (its mel beside numpy).
    tallyhollow_add_test(VocalbrookStyleTTS2HubTests LABEL integration TIMEOUT 300
        SOURCES
            ${_styleTts2Tests}/StyleTTS2HubTests.cpp
        LIBS VocalbrookStyleTTS2 VocalbrookTestSupport VocalbrookDownloadTestSupport nlohmann_json::nlohmann_json
            GTest::gtest_main)
    target_include_directories(VocalbrookStyleTTS2HubTests PRIVATE ${_styleTts2Tests} ${_styleTts2Tests}/..
        ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/Download)
    tallyhollow_path_definitions(VocalbrookStyleTTS2HubTests PRIVATE VOCALBROOK_STYLETTS2_TEST_DIR "${_styleTts2Tests}")
    set_target_properties(VocalbrookStyleTTS2HubTests PROPERTIES AUTOMOC OFF)
endif()
