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
