#pragma once

#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxModels.h>
#include <Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// "Synthesized 2.00s (82 tokens): prefill 95ms, decode 25.0ms/token, flow 210ms, vocoder 140ms"
std::string chatterboxTimingLine(std::size_t samples, std::int64_t tokenCount, double prefillSeconds, double decodeSeconds,
                                 std::int64_t steps, double flowSeconds, double vocoderSeconds);

// The multilingual engine's entry. Loads the models once (a second caller waits for the first
// load instead of starting its own); each synthesis runs on the caller's thread with its own
// state and generator, so several may run at once.
class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = 24000;
    };

    // `directory`: the cache root; none: the synthesis cache's "Models" folder.
    explicit ChatterboxManager(std::optional<std::filesystem::path> directory = std::nullopt)
        : m_directory(std::move(directory))
    {
    }

    std::expected<void, ChatterboxFailure> initialize(const ProgressHandler& progressHandler = {}, std::stop_token stopToken = {});

    std::expected<Audio, ChatterboxFailure> synthesize(std::string_view text, std::string_view language, float cfgWeight,
                                                       float temperature, float repetitionPenalty, float minP, float topP,
                                                       std::uint64_t seed, std::stop_token stopToken = {});

private:
    std::shared_ptr<const ChatterboxModels> models() const;

    std::optional<std::filesystem::path> m_directory;
    std::mutex m_loading;  // held through a load: one load at a time
    mutable std::mutex m_lock;  // guards m_models
    std::shared_ptr<const ChatterboxModels> m_models;
};

}  // namespace vocalbrook
