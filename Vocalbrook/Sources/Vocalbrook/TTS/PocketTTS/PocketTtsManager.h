#pragma once

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsSession.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsStreaming.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vocalbrook {

// What a manager's synthesis call may set; the rest comes from the manager.
struct PocketTtsSynthesisOptions {
    std::optional<std::string> voice;  // none: the default voice
    float temperature = PocketTtsConstants::temperature;
    bool deEss = true;
    std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
};

// The PocketTTS engine's entry: one language pack, precision, placement and set of compute units,
// a default voice and an initialised flag. Calls are serialised; the model work of a synthesis
// runs outside the lock, so other calls go on meanwhile.
class PocketTtsManager {
public:
    explicit PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                              PocketTtsLanguage language = PocketTtsLanguage::english,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu, PocketTtsComputeUnits computeUnits = {});

    PocketTtsLanguage language() const noexcept { return m_language; }
    bool isAvailable() const;

    std::expected<void, PocketTtsFailure> initialize(std::stop_token stopToken = {});

    using Options = PocketTtsSynthesisOptions;

    std::expected<std::vector<std::uint8_t>, PocketTtsFailure> synthesize(std::string_view text, const Options& options = {});
    std::expected<std::vector<std::uint8_t>, PocketTtsFailure> synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                                          const Options& options = {});
    std::expected<PocketTtsSynthesizer::SynthesisResult, PocketTtsFailure> synthesizeDetailed(std::string_view text,
                                                                                             const Options& options = {});
    std::expected<std::unique_ptr<PocketTtsFrameStream>, PocketTtsFailure> synthesizeStreaming(std::string_view text,
                                                                                               const Options& options = {});
    std::expected<std::unique_ptr<PocketTtsFrameStream>, PocketTtsFailure>
    synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData, const Options& options = {});

    // A streaming session for the voice (the default voice when none is given).
    std::expected<std::unique_ptr<PocketTtsSession>, PocketTtsFailure> makeSession(std::optional<std::string> voice = std::nullopt,
                                                                                   float temperature = PocketTtsConstants::temperature,
                                                                                   std::optional<std::uint64_t> seed = std::nullopt);
    std::expected<std::unique_ptr<PocketTtsSession>, PocketTtsFailure> makeSession(const PocketTtsVoiceData& voiceData,
                                                                                   float temperature = PocketTtsConstants::temperature,
                                                                                   std::optional<std::uint64_t> seed = std::nullopt);

    // Writes the WAV file through a temporary file beside it, flushed and renamed into place: an
    // existing file is replaced only by a finished synthesis.
    std::expected<void, PocketTtsFailure> synthesizeToFile(std::string_view text, const std::filesystem::path& outputFile,
                                                           const Options& options = {});

    // Voice cloning; these need no initialisation, only the Mimi encoder.
    bool isVoiceCloningAvailable() const;
    std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoice(const std::filesystem::path& audioFile);
    std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoice(const std::vector<float>& samples);
    std::expected<void, PocketTtsFailure> saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const;
    std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                                        const std::filesystem::path& outputFile);
    std::expected<PocketTtsVoiceData, PocketTtsFailure> loadClonedVoice(const std::filesystem::path& file) const;

    void setDefaultVoice(std::string voice);
    // Marks the manager uninitialised; the models stay loaded, streams already running go on.
    void cleanup();

    PocketTtsModelStore& modelStore() noexcept { return *m_store; }

private:
    struct Call {
        std::string voice;
    };
    std::expected<Call, PocketTtsFailure> prologue(const Options& options) const;

    AppLogger m_logger{"PocketTtsManager"};
    std::unique_ptr<PocketTtsModelStore> m_store;
    const PocketTtsLanguage m_language;
    mutable std::mutex m_lock;
    std::string m_defaultVoice;
    bool m_initialized = false;
};

}  // namespace vocalbrook
