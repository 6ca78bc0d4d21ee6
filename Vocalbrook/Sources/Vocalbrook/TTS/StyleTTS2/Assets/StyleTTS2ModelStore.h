#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Error.h"

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalbrook {

// The eight StyleTTS2 models, loaded together, and the bucket sizes of BERT and the sampler,
// fetched and loaded on first need. One lock, held through downloads and loads; predictions run
// outside it on the models handed out, which stay valid after an unload.
class StyleTTS2ModelStore {
public:
    using Model = std::shared_ptr<MLModel>;

    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits);

    // Downloads the default models when missing and loads them, unless the text encoder is loaded.
    std::expected<void, StyleTTS2Error> loadIfNeeded();

    std::expected<Model, StyleTTS2Error> textEncoder() const;
    std::expected<Model, StyleTTS2Error> bert() const;
    std::expected<Model, StyleTTS2Error> refEncoder() const;
    std::expected<Model, StyleTTS2Error> fusedDiffusionSampler() const;
    std::expected<Model, StyleTTS2Error> durationPredictor() const;
    std::expected<Model, StyleTTS2Error> fusedF0nHarSource() const;
    std::expected<Model, StyleTTS2Error> decoderPre() const;
    std::expected<Model, StyleTTS2Error> decoderUpsample() const;

    // The default model up to 57 tokens, else the smallest bucket that holds the count.
    std::expected<Model, StyleTTS2Error> bertModel(std::int64_t tokenCount);
    std::expected<Model, StyleTTS2Error> samplerModel(std::int64_t tokenCount);

    // The first of 64, 128, 256 that holds the count.
    static std::expected<int, StyleTTS2Error> resolveBucket(std::int64_t tokenCount);

    std::expected<std::filesystem::path, StyleTTS2Error> repoDir() const;

    // Drops every model; the repository folder is kept.
    void unload();

    // Which compute units each model loads with.
    enum class Role { fixedCpu, bucketed, refEncoder, decoderPre };
    static MLComputeUnits computeUnitsFor(Role role, MLComputeUnits requested) noexcept;

private:
    std::expected<Model, StyleTTS2Error> loaded(const Model StyleTTS2ModelStore::* field) const;
    std::expected<Model, StyleTTS2Error> bucketModel(std::int64_t tokenCount, bool sampler);
    std::expected<Model, StyleTTS2Error> loadFile(std::string_view fileName, Role role) const;

    AppLogger m_logger{"StyleTTS2ModelStore"};
    mutable std::mutex m_lock;
    Model m_textEncoder;
    Model m_bert;
    Model m_refEncoder;
    Model m_fusedDiffusionSampler;
    Model m_durationPredictor;
    Model m_fusedF0nHarSource;
    Model m_decoderPre;
    Model m_decoderUpsample;
    std::map<int, Model> m_bucketBert;
    std::map<int, Model> m_bucketSampler;
    std::optional<std::filesystem::path> m_repoDirectory;
    const std::optional<std::filesystem::path> m_directory;
    const MLComputeUnits m_computeUnits;
};

}  // namespace vocalbrook
