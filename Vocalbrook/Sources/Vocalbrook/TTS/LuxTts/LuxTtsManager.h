#pragma once

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsConstants.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsFailure.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace vocalbrook {

class LuxTtsModelStore;

// The LuxTts engine's entry: voice cloning from a short prompt recording and its transcript, as
// 48 kHz mono audio. Calls are serialised by one mutex, held through downloads and loads; a
// synthesis lets go of it while it reads the vocabulary and while the models run, so a cleanup
// may come in between and fail that synthesis's next model read with notInitialized.
class LuxTtsManager {
public:
    // The new text and the prompt's transcript, or phoneme strings in their place.
    struct Text {
        std::string value;
    };
    struct Phonemes {
        std::string value;
    };

    explicit LuxTtsManager(std::optional<std::filesystem::path> directory = std::nullopt,
                           std::string variant = ModelNames::LuxTts::defaultVariant(),
                           std::optional<MLComputeUnits> computeUnitsOverride = std::nullopt);
    LuxTtsManager(const LuxTtsManager&) = delete;
    LuxTtsManager& operator=(const LuxTtsManager&) = delete;
    ~LuxTtsManager();

    static std::expected<std::unique_ptr<LuxTtsManager>, LuxTtsFailure>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                      std::string variant = ModelNames::LuxTts::defaultVariant(),
                      std::optional<MLComputeUnits> computeUnitsOverride = std::nullopt);

    bool isAvailable() const;
    std::expected<void, LuxTtsFailure> initialize(ProgressHandler progressHandler = {});

    std::expected<LuxTtsSynthesisResult, LuxTtsFailure> synthesize(const Text& text, const std::filesystem::path& promptAudio,
                                                                  const Text& promptText,
                                                                  float speed = LuxTtsConstants::defaultSpeed,
                                                                  std::uint64_t seed = LuxTtsConstants::defaultSeed);
    std::expected<LuxTtsSynthesisResult, LuxTtsFailure> synthesize(const Phonemes& phonemes,
                                                                  const std::filesystem::path& promptAudio,
                                                                  const Phonemes& promptPhonemes,
                                                                  float speed = LuxTtsConstants::defaultSpeed,
                                                                  std::uint64_t seed = LuxTtsConstants::defaultSeed);
    std::expected<LuxTtsSynthesisResult, LuxTtsFailure> synthesize(std::span<const std::int64_t> tokenIds,
                                                                  const std::filesystem::path& promptAudio,
                                                                  std::span<const std::int64_t> promptTokenIds,
                                                                  float speed = LuxTtsConstants::defaultSpeed,
                                                                  std::uint64_t seed = LuxTtsConstants::defaultSeed);

    // The English front end, made on first need and kept across cleanups; needs no initialize.
    std::expected<LuxTtsG2p, LuxTtsError> englishG2p();

    void cleanup();

private:
    std::expected<LuxTtsSynthesisResult, LuxTtsFailure> synthesizeFromPhonemes(std::shared_ptr<LuxTtsModelStore> store,
                                                                              const std::string& phonemes,
                                                                              const std::filesystem::path& promptAudio,
                                                                              const std::string& promptPhonemes,
                                                                              float speed, std::uint64_t seed);
    std::expected<LuxTtsG2p, LuxTtsError> g2pLocked();

    const AppLogger m_logger{"LuxTtsManager"};
    const std::optional<std::filesystem::path> m_directory;
    const std::string m_variant;
    const std::optional<MLComputeUnits> m_computeUnitsOverride;
    mutable std::mutex m_lock;
    std::shared_ptr<LuxTtsModelStore> m_store;
    std::optional<LuxTtsSynthesizer> m_synthesizer;
    std::optional<LuxTtsG2p> m_g2p;
};

}  // namespace vocalbrook
