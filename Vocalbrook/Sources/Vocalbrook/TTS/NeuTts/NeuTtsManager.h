#pragma once

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsErrors.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsModels.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsSynthesizer.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The NeuTts engine's entry: loads the model set once, then turns text, a stock speaker and an
// emotion into 24 kHz speech. One lock covers downloads and loads; predictions run outside it,
// so syntheses (each with its own decode state) may overlap.
class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;  // mono, as the codec gave them
        int sampleRate = 24000;
    };

    // `directory`: the cache root to find or download the repository under; none: the default.
    explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt);

    std::expected<void, NeuTtsFailure> initialize(ProgressHandler progressHandler = {}, std::stop_token stopToken = {});

    std::expected<Audio, NeuTtsFailure> synthesize(std::string_view text, std::string_view speaker, std::string_view emotion,
                                                   float temperature, int topK, std::uint64_t seed, std::stop_token stopToken = {});

    bool isInitialized() const;

    // "Synthesized 1.20s (60 codes): prefill 12ms, decode 3.4ms/token, codec 8ms".
    static std::string timingLine(const NeuTtsSynthesizer::Result& result);

private:
    std::expected<void, NeuTtsFailure> loadLocked(ProgressHandler progressHandler, std::stop_token stopToken);

    AppLogger m_logger{"NeuTtsManager"};
    const std::optional<std::filesystem::path> m_directory;
    mutable std::mutex m_lock;
    std::optional<NeuTtsModels> m_models;
};

}  // namespace vocalbrook
