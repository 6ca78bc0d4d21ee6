# The StyleTTS2 engine: constants and errors, noise and glue, reference mel, text front end, model
# store and downloads, synthesizer and manager.
set(BLA_VENDOR OpenBLAS)
find_package(BLAS REQUIRED)
add_library(VocalbrookStyleTTS2 STATIC
    ${CMAKE_CURRENT_LIST_DIR}/StyleTTS2Error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Sampler/StyleTTS2NoiseSource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Synthesize/StyleTTS2MultiArray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Synthesize/StyleTTS2GlueOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Synthesize/StyleTTS2Synthesizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Preprocess/StyleTTS2MelExtractor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Tokenizer/StyleTTS2TextCleaner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pipeline/Tokenizer/StyleTTS2Phonemizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/StyleTTS2ResourceDownloader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Assets/StyleTTS2ModelStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StyleTTS2Manager.cpp)
target_link_libraries(VocalbrookStyleTTS2
    PUBLIC VocalbrookG2P VocalbrookTTSShared VocalbrookShared VocalbrookDownload
    PRIVATE BLAS::BLAS PkgConfig::FFTW)
tallyhollow_warnings(VocalbrookStyleTTS2)
set_target_properties(VocalbrookStyleTTS2 PROPERTIES AUTOMOC OFF)
