# The Kokoro engine's files: the variant's repository, voice packs, the language front ends'
# assets, the stage-folder migration, and the one-graph public export.
add_library(VocalbrookKokoroAssets STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedComputeUnits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedModelCacheMigration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedOneGraphSet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedResourceDownloader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedVoicePackJson.cpp)
target_link_libraries(VocalbrookKokoroAssets
    PUBLIC VocalbrookG2P VocalbrookTTSShared VocalbrookDownload VocalbrookShared
    PRIVATE nlohmann_json::nlohmann_json)
tallyhollow_warnings(VocalbrookKokoroAssets)
set_target_properties(VocalbrookKokoroAssets PROPERTIES AUTOMOC OFF)
