# The Japanese and Mandarin front ends join VocalbrookG2P.
target_sources(VocalbrookG2P PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Japanese/CjkText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Japanese/MappedFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Japanese/JapaneseMecabDictionary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Japanese/JapaneseTokenizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Japanese/JapaneseNumberReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Japanese/JapaneseCutlet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Japanese/JapaneseG2P.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinPinyinNormalizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinBopomofoMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinPinyinDict.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinJiebaHmm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinNumberNormalizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinCustomLexicon.cpp)
target_sources(VocalbrookG2P PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinBertTokenizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinPolyphone.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mandarin/MandarinG2P.cpp)

if(TALLYHOLLOW_BUILD_TESTS)
    set(_g2pCjkTests ${CMAKE_CURRENT_LIST_DIR}/../../../../../Tests/TTS)
    # Japanese: the readers on hand-worked values, and a small dictionary compiled by MeCab's own
    # mecab-dict-index, checked against the mecab command and Debian's IPADIC.
    tallyhollow_add_test(VocalbrookJapaneseG2PTests LABEL unit
        SOURCES
            ${_g2pCjkTests}/Japanese/JapaneseTestDictionary.cpp
            ${_g2pCjkTests}/Japanese/JapaneseReadingTests.cpp
            ${_g2pCjkTests}/Japanese/JapaneseDictionaryTests.cpp
            ${_g2pCjkTests}/Japanese/JapaneseFrontEndTests.cpp
        LIBS VocalbrookG2P VocalbrookTestFixtures GTest::gtest_main)
    tallyhollow_path_definitions(VocalbrookJapaneseG2PTests PRIVATE
        VOCALBROOK_JAPANESE_TEST_DIR "${_g2pCjkTests}/Japanese")

    # Mandarin: the readers and rules on hand-worked values, the front end with a tiny g2pW graph,
    # and python3-jieba's word model and Unihan's readings as references.
    tallyhollow_add_test(VocalbrookMandarinG2PTests LABEL unit
        SOURCES
            ${_g2pCjkTests}/Mandarin/MandarinPhonologyTests.cpp
            ${_g2pCjkTests}/Mandarin/MandarinReaderTests.cpp
            ${_g2pCjkTests}/Mandarin/MandarinFrontEndTests.cpp
            ${_g2pCjkTests}/Mandarin/MandarinReferenceTests.cpp
        LIBS VocalbrookG2P VocalbrookTestSupport GTest::gtest_main)
    # npm's pinyin-zhuyin, pinned in package-lock.json, spells Unihan's readings independently.
    set(VOCALBROOK_PINYIN_ZHUYIN_DIR ${CMAKE_SOURCE_DIR}/node_modules/pinyin-zhuyin CACHE PATH
        "npm's pinyin-zhuyin package, the Mandarin tests' reference spelling")
    tallyhollow_path_definitions(VocalbrookMandarinG2PTests PRIVATE
        VOCALBROOK_PINYIN_ZHUYIN_DIR "${VOCALBROOK_PINYIN_ZHUYIN_DIR}")
endif()

# A benchmark, run by hand (the release preset): bench_g2p_cjk [--megabytes N]
add_executable(bench_g2p_cjk ${CMAKE_CURRENT_LIST_DIR}/../../../../../Tests/TTS/Benchmarks/BenchG2PCjk.cpp)
target_link_libraries(bench_g2p_cjk PRIVATE VocalbrookG2P VocalbrookBenchLines)
tallyhollow_warnings(bench_g2p_cjk)
set_target_properties(bench_g2p_cjk PROPERTIES AUTOMOC OFF)
