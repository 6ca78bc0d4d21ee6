#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/G2P/NeuralG2PSupport.h"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vocalbrook {

struct G2PModelError {
    enum class Kind {
        vocabLoadFailed,
        modelLoadFailed,
        encoderPredictionFailed,
        decoderPredictionFailed,
        cancelled,
        cacheFolderFailed,  // the synthesis cache folder could not be made: the file system's error
        vocabularyUnreadable,  // the vocabulary file could not be read or is not JSON
        modelLayerFailed,  // a model could not be loaded or an input made: the model layer's error
    };

    Kind kind = Kind::vocabLoadFailed;
    std::string detail;
    std::error_code fileError;  // cacheFolderFailed
    std::optional<MLModelError> modelError;  // modelLayerFailed

    std::string userMessage() const;
    friend bool operator==(const G2PModelError&, const G2PModelError&) = default;
};

std::string_view toString(G2PModelError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, G2PModelError::Kind kind);

// English words that no lexicon knows, to phoneme symbols: a small encoder-decoder run greedily.
// Reads "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and "g2p_vocab.json" from the Kokoro model
// folder of the synthesis cache on first use and never downloads. Calls run one at a time and
// block the calling (worker) thread.
class G2PModel {
public:
    static constexpr int maxDecodeSteps = 64;

    static G2PModel& shared();

    // A separate instance over other folders and another environment (tests, tools).
    explicit G2PModel(NeuralG2PSettings settings);
    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

    // None when the model is unavailable under "CI" or when nothing known was decoded. A stop
    // requested between decoder steps ends the call with `cancelled`.
    std::expected<std::optional<std::vector<std::string>>, G2PModelError> phonemize(std::string_view word,
                                                                                    std::stop_token stop = {});

    // Reads the vocabulary and loads both models unless they are loaded already; the model's own
    // error when a file is missing or cannot be read or loaded. Engines call it to surface those
    // failures when they initialise rather than on the first unknown word.
    std::expected<void, G2PModelError> loadIfNeeded();

private:
    std::expected<void, G2PModelError> loadLocked();

    const NeuralG2PSettings m_settings;
    const AppLogger m_logger{"com.vocalbrook.tts", "G2PModel"};
    std::mutex m_mutex;
    std::optional<std::map<std::string, std::int32_t, std::less<>>> m_graphemeToId;
    std::optional<std::map<std::int32_t, std::string>> m_idToPhoneme;
    std::int32_t m_bosTokenId = 1;
    std::int32_t m_eosTokenId = 2;
    std::int32_t m_unkTokenId = 3;
    std::shared_ptr<MLModel> m_encoder;
    std::shared_ptr<MLModel> m_decoder;
    NeuralG2P::ModelStep m_encoderStep;
    NeuralG2P::ModelStep m_decoderStep;
    NeuralG2P::CausalMasks m_masks{-10000.0F};
};

}  // namespace vocalbrook
