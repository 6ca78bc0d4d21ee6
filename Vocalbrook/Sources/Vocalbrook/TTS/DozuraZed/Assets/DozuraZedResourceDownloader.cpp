#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedResourceDownloader.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/AssetDownloader.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/Download/RepositoryLock.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedModelCacheMigration.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedOneGraphSet.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedVoicePack.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseMecabDictionary.h"
#include "Vocalbrook/TTS/Shared/TtsCacheDirectory.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace vocalbrook {

std::string describe(const DozuraZedResourceError& error)
{
    return std::visit([](const auto& value) { return value.userMessage(); }, error);
}

namespace DozuraZedResourceDownloader {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("DozuraZedResourceDownloader");
    return instance;
}

constexpr std::size_t kVoicePackBytes = static_cast<std::size_t>(DozuraZedConstants::voicePackRows)
    * static_cast<std::size_t>(DozuraZedConstants::voicePackCols) * 4U;

std::string kilobytes(std::size_t bytes)
{
    return std::to_string(bytes / 1024U);
}

// <base>/<mapped repository>/resolve/main/<path> (the registry maps the repository).
std::expected<std::string, ModelRegistryError> fileAddress(std::string_view remotePath)
{
    return ModelRegistry::resolveModel(DozuraZedConstants::g2pRemoteRepo, remotePath, "main");
}

std::expected<void, DownloadError> createFolder(const fs::path& folder)
{
    std::error_code code;
    fs::create_directories(folder, code);
    if (code && !fs::is_directory(folder)) return std::unexpected(DownloadError::fileSystemError("create", folder.string(), code));
    return {};
}

// While the hub is offline nothing here reaches the network either.
std::expected<void, DozuraZedResourceError> refuseWhenOffline(std::string_view what)
{
    if (HFClient::offlineMode()) return std::unexpected(DownloadError::networkDisabled(std::string(what)));
    return {};
}

// One file of the Kokoro repository into memory and then, atomically, to `destination`.
std::expected<void, DozuraZedResourceError> singleFileFetch(std::string_view remotePath, const fs::path& destination,
                                                         const std::string& description, std::stop_token stop)
{
    if (auto online = refuseWhenOffline(description); !online) return online;
    auto address = fileAddress(remotePath);
    if (!address) return std::unexpected(address.error());
    auto body = AssetDownloader::fetchData(*address, description, HFClient::session(), logger(), stop);
    if (!body) return std::unexpected(body.error());
    if (auto written = fileops::writeFileAtomically(destination, *body); !written) {
        return std::unexpected(written.error());
    }
    logger().info("Cached " + description + " (" + kilobytes(body->size()) + " KB)");
    return {};
}

// Through AssetDownloader with skip-if-exists.
std::expected<void, DozuraZedResourceError> hubAssetFetch(std::string_view remotePath, const fs::path& destination,
                                                       const std::string& description, bool fileTransfer,
                                                       std::stop_token stop)
{
    if (auto online = refuseWhenOffline(description); !online) return online;
    auto address = fileAddress(remotePath);
    if (!address) return std::unexpected(address.error());
    AssetDownloader::Descriptor descriptor;
    descriptor.description = description;
    descriptor.remoteURL = *address;
    descriptor.destinationURL = destination;
    descriptor.skipIfExists = true;
    descriptor.transferMode = fileTransfer ? AssetDownloader::TransferMode::file() : AssetDownloader::TransferMode::data();
    auto placed = AssetDownloader::ensure(descriptor, HFClient::session(), logger(), std::move(stop));
    if (!placed) return std::unexpected(placed.error());
    return {};
}

