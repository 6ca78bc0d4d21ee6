#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/Inflect/InflectVariant.h"

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalbrook {

// Finds the variant's repository in the model cache (all nine files present) or downloads it
// whole. Blocking; call from a worker thread.
namespace InflectResourceDownloader {

std::expected<std::filesystem::path, InflectError> ensureModels(InflectVariant variant,
                                                               const std::optional<std::filesystem::path>& directory,
                                                               const ProgressHandler& progressHandler = {});

}  // namespace InflectResourceDownloader

// One variant's models: the encoder loaded with the store, each synthesizer bucket on first use.
// One lock, held through downloads and loads; predictions run outside it on the models handed out.
class InflectModelStore {
public:
    using Model = std::shared_ptr<MLModel>;
    struct Bucket {
        Model model;
        int frames = 0;
    };

    InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits);

    std::expected<void, InflectError> loadIfNeeded();
    std::expected<Model, InflectError> encoder() const;
    // The smallest bucket not below `frames`.
    std::expected<Bucket, InflectError> synthesizer(std::int64_t frames);
    void unload();

    InflectVariant variant() const noexcept { return m_variant; }

private:
    std::expected<Model, InflectError> loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

    AppLogger m_logger{"InflectModelStore"};
    const InflectVariant m_variant;
    const std::optional<std::filesystem::path> m_directory;
    const MLComputeUnits m_computeUnits;
    mutable std::mutex m_lock;
    Model m_encoder;
    std::map<int, Model> m_buckets;
    std::optional<std::filesystem::path> m_repoDirectory;
};

}  // namespace vocalbrook
