#include "Vocalbrook/TTS/Inflect/Assets/InflectModelStore.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/TTS/Shared/TtsCacheDirectory.h"

namespace fs = std::filesystem;

namespace vocalbrook {

namespace InflectResourceDownloader {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("InflectResourceDownloader");
    return instance;
}

std::expected<fs::path, InflectError> defaultCacheRoot()
{
    auto models = TtsCacheDirectory::models();
    if (!models) return std::unexpected(InflectError::underlying(models.error().message()));
    return *models;
}

}  // namespace

std::expected<fs::path, InflectError> ensureModels(InflectVariant variant, const std::optional<fs::path>& directory,
                                                   const ProgressHandler& progressHandler)
{
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        auto made = defaultCacheRoot();
        if (!made) return std::unexpected(made.error());
        root = *made;
    }
    const Repo repo = repoOf(variant);
    const fs::path folder = root / std::string(repo::folderName(repo));
    const std::string name(rawValue(variant));
    bool complete = true;
    for (const auto& file : ModelNames::Inflect::requiredModels()) complete = complete && fileops::existsNoFollow(folder / file);
    if (complete) {
        logger().info("Inflect " + name + " models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Inflect " + name + " CoreML models from HuggingFace…");
    RepoDownloadOptions options;
    options.config = DownloadConfig::defaults();
    options.progressHandler = progressHandler;
    if (auto downloaded = ModelHub::download(repo, root, options); !downloaded) {
        return std::unexpected(InflectError::downloadFailed(downloaded.error().userMessage()));
    }
    return folder;
}

}  // namespace InflectResourceDownloader

InflectModelStore::InflectModelStore(InflectVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : m_variant(variant), m_directory(std::move(directory)), m_computeUnits(computeUnits)
{
}

std::expected<InflectModelStore::Model, InflectError> InflectModelStore::loadModel(const fs::path& repoDir,
                                                                                   const std::string& fileName) const
{
    const fs::path file = repoDir / fileName;
    if (!fileops::existsNoFollow(file)) return std::unexpected(InflectError::modelFileNotFound(fileName));
    MLModelConfiguration configuration;
    configuration.computeUnits = m_computeUnits;
    auto model = MLModel::load(file, configuration);
    if (!model) return std::unexpected(InflectError::corruptedModel(fileName, model.error().userMessage()));
    return *model;
}

std::expected<void, InflectError> InflectModelStore::loadIfNeeded()
{
    const std::lock_guard lock(m_lock);
    if (m_encoder) return {};
    auto folder = InflectResourceDownloader::ensureModels(m_variant, m_directory);
    if (!folder) return std::unexpected(folder.error());
    m_repoDirectory = *folder;
    auto encoder = loadModel(*folder, std::string(ModelNames::Inflect::encoderFile));
    if (!encoder) return std::unexpected(encoder.error());
    m_encoder = *encoder;
    m_logger.info("Inflect " + std::string(rawValue(m_variant)) + " encoder loaded from " + folder->string());
    return {};
}

std::expected<InflectModelStore::Model, InflectError> InflectModelStore::encoder() const
{
    const std::lock_guard lock(m_lock);
    if (!m_encoder) return std::unexpected(InflectError::notInitialized());
    return m_encoder;
}

std::expected<InflectModelStore::Bucket, InflectError> InflectModelStore::synthesizer(std::int64_t frames)
{
    int bucket = 0;
    for (const int size : InflectConstants::frameBuckets) {
        if (size >= frames) {
            bucket = size;
            break;
        }
    }
    if (bucket == 0) return std::unexpected(InflectError::durationOverflow(frames, InflectConstants::maxFrames));
    const std::lock_guard lock(m_lock);
    if (const auto found = m_buckets.find(bucket); found != m_buckets.end()) return Bucket{found->second, bucket};
    if (!m_repoDirectory) return std::unexpected(InflectError::notInitialized());
    auto model = loadModel(*m_repoDirectory, ModelNames::Inflect::synthesizerFile(bucket));
    if (!model) return std::unexpected(model.error());
    m_buckets[bucket] = *model;
    m_logger.info("Inflect " + std::string(rawValue(m_variant)) + " synthesizer bucket f" + std::to_string(bucket) + " loaded");
    return Bucket{*model, bucket};
}

void InflectModelStore::unload()
{
    const std::lock_guard lock(m_lock);
    m_encoder.reset();
    m_buckets.clear();
}

}  // namespace vocalbrook
