# The LuxTts engine: constants and errors, mel features, solver, tokenizer, model store, synthesis
# and manager. The English front end in G2p/ adds its sources to this library from its own list.
add_library(VocalbrookLuxTts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsFailure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/LuxTtsMelExtractor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/LuxTtsSolver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/LuxTtsTokenizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/LuxTtsSynthesizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/LuxTtsResourceDownloader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/LuxTtsModelStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LuxTtsManager.cpp)
target_link_libraries(VocalbrookLuxTts
    PUBLIC VocalbrookTTSShared VocalbrookShared VocalbrookDownload
    PRIVATE ICU::uc ICU::i18n nlohmann_json::nlohmann_json PkgConfig::FFTW ZLIB::ZLIB)
tallyhollow_warnings(VocalbrookLuxTts)
set_target_properties(VocalbrookLuxTts PROPERTIES AUTOMOC OFF)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/G2p/LuxTtsG2p.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/G2p/LuxTtsG2p.cmake)
endif()
