# The LuxTts English front end: normaliser, lexicon and resources, phonemizer. Its sources join
# the engine's library.
target_sources(VocalbrookLuxTts PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsEnglishNormalizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsG2p.cpp)

if(TALLYHOLLOW_BUILD_TESTS)
    set(_luxTtsG2pTests ${CMAKE_CURRENT_LIST_DIR}/../../../../../Tests/TTS/LuxTts/G2p)
    # The normaliser's rules and the front end on small hand-made resource files.
    tallyhollow_add_test(VocalbrookLuxTtsG2pTests LABEL unit
        SOURCES
            ${_luxTtsG2pTests}/LuxTtsEnglishNormalizerTests.cpp
        LIBS VocalbrookLuxTts GTest::gtest_main)
    set_target_properties(VocalbrookLuxTtsG2pTests PROPERTIES AUTOMOC OFF)
endif()