// Whether the hub has the repository's folder at all: a 401 or 404 listing says it has not.
std::expected<bool, DownloadError> hubListsRepository(Repo repo, std::stop_token stop)
{
    const auto sub = repo::subPath(repo);
    auto address = ModelRegistry::apiModels(repo::remotePath(repo),
                                            "tree/" + repo::effectiveRevision(repo) + (sub ? "/" + std::string(*sub) : ""));
    if (!address) return std::unexpected(DownloadError::invalidURLError(address.error().text));
    auto response = ModelHub::fetchWithAuth(*address, std::move(stop));
    if (!response) return std::unexpected(response.error());
    const int status = response->response.statusCode;
    return status != 401 && status != 404;
}

fs::path sharedFolder(const fs::path& models)
{
    return models / std::string(repo::folderName(Repo::kokoro));
}

RepoDownloadOptions repoOptions(const ProgressHandler& progress, std::stop_token stop)
{
    RepoDownloadOptions options;
    options.config = DownloadConfig::defaults();
    options.progressHandler = progress;
    options.stopToken = std::move(stop);
    return options;
}

}  // namespace

std::expected<fs::path, DozuraZedResourceError> modelsDirectory(const std::optional<fs::path>& directory)
{
    if (directory) return *directory;
    auto cache = TtsCacheDirectory::ensure();
    if (!cache) return std::unexpected(DownloadError::fileSystemError("create", "synthesis cache folder", cache.error()));
    return *cache / std::string(modelsSubdirectory);
}

std::expected<fs::path, DozuraZedResourceError> repositoryDirectory(DozuraZedVariant variant,
                                                                  const std::optional<fs::path>& directory)
{
    auto models = modelsDirectory(directory);
    if (!models) return std::unexpected(models.error());
    return *models / std::string(repo::folderName(repoOf(variant)));
}

std::set<std::string> requiredFiles(DozuraZedVariant variant, bool oneGraph)
{
    std::set<std::string> files = ModelNames::getRequiredModelNames(repoOf(variant));
    if (oneGraph) {
        for (const auto& stage : ModelNames::DozuraZed::requiredCoreMLModels()) files.erase(stage);
        files.insert(std::string(oneGraphBundle));
    }
    return files;
}

bool repositoryIsComplete(const fs::path& repoDirectory, DozuraZedVariant variant)
{
    return ModelCache::incompleteFiles(repoDirectory, requiredFiles(variant)).empty()
        || ModelCache::incompleteFiles(repoDirectory, requiredFiles(variant, true)).empty();
}

std::expected<fs::path, DozuraZedResourceError> ensureModels(DozuraZedVariant variant,
                                                          const std::optional<fs::path>& directory,
                                                          const ProgressHandler& progressHandler,
                                                          std::stop_token stopToken)
{
    auto models = modelsDirectory(directory);
    if (!models) return std::unexpected(models.error());
    const fs::path repoDirectory = *models / std::string(repo::folderName(repoOf(variant)));
    const Repo repo = repoOf(variant);

    const auto foundInCache = [&] {
        logger().info("Kokoro models (" + std::string(rawValue(variant)) + ") found in cache at " + repoDirectory.string());
        return repoDirectory;
    };
    // The warm path: presence checks only, no lock.
    if (!DozuraZedModelCacheMigrationCoordinator::hasPendingWork(repoDirectory)
        && repositoryIsComplete(repoDirectory, variant)) {
        return foundInCache();
    }
    // Otherwise one caller per repository folder at a time, across threads and processes: a
    // download never runs beside a repair's or another download of the same files.
    auto lock = RepositoryLock::acquire(repoDirectory, stopToken);
    if (!lock) return std::unexpected(lock.error());
    if (auto repaired = DozuraZedModelCacheMigrationCoordinator::shared().repairIfNeeded(
            repo, *models, repoDirectory, progressHandler, stopToken);
        !repaired) {
        return std::unexpected(repaired.error());
    }
    if (repositoryIsComplete(repoDirectory, variant)) return foundInCache();

    if (variant != DozuraZedVariant::mandarin) {
        auto listed = hubListsRepository(repo, stopToken);
        if (!listed) return std::unexpected(listed.error());
        if (!*listed) {
            // The public hub holds no repository of the seven stages: the one-graph export instead.
            logger().info("Installing the public one-graph Kokoro export (" + std::string(rawValue(variant)) + ")...");
            auto plan = ModelHub::planPublicSet(repo, DozuraZedOneGraph::publicSet(variant), stopToken);
            if (!plan) return std::unexpected(plan.error());
            if (auto installed = ModelHub::installPublicSet(*plan, *models, repoOptions(progressHandler, stopToken));
                !installed) {
                return std::unexpected(installed.error());
            }
            return repoDirectory;
        }
    }
    logger().info("Downloading Kokoro models (" + std::string(rawValue(variant)) + ") from HuggingFace...");
    if (auto downloaded = ModelHub::download(repo, *models, repoOptions(progressHandler, stopToken)); !downloaded) {
        return std::unexpected(downloaded.error());
    }
    return repoDirectory;
}

