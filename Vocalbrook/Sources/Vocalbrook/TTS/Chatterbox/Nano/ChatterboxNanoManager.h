#pragma once

#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h>
#include <Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoModels.h>
#include <Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The Nano engine's entry, for one output capacity. Loads once (a second caller waits for the
// first load); each synthesis runs on the caller's thread with its own state and generator.
class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = 24000;
    };

    // `directory`: the cache root; none: the synthesis cache's "Models" folder.
    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                   std::optional<std::filesystem::path> directory = std::nullopt)
        : m_outputCapacity(outputCapacity), m_directory(std::move(directory))
    {
    }

    ChatterboxNanoOutputCapacity outputCapacity() const noexcept { return m_outputCapacity; }

    std::expected<void, ChatterboxFailure> initialize(const ProgressHandler& progressHandler = {}, std::stop_token stopToken = {});

    std::expected<Audio, ChatterboxFailure> synthesize(std::string_view text, float temperature, std::int64_t topK, float topP,
                                                       float repetitionPenalty, std::uint64_t seed, std::stop_token stopToken = {});

private:
    std::shared_ptr<const ChatterboxNanoModels> models() const;

    const ChatterboxNanoOutputCapacity m_outputCapacity;
    std::optional<std::filesystem::path> m_directory;
    std::mutex m_loading;
    mutable std::mutex m_lock;
    std::shared_ptr<const ChatterboxNanoModels> m_models;
};

}  // namespace vocalbrook
