# The LuxTts English front end: normaliser, lexicon and resources, phonemizer. Its sources join
# the engine's library.
target_sources(VocalbrookLuxTts PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsEnglishNormalizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsG2p.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsG2pPhonemizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsG2pClause.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsG2pLetters.cpp)

if(TALLYHOLLOW_BUILD_TESTS)
    set(_luxTtsG2pTests ${CMAKE_CURRENT_LIST_DIR}/../../../../../Tests/TTS/LuxTts/G2p)
    # The normaliser's rules, and the front end on small hand-made resource files that
    # make_luxtts_g2p_resources.py writes (Debian's python3).
    tallyhollow_add_test(VocalbrookLuxTtsG2pTests LABEL unit
        SOURCES
            ${_luxTtsG2pTests}/LuxTtsEnglishNormalizerTests.cpp
            ${_luxTtsG2pTests}/LuxTtsG2pLoadTests.cpp
            ${_luxTtsG2pTests}/LuxTtsG2pPhonemizerTests.cpp
        LIBS VocalbrookLuxTts VocalbrookLuxTtsG2pBench VocalbrookTestFixtures GTest::gtest_main)
    target_include_directories(VocalbrookLuxTtsG2pTests PRIVATE ${_luxTtsG2pTests})
    tallyhollow_path_definitions(VocalbrookLuxTtsG2pTests PRIVATE VOCALBROOK_LUXTTS_G2P_TEST_DIR "${_luxTtsG2pTests}")
    set_target_properties(VocalbrookLuxTtsG2pTests PROPERTIES AUTOMOC OFF)
endif()

# The lexicon loading figure for the engine's benchmark: benchLuxTtsLexiconLoad in
# LuxTtsLexiconBench.h, words per second on a 140,000-line synthetic lexicon beside a plain loop.
add_library(VocalbrookLuxTtsG2pBench STATIC
    ${CMAKE_CURRENT_LIST_DIR}/../../../../../Tests/TTS/LuxTts/G2p/LuxTtsLexiconBench.cpp)
target_include_directories(VocalbrookLuxTtsG2pBench PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../../../../../Tests/TTS/LuxTts/G2p)
target_link_libraries(VocalbrookLuxTtsG2pBench PUBLIC VocalbrookLuxTts PRIVATE ZLIB::ZLIB)
tallyhollow_warnings(VocalbrookLuxTtsG2pBench)
set_target_properties(VocalbrookLuxTtsG2pBench PROPERTIES AUTOMOC OFF EXCLUDE_FROM_ALL TRUE)