std::string cleanVoiceName(std::string_view voice)
{
    std::string cleaned;
    for (const std::string& character : G2PUnicode::graphemes(voice)) {
        const auto scalars = G2PUnicode::scalars(character);
        if (scalars.empty()) continue;
        if (character == "_" || G2PUnicode::isLetter(scalars.front()) || G2PUnicode::isNumber(scalars.front())) {
            cleaned += character;
        }
    }
    return cleaned;
}

std::expected<fs::path, DozuraZedResourceError> ensureVoicePack(std::string_view voice, const fs::path& repoDirectory,
                                                             DozuraZedVariant variant, std::stop_token stopToken)
{
    const std::string cleaned = cleanVoiceName(voice);
    if (cleaned.empty()) return std::unexpected(DozuraZedError::downloadFailed("Invalid voice name: " + std::string(voice)));
    const std::string fileName = cleaned + ".bin";
    const std::string relative = useVoicesSubdir(variant) ? "voices/" + fileName : fileName;
    const fs::path local = repoDirectory / relative;
    if (fileops::existsNoFollow(local)) return local;

    if (auto created = createFolder(local.parent_path()); !created) return std::unexpected(created.error());
    const auto notFound = [&] {
        return std::unexpected(DozuraZedError::voiceNotFound(std::string(voice), variant, knownVoices(variant)));
    };
    if (auto online = refuseWhenOffline(cleaned + " voice pack"); !online) return std::unexpected(online.error());

    logger().info("Downloading voice pack '" + cleaned + "' (" + std::string(rawValue(variant)) + ") from HuggingFace...");
    const auto sub = repo::subPath(repoOf(variant));
    const std::string remote = (sub ? std::string(*sub) + "/" : std::string()) + relative;
    if (auto address = fileAddress(remote)) {
        auto body = AssetDownloader::fetchData(*address, cleaned + " voice pack", HFClient::session(), logger(), stopToken);
        if (body && body->size() == kVoicePackBytes) {
            if (auto written = fileops::writeFileAtomically(local, *body); !written) return std::unexpected(written.error());
            logger().info("Downloaded voice pack '" + cleaned + "' (" + kilobytes(body->size()) + " KB)");
            return local;
        }
        if (!body && body.error().kind == AssetDownloader::Error::Kind::failed
            && body.error().underlying.kind == DownloadError::Kind::cancelled) {
            return std::unexpected(DozuraZedError::cancelled());
        }
    }
    if (useVoicesSubdir(variant)) return notFound();

    auto jsonAddress = fileAddress("voices/" + cleaned + ".json");
    if (!jsonAddress) return notFound();
    auto json = AssetDownloader::fetchData(*jsonAddress, cleaned + " voice pack (json)", HFClient::session(), logger(),
                                           stopToken);
    if (!json) return notFound();
    auto pack = DozuraZedVoicePack::loadJSON(*json);
    if (!pack) return notFound();
    const auto binary = pack->binaryData();
    const std::string_view bytes(reinterpret_cast<const char*>(binary.data()), binary.size());
    if (auto written = fileops::writeFileAtomically(local, bytes); !written) return std::unexpected(written.error());
    logger().info("Converted voice pack '" + cleaned + "' from voices/" + cleaned + ".json (" + kilobytes(json->size())
                  + " KB → " + std::to_string(DozuraZedConstants::voicePackRows) + " KB)");
    return local;
}

