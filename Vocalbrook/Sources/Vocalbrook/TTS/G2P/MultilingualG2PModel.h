#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/G2P/NeuralG2PSupport.h"

#include <array>
#include <expected>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vocalbrook {

enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

inline constexpr std::array<MultilingualG2PLanguage, 9> allMultilingualG2PLanguages = {
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish, MultilingualG2PLanguage::spanish,
    MultilingualG2PLanguage::french, MultilingualG2PLanguage::hindi, MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese, MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese};

std::string_view rawValue(MultilingualG2PLanguage language) noexcept;  // the language tag: "eng-us", "spa", …
std::string_view charsiuCode(MultilingualG2PLanguage language) noexcept;  // the same as the raw value
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw) noexcept;
std::string prefix(MultilingualG2PLanguage language);  // "<" code ">: "
// By the voice name's first two characters, compared exactly ("ff_siwis" → french).
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) noexcept;
std::ostream& operator<<(std::ostream& os, MultilingualG2PLanguage language);

struct MultilingualG2PError {
    enum class Kind {
        modelLoadFailed,
        encoderPredictionFailed,
        decoderPredictionFailed,
        cancelled,
        cacheFolderFailed,  // the synthesis cache folder could not be made: the file system's error
        modelLayerFailed,  // a model could not be loaded or an input made: the model layer's error
    };

    Kind kind = Kind::modelLoadFailed;
    std::string detail;
    std::error_code fileError;
    std::optional<MLModelError> modelError;

    std::string userMessage() const;
    friend bool operator==(const MultilingualG2PError&, const MultilingualG2PError&) = default;
};

std::string_view toString(MultilingualG2PError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, MultilingualG2PError::Kind kind);

// One word of one of nine languages to phoneme characters with a byte-level encoder-decoder.
// Reads "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc" from the Kokoro
// model folder of the synthesis cache on first use and never downloads. Calls run one at a time
// and block the calling (worker) thread.
class MultilingualG2PModel {
public:
    static constexpr std::int32_t padTokenId = 0;  // also the decoder's start id
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    static MultilingualG2PModel& shared();

    // A separate instance over other folders and another environment (tests, tools).
    explicit MultilingualG2PModel(NeuralG2PSettings settings);
    MultilingualG2PModel(const MultilingualG2PModel&) = delete;
    MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

    // Each element one character of the phoneme string, blanks left out. None when the model is
    // unavailable under "CI", or when the output is empty or not UTF-8.
    std::expected<std::optional<std::vector<std::string>>, MultilingualG2PError>
    phonemize(std::string_view word, MultilingualG2PLanguage language, std::stop_token stop = {});
    std::expected<void, MultilingualG2PError> ensureModelsAvailable();

private:
    std::expected<void, MultilingualG2PError> loadIfNeeded();

    const NeuralG2PSettings m_settings;
    const AppLogger m_logger{"com.vocalbrook.tts", "MultilingualG2PModel"};
    std::mutex m_mutex;
    std::shared_ptr<MLModel> m_encoder;
    std::shared_ptr<MLModel> m_decoder;
    NeuralG2P::ModelStep m_encoderStep;
    NeuralG2P::ModelStep m_decoderStep;
};

}  // namespace vocalbrook
