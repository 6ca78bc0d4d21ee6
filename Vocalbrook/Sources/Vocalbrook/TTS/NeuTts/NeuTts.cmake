# The NeuTts engine: tokenizer, prompt builder, synthesizer, model loading and manager.
add_library(VocalbrookNeuTts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/NeuTtsErrors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NeuTtsHalfFloat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Tokenizer/NeuTtsBpeTokenizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NeuTtsPrompt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NeuTtsSynthesizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NeuTtsModels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NeuTtsManager.cpp)
target_link_libraries(VocalbrookNeuTts
    PUBLIC VocalbrookTTSShared VocalbrookShared VocalbrookDownload
    PRIVATE ICU::uc ICU::i18n nlohmann_json::nlohmann_json)
tallyhollow_warnings(VocalbrookNeuTts)
set_target_properties(VocalbrookNeuTts PROPERTIES AUTOMOC OFF)

if(TALLYHOLLOW_BUILD_TESTS)
    set(_neuTtsTests ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/NeuTts)
    # The tokenizer, prompt builder, speaker references and errors on inline fixtures.
    tallyhollow_add_test(VocalbrookNeuTtsTests LABEL unit
        SOURCES ${_neuTtsTests}/NeuTtsTokenizerTests.cpp
        LIBS VocalbrookNeuTts nlohmann_json::nlohmann_json GTest::gtest_main)
    set_target_properties(VocalbrookNeuTtsTests PROPERTIES AUTOMOC OFF)

    # Sampling, synthesis and the manager on stand-in graphs (python3-onnx) with the published
    # names, shapes and state layout.
    tallyhollow_add_test(VocalbrookNeuTtsSynthesisTests LABEL unit TIMEOUT 600
        SOURCES
            ${_neuTtsTests}/NeuTtsSynthesisTests.cpp
            ${_neuTtsTests}/NeuTtsPackFixture.cpp
        LIBS VocalbrookNeuTts VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookNeuTtsSynthesisTests PRIVATE ${_neuTtsTests})
    tallyhollow_path_definitions(VocalbrookNeuTtsSynthesisTests PRIVATE VOCALBROOK_NEUTTS_TEST_DIR "${_neuTtsTests}")
    set_target_properties(VocalbrookNeuTtsSynthesisTests PROPERTIES AUTOMOC OFF)
endif()

if(TALLYHOLLOW_BUILD_TESTS)
    # Downloads from Debian's nginx serving the stand-in repository.
    tallyhollow_add_test(VocalbrookNeuTtsDownloadTests LABEL integration TIMEOUT 300
        SOURCES
            ${_neuTtsTests}/NeuTtsDownloadTests.cpp
            ${_neuTtsTests}/NeuTtsPackFixture.cpp
        LIBS VocalbrookNeuTts VocalbrookTestFixtures VocalbrookDownloadTestSupport GTest::gtest_main)
    target_include_directories(VocalbrookNeuTtsDownloadTests PRIVATE ${_neuTtsTests}
        ${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/Download)
    tallyhollow_path_definitions(VocalbrookNeuTtsDownloadTests PRIVATE VOCALBROOK_NEUTTS_TEST_DIR "${_neuTtsTests}")
    set_target_properties(VocalbrookNeuTtsDownloadTests PROPERTIES AUTOMOC OFF)
endif()
