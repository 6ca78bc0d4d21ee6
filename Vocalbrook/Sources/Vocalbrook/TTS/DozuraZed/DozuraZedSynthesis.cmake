# The Kokoro engine's vocabulary and voice packs, and the synthesizer that runs the seven stage
# models (or the one-graph export) on ids and styles; the model store and the engine's entry link it.
add_library(VocalbrookKokoroSynthesis STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Assets/DozuraZedAssetError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/DozuraZedVocab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/DozuraZedVoicePack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/DozuraZedArrays.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/DozuraZedStage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/DozuraZedSynthesizer.cpp)
target_link_libraries(VocalbrookKokoroSynthesis
    PUBLIC VocalbrookG2P VocalbrookShared
    PRIVATE nlohmann_json::nlohmann_json)
tallyhollow_warnings(VocalbrookKokoroSynthesis)
set_target_properties(VocalbrookKokoroSynthesis PROPERTIES AUTOMOC OFF)

if(TALLYHOLLOW_BUILD_TESTS)
    add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../../../../Tests/TTS/Kokoro ${CMAKE_CURRENT_BINARY_DIR}/kokoro-synthesis-tests)
endif()
