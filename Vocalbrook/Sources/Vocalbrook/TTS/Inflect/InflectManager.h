#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/Inflect/InflectVariant.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace vocalbrook {

class G2PModel;
class InflectModelStore;
class InflectSynthesizer;
class StyleTTS2Phonemizer;

// The Inflect engine's entry: English text (through the StyleTTS2 front end) or IPA to 24 kHz
// mono samples in −1 … 1, in two sizes. initialize() runs under the manager's lock (downloads and
// loads); a synthesis takes what it uses and runs outside it. A front end that cannot be prepared
// leaves IPA input working and text going to the neural model word by word.
class InflectManager {
public:
    // `g2p` null: the process-wide shared model.
    InflectManager(InflectVariant variant, std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits,
                   float noiseScale, float speed, G2PModel* g2p = nullptr);
    ~InflectManager();
    InflectManager(const InflectManager&) = delete;
    InflectManager& operator=(const InflectManager&) = delete;

    static std::expected<std::unique_ptr<InflectManager>, InflectError> downloadAndCreate(
        InflectVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
        MLComputeUnits computeUnits = MLComputeUnits::all);

    static constexpr int sampleRate = InflectConstants::sampleRate;
    bool isAvailable() const;
    float noiseScale() const noexcept { return m_noiseScale; }
    float speed() const noexcept { return m_speed; }

    std::expected<void, InflectError> initialize();
    std::expected<std::vector<float>, InflectError> synthesize(std::string_view text, std::uint64_t noiseSeed);
    std::expected<std::vector<float>, InflectError> synthesizeIPA(std::string_view ipa, std::uint64_t noiseSeed);
    void cleanup();

    // Silence after a chunk, by its last character once spaces and tabs are trimmed.
    static std::size_t pauseSamples(std::string_view chunk);

private:
    AppLogger m_logger{"InflectManager"};
    const InflectVariant m_variant;
    const std::optional<std::filesystem::path> m_directory;
    const MLComputeUnits m_computeUnits;
    const float m_noiseScale;
    const float m_speed;
    G2PModel* const m_g2p;
    mutable std::mutex m_lock;
    std::shared_ptr<InflectModelStore> m_store;
    std::shared_ptr<const InflectSynthesizer> m_synthesizer;
    std::shared_ptr<const StyleTTS2Phonemizer> m_phonemizer;
};

}  // namespace vocalbrook
