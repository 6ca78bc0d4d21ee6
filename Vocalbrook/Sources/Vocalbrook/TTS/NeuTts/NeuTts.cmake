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
