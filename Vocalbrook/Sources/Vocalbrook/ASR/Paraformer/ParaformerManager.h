#pragma once

#include "ParaformerCif.h"
#include "ParaformerModels.h"

#include "Vocalbrook/Shared/AppLogger.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace vocalbrook {

// Non-autoregressive Paraformer-large recognition: encoder, alpha predictor, integrate-and-fire,
// one decoder pass. One call at a time; audio longer than 512 feature frames is recognised
// window by window.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    static std::expected<std::unique_ptr<ParaformerManager>, ParaformerLoadError>
    load(ParaformerPrecision precision, ProgressHandler progressHandler = {},
         std::optional<std::filesystem::path> modelsRoot = std::nullopt, std::stop_token stopToken = {});

    std::expected<std::string, ASRError> transcribe(const std::filesystem::path& audioFile, std::stop_token stopToken = {});
    std::expected<std::string, ASRError> transcribe(std::span<const float> audio, std::stop_token stopToken = {});
    std::expected<std::vector<ParaformerTimedSegment>, ASRError>
    transcribeWithTimestamps(const std::filesystem::path& audioFile, std::stop_token stopToken = {});
    std::expected<std::vector<ParaformerTimedSegment>, ASRError>
    transcribeWithTimestamps(std::span<const float> audio, std::stop_token stopToken = {});

    // Ids above 2 with a vocabulary entry, joined, "▁" as a space, spaces and tabs trimmed.
    static std::string textOf(const std::vector<int>& ids, const std::map<int, std::string>& vocabulary);

private:
    struct Window {
        std::vector<int> ids;  // the decoder's arg-max per fired token
        std::vector<float> alphas;
    };
    std::expected<Window, ASRError> recogniseWindow(std::span<const float> audio) const;

    const ParaformerModels m_models;
    const AppLogger m_logger{"ParaformerManager"};
    std::mutex m_lock;
};

}  // namespace vocalbrook