std::expected<fs::path, DozuraZedResourceError> ensureMandarinG2P(const fs::path& repoDirectory, const ProgressHandler&,
                                                               std::stop_token stopToken)
{
    const fs::path folder = repoDirectory / std::string(DozuraZedConstants::g2pSubdir);
    if (auto created = createFolder(folder); !created) return std::unexpected(created.error());
    for (const std::string_view name : {DozuraZedConstants::g2pPinyinPhrasesFile, DozuraZedConstants::g2pPinyinSingleFile}) {
        const fs::path file = folder / std::string(name);
        if (fileops::existsNoFollow(file)) continue;
        logger().info("Downloading Mandarin G2P asset '" + std::string(name)
                      + "' from BrookInference/kokoro-82m-coreml/ANE-zh/assets/...");
        auto fetched = singleFileFetch(std::string(DozuraZedConstants::g2pRemoteSubdir) + "/" + std::string(name), file,
                                       "Mandarin G2P asset " + std::string(name), stopToken);
        if (!fetched) return std::unexpected(fetched.error());
    }
    return folder;
}

std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory, std::stop_token stopToken)
{
    const fs::path folder = repoDirectory / std::string(DozuraZedConstants::g2pSubdir);
    if (auto created = createFolder(folder); !created) {
        logger().warning("Could not create jieba HMM cache dir: " + created.error().userMessage());
        return std::nullopt;
    }
    for (const std::string_view name :
         {DozuraZedConstants::jiebaHmmStartFile, DozuraZedConstants::jiebaHmmTransFile, DozuraZedConstants::jiebaHmmEmitFile}) {
        const fs::path file = folder / std::string(name);
        if (fileops::existsNoFollow(file)) continue;
        logger().info("Downloading jieba HMM asset '" + std::string(name)
                      + "' from BrookInference/kokoro-82m-coreml/ANE-zh/assets/...");
        auto fetched = singleFileFetch(std::string(DozuraZedConstants::g2pRemoteSubdir) + "/" + std::string(name), file,
                                       "jieba HMM asset " + std::string(name), stopToken);
        if (!fetched) {
            logger().warning("Jieba HMM asset '" + std::string(name) + "' unavailable (" + describe(fetched.error())
                             + "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory, std::stop_token stopToken)
{
    const fs::path folder = repoDirectory / std::string(DozuraZedConstants::g2pwSubdir);
    if (auto created = createFolder(folder); !created) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + created.error().userMessage() + ")");
        return std::nullopt;
    }
    for (const std::string_view name : {DozuraZedConstants::g2pwVocabFile, DozuraZedConstants::g2pwPolyphonicCharsFile}) {
        const fs::path file = folder / std::string(name);
        if (fileops::existsNoFollow(file)) continue;
        auto fetched = singleFileFetch(std::string(DozuraZedConstants::g2pwRemoteSubdir) + "/" + std::string(name), file,
                                       "Mandarin g2pW asset " + std::string(name), stopToken);
        if (!fetched) {
            logger().info("g2pW asset '" + std::string(name) + "' unavailable (" + describe(fetched.error())
                          + ") — Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    const fs::path bundle = folder / std::string(DozuraZedConstants::g2pwModelBundle);
    if (!fileops::existsNoFollow(bundle)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " — Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

std::expected<fs::path, DozuraZedResourceError> ensureJapaneseG2P(const fs::path& repoDirectory, std::stop_token stopToken)
{
    const fs::path folder = repoDirectory / std::string(DozuraZedConstants::g2pSubdir);
    if (auto created = createFolder(folder); !created) return std::unexpected(created.error());
    for (const std::string_view name : DozuraZedConstants::japaneseG2PFiles) {
        const fs::path file = folder / std::string(name);
        if (fileops::existsNoFollow(file)) {
            auto valid = JapaneseMecabDictionary::validateAsset(name, file);
            if (valid) continue;
            const std::string reason
                = std::visit([](const auto& error) { return error.userMessage(); }, valid.error());
            logger().warning("Cached Japanese G2P asset '" + std::string(name) + "' rejected (" + reason
                             + "); re-downloading");
            std::error_code ignored;
            fs::remove(file, ignored);
        }
        logger().info("Downloading Japanese G2P asset '" + std::string(name)
                      + "' from BrookInference/kokoro-82m-coreml/ANE-ja/assets/...");
        auto fetched = hubAssetFetch(std::string(DozuraZedConstants::japaneseG2PRemoteSubdir) + "/" + std::string(name),
                                     file, "Japanese G2P asset " + std::string(name), true, stopToken);
        if (!fetched) return std::unexpected(fetched.error());
    }
    return folder;
}

std::expected<fs::path, DozuraZedResourceError> ensureLexiconCache(std::string_view name,
                                                                const std::optional<fs::path>& directory,
                                                                std::stop_token stopToken)
{
    auto models = modelsDirectory(directory);
    if (!models) return std::unexpected(models.error());
    const fs::path shared = sharedFolder(*models);
    if (auto created = createFolder(shared); !created) return std::unexpected(created.error());
    const fs::path file = shared / std::string(name);
    if (fileops::existsNoFollow(file)) return file;
    if (auto fetched = hubAssetFetch(name, file, std::string(name), false, stopToken); !fetched) {
        return std::unexpected(fetched.error());
    }
    return file;
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory, std::stop_token stopToken)
{
    auto file = ensureLexiconCache("us_lexicon_cache.json", directory, std::move(stopToken));
    if (!file) {
        logger().warning("English lexicon cache unavailable (" + describe(file.error()) + ") — "
                         + "falling back to BART G2P only");
        return std::nullopt;
    }
    return file->parent_path();
}

std::expected<void, DozuraZedResourceError> ensureG2PAssets(const std::optional<fs::path>& directory,
                                                         const ProgressHandler& progressHandler,
                                                         std::stop_token stopToken)
{
    auto models = modelsDirectory(directory);
    if (!models) return std::unexpected(models.error());
    if (ModelCache::incompleteFiles(sharedFolder(*models), ModelNames::G2P::requiredModels()).empty()) return {};
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    auto options = repoOptions(progressHandler, std::move(stopToken));
    options.variant = "g2p-only";
    if (auto downloaded = ModelHub::download(Repo::kokoro, *models, options); !downloaded) {
        return std::unexpected(downloaded.error());
    }
    return {};
}

std::expected<void, DozuraZedResourceError> ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                                                     const ProgressHandler& progressHandler,
                                                                     std::stop_token stopToken)
{
    auto models = modelsDirectory(directory);
    if (!models) return std::unexpected(models.error());
    const fs::path shared = sharedFolder(*models);
    for (const std::string& bundle : ModelNames::MultilingualG2P::requiredModels()) {  // ascending
        if (ModelCache::incompleteFiles(shared, {bundle}).empty()) continue;
        logger().info("Downloading " + bundle + " from HuggingFace...");
        SubdirectoryDownloadOptions options;
        options.config = DownloadConfig::defaults();
        options.progressHandler = progressHandler;
        options.stopToken = stopToken;
        if (auto downloaded = ModelHub::downloadSubdirectory(Repo::kokoro, bundle, shared, options); !downloaded) {
            return std::unexpected(downloaded.error());
        }
    }
    return {};
}

}  // namespace DozuraZedResourceDownloader

}  // namespace vocalbrook
