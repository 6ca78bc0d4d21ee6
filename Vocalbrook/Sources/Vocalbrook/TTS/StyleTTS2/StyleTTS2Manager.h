#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vocalbrook {

class G2PModel;
class StyleTTS2ModelStore;
class StyleTTS2Phonemizer;
class StyleTTS2Synthesizer;

// The StyleTTS2 engine's entry: English text, IPA or token ids spoken in the voice of a reference
// recording, as 24 kHz mono samples. initialize() finds or downloads the models and the English
// front end's assets and loads them, under the manager's lock; a synthesis holds the lock only to
// take what it uses, so other calls go on while it runs. A cleanup() meanwhile makes the running
// synthesis fail at its next model with notInitialized.
class StyleTTS2Manager {
public:
    // `directory` none: the default cache root. `g2p` null: the process-wide shared model.
    explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              MLComputeUnits computeUnits = MLComputeUnits::all, G2PModel* g2p = nullptr);
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    static std::expected<std::unique_ptr<StyleTTS2Manager>, StyleTTS2Error> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        MLComputeUnits computeUnits = MLComputeUnits::all);

    bool isAvailable() const;

    std::expected<void, StyleTTS2Error> initialize();

    // Text is cut into phoneme pieces of at most 255 characters, each synthesized with the same
    // seed and joined back to back.
    std::expected<std::vector<float>, StyleTTS2Error> synthesize(std::string_view text,
                                                                 const std::filesystem::path& referenceAudio,
                                                                 float alpha = StyleTTS2Constants::defaultAlpha,
                                                                 float beta = StyleTTS2Constants::defaultBeta,
                                                                 std::uint64_t noiseSeed = 0);
    // IPA as one piece (no chunking).
    std::expected<std::vector<float>, StyleTTS2Error> synthesizeIPA(std::string_view ipa,
                                                                    const std::filesystem::path& referenceAudio,
                                                                    float alpha = StyleTTS2Constants::defaultAlpha,
                                                                    float beta = StyleTTS2Constants::defaultBeta,
                                                                    std::uint64_t noiseSeed = 0);
    std::expected<std::vector<float>, StyleTTS2Error> synthesize(std::span<const std::int32_t> tokenIds,
                                                                 const std::filesystem::path& referenceAudio,
                                                                 float alpha = StyleTTS2Constants::defaultAlpha,
                                                                 float beta = StyleTTS2Constants::defaultBeta,
                                                                 std::uint64_t noiseSeed = 0);
    // With a mel already extracted by referenceMel().
    std::expected<std::vector<float>, StyleTTS2Error> synthesize(std::span<const std::int32_t> tokenIds,
                                                                 std::span<const float> referenceMel,
                                                                 std::int64_t referenceMelFrames,
                                                                 float alpha = StyleTTS2Constants::defaultAlpha,
                                                                 float beta = StyleTTS2Constants::defaultBeta,
                                                                 std::uint64_t noiseSeed = 0);

    std::expected<StyleTTS2MelExtractor::Spectrogram, StyleTTS2Error> referenceMel(
        const std::filesystem::path& referenceAudio);

    void cleanup();

private:
    std::expected<std::vector<float>, StyleTTS2Error> loadReferenceAudio(const std::filesystem::path& url) const;
    std::expected<StyleTTS2MelExtractor::Spectrogram, StyleTTS2Error> checkedMel(
        const StyleTTS2MelExtractor& extractor, const std::filesystem::path& url) const;
    std::expected<std::vector<float>, StyleTTS2Error> synthesizeOne(std::span<const std::int32_t> tokenIds,
                                                                    const std::filesystem::path& referenceAudio,
                                                                    float alpha, float beta, std::uint64_t noiseSeed);

    AppLogger m_logger{"StyleTTS2Manager"};
    const std::optional<std::filesystem::path> m_directory;
    const MLComputeUnits m_computeUnits;
    G2PModel* const m_g2p;
    mutable std::mutex m_lock;
    std::shared_ptr<StyleTTS2ModelStore> m_store;
    std::shared_ptr<const StyleTTS2Phonemizer> m_phonemizer;
    std::shared_ptr<const StyleTTS2MelExtractor> m_melExtractor;
    std::shared_ptr<const StyleTTS2Synthesizer> m_synthesizer;
};

}  // namespace vocalbrook
