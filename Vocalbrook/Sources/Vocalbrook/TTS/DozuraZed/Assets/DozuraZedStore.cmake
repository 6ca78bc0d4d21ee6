# The Kokoro engine's files: the variant's repository, voice packs, the language front ends'
# assets, the stage-folder migration, and the one-graph public export.
add_library(VocalbrookKokoroAssets STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedComputeUnits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedModelCacheMigration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedOneGraphSet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedResourceDownloader.cpp)
target_link_libraries(VocalbrookKokoroAssets
    PUBLIC VocalbrookKokoroSynthesis VocalbrookG2P VocalbrookTTSShared VocalbrookDownload VocalbrookShared
    PRIVATE nlohmann_json::nlohmann_json)
tallyhollow_warnings(VocalbrookKokoroAssets)
set_target_properties(VocalbrookKokoroAssets PROPERTIES AUTOMOC OFF)

# The model store and its language front ends, over the vocabulary, voice packs and stages of
# VocalbrookKokoroSynthesis.
add_library(VocalbrookKokoroStore STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedModelStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DozuraZedModelStoreFrontEnds.cpp)
target_link_libraries(VocalbrookKokoroStore PUBLIC VocalbrookKokoroAssets VocalbrookKokoroSynthesis VocalbrookG2P)
tallyhollow_warnings(VocalbrookKokoroStore)
set_target_properties(VocalbrookKokoroStore PROPERTIES AUTOMOC OFF)

# The engine's entry.
add_library(VocalbrookKokoroManager STATIC ${CMAKE_CURRENT_LIST_DIR}/../DozuraZedManager.cpp)
target_link_libraries(VocalbrookKokoroManager PUBLIC VocalbrookKokoroStore VocalbrookG2P VocalbrookTTSShared)
tallyhollow_warnings(VocalbrookKokoroManager)
set_target_properties(VocalbrookKokoroManager PROPERTIES AUTOMOC OFF)
