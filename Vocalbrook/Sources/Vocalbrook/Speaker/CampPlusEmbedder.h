#pragma once

#include "CampPlusModels.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

namespace vocalbrook {

// One utterance (16 kHz mono) to a unit-length CAM++ speaker embedding, in one prediction per
// model. One call at a time; nothing is kept between calls.
class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : m_models(std::move(models)) {}

    static std::expected<std::unique_ptr<CampPlusEmbedder>, ASRError>
    load(ProgressHandler progressHandler = {}, const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
         std::stop_token stopToken = {});

    std::expected<std::vector<float>, ASRError> embed(const std::filesystem::path& audioFile,
                                                      std::stop_token stopToken = {}) const;
    std::expected<std::vector<float>, ASRError> embed(std::span<const float> audio, std::stop_token stopToken = {}) const;

    // Sum of products over the shorter list; 0 when the first is empty.
    static float cosine(std::span<const float> a, std::span<const float> b) noexcept;

    const CampPlusModels& models() const noexcept { return m_models; }

private:
    CampPlusModels m_models;
    mutable std::mutex m_mutex;
};

}  // namespace vocalbrook
