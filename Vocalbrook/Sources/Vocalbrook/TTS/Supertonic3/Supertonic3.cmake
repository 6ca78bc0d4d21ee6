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
