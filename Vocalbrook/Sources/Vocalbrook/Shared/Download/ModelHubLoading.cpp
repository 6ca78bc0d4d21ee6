#include "Vocalbrook/Shared/Download/ModelHub.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/SystemInfo.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/ModelAssembly.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/RepositoryLock.h"
#include "Vocalbrook/Shared/Download/RetryPolicy.h"

#include <charconv>
#include <chrono>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;

const AppLogger& hubLoadingLogger()
{
    static const AppLogger hubLogger("DownloadUtils");
    return hubLogger;
}

// ["a", "b"]
std::string quotedList(const std::vector<std::string>& names)
{
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + names[i] + "\"";
    }
    return text + "]";
}

std::string twoDecimals(double value)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return error == std::errc{} ? std::string(buffer, end) : std::string("?");
}

std::string joinedItems(const std::vector<std::string>& items, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += separator;
        text += items[i];
    }
    return text;
}

// Logs and decides what the first failure of a load means for the cache; true: purge and retry.
bool purgeAfterFirstFailure(const DownloadError& error, const fs::path& repositoryFolder)
{
    const std::string description = error.userMessage();
    switch (LoadFailurePolicy::decide(error, HFClient::offlineMode())) {
    case LoadFailureAction::keepCacheOffline:
        hubLoadingLogger().warning("Offline mode: load failed and re-download blocked. " + description);
        return false;
    case LoadFailureAction::keepCacheCancelled:
        hubLoadingLogger().info("Load cancelled; preserving model cache. " + description);
        return false;
    case LoadFailureAction::keepCacheTransient:
        hubLoadingLogger().warning("Load failed with transient network error; preserving model cache for resume. " + description);
        return false;
    case LoadFailureAction::keepCacheNotCorrupt:
        hubLoadingLogger().warning("Load failed for a reason a fresh download cannot fix; preserving model cache. " + description);
        return false;
    case LoadFailureAction::purgeAndRetry:
        hubLoadingLogger().warning("First load failed: " + description);
        hubLoadingLogger().info("Deleting cache and re-downloading…");
        ModelCache::purgeCorruptedCache(repositoryFolder);
        return true;
    }
    return false;
}

// A public model set's downloads are checked against their digests before anything of it loads,
// and its folders rebuilt when they were not built from exactly those files.
std::expected<void, DownloadError> checkPublicSet(Repo repo, const std::optional<std::string>& variant,
                                                  const fs::path& repositoryFolder)
{
    const auto set = publicModelSet(repo, variant);
    if (!set) return {};
    // Compiled folders placed there by other means (no downloads, no assembly record) load as
    // they are; once either exists, the whole set is held to its digests.
    std::error_code error;
    if (!fs::exists(repositoryFolder / ModelAssembly::sourcesFolderName, error)
        && !fs::exists(repositoryFolder / ModelAssembly::stampFileName, error)) {
        return {};
    }
    return ModelAssembly::ensureAssembled(repositoryFolder, *set);
}

std::set<std::string> minus(const std::set<std::string>& names, const std::set<std::string>& removed)
{
    std::set<std::string> rest;
    for (const std::string& name : names) {
        if (!removed.contains(name)) rest.insert(name);
    }
    return rest;
}

// The preparation of loadWithRecovery: pending names are downloaded, or refused while offline.
std::expected<void, DownloadError> prepareRepository(Repo repo, const fs::path& modelsDirectory,
                                                     const fs::path& repositoryFolder, const std::string& revision,
                                                     const std::set<std::string>& requiredFiles,
                                                     const std::set<std::string>& additionalNames,
                                                     const ModelLoadOptions& options)
{
    const std::vector<std::string> pending =
        ModelCache::isRevisionCurrent(repositoryFolder, revision)
            ? ModelCache::incompleteFiles(repositoryFolder, requiredFiles)
            : std::vector<std::string>(requiredFiles.begin(), requiredFiles.end());
    const std::string folderName(repo::folderName(repo));
    if (pending.empty()) {
        hubLoadingLogger().info("Found " + folderName + " locally, no download needed");
        return checkPublicSet(repo, options.variant, repositoryFolder);
    }
    if (HFClient::offlineMode()) {
        hubLoadingLogger().error("Offline mode: required models missing or incomplete at " + repositoryFolder.string() + ": " +
                       quotedList(pending));
        return std::unexpected(DownloadError::modelMissing(folderName, pending));
    }
    hubLoadingLogger().info("Models missing or incomplete in cache at " + repositoryFolder.string() + ": " + quotedList(pending));
    return ModelHub::download(repo, modelsDirectory,
                              RepoDownloadOptions{.variant = options.variant,
                                                  .additionalModelNames = additionalNames,
                                                  .config = options.config,
                                                  .progressHandler = options.progressHandler,
                                                  .configuration = std::nullopt,
                                                  .stopToken = options.stopToken});
}

std::expected<ModelHub::LoadedModels, DownloadError> loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                                    const fs::path& modelsDirectory,
                                                                    MLComputeUnits computeUnits,
                                                                    const ModelLoadOptions& options,
                                                                    const CompiledModelLoader& loader)
{
    SystemInfo::logOnce(hubLoadingLogger());
    std::error_code error;
    fs::create_directories(modelsDirectory, error);
    if (error) return std::unexpected(DownloadError::fileSystemError("create the folder", modelsDirectory.string(), error));

    const std::string folderName(repo::folderName(repo));
    const fs::path repositoryFolder = modelsDirectory / fs::path(folderName);
    const std::string revision = repo::effectiveRevision(repo);
    const std::set<std::string> required = ModelNames::getRequiredModelNames(repo, options.variant);
    const std::set<std::string> additional =
        minus(std::set<std::string>(modelNames.begin(), modelNames.end()), required);
    std::set<std::string> expected = required;
    expected.insert(additional.begin(), additional.end());
    const ProgressHandler& handler = options.progressHandler;

    const auto refuseOffline = [&](const std::vector<std::string>& missing) {
        hubLoadingLogger().error("Offline mode: required models missing at " + repositoryFolder.string() + ": " +
                       quotedList(missing));
        return DownloadError::modelMissing(folderName, missing);
    };
    const auto downloadRepository = [&]() {
        hubLoadingLogger().info("Models not found in cache at " + repositoryFolder.string());
        return ModelHub::download(repo, modelsDirectory,
                                  RepoDownloadOptions{.variant = options.variant,
                                                      .additionalModelNames = additional,
                                                      .config = options.config,
                                                      .progressHandler = handler,
                                                      .configuration = std::nullopt,
                                                      .stopToken = options.stopToken});
    };

    if (!ModelCache::isRevisionCurrent(repositoryFolder, revision)) {
        if (HFClient::offlineMode()) return std::unexpected(refuseOffline({expected.begin(), expected.end()}));
        if (auto downloaded = downloadRepository(); !downloaded) return std::unexpected(downloaded.error());
    } else if (const auto missing = ModelCache::missingModels(repositoryFolder, expected); missing.empty()) {
        hubLoadingLogger().info("Found " + folderName + " locally, no download needed");
        if (handler) handler(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});
    } else {
        if (HFClient::offlineMode()) return std::unexpected(refuseOffline(missing));
        if (auto downloaded = downloadRepository(); !downloaded) return std::unexpected(downloaded.error());
    }

    if (auto checked = checkPublicSet(repo, options.variant, repositoryFolder); !checked) {
        return std::unexpected(checked.error());
    }
    const MLModelConfiguration configuration{.computeUnits = computeUnits, .allowLowPrecisionAccumulationOnGPU = true};
    ModelHub::LoadedModels models;
    const double count = static_cast<double>(modelNames.size());
    for (std::size_t i = 0; i < modelNames.size(); ++i) {
        const std::string& name = modelNames[i];
        const fs::path folder = repositoryFolder / fs::path(name);
        if (auto layout = ModelCache::validateCompiledModelLayout(folder, name); !layout) {
            return std::unexpected(layout.error());
        }
        if (handler) {
            handler(DownloadProgress{static_cast<double>(i) / 2.0 / count + 0.5, DownloadPhase::compiling(name)});
        }
        const auto started = std::chrono::steady_clock::now();
        auto model = loader ? loader(folder, configuration) : ModelHub::loadCompiledModel(folder, configuration);
        if (!model) return std::unexpected(model.error());
        models[name] = std::move(*model);
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        hubLoadingLogger().info("Compiled model " + name + " in " + twoDecimals(milliseconds) +
                      " ms :: " + SystemInfo::summary());
    }
    if (handler) handler(DownloadProgress{1.0, DownloadPhase::compiling("")});
    return models;
}

}  // namespace

std::expected<std::shared_ptr<MLModel>, DownloadError> ModelHub::loadCompiledModel(const fs::path& compiledModelFolder,
                                                                                  const MLModelConfiguration& configuration)
{
    auto model = MLModel::load(compiledModelFolder, configuration);
    if (!model) {
        return std::unexpected(
            DownloadError::modelLoadFailed(compiledModelFolder.filename().string(), model.error().userMessage()));
    }
    return std::move(*model);
}

std::expected<void, DownloadError> ModelHub::loadWithRecoveryErased(
    Repo repo, const fs::path& modelsDirectory, const std::set<std::string>& requiredFiles,
    const ModelLoadOptions& options, const std::function<std::expected<void, DownloadError>()>& load)
{
    SystemInfo::logOnce(hubLoadingLogger());
    const fs::path repositoryFolder = modelsDirectory / fs::path(std::string(repo::folderName(repo)));
    auto lock = RepositoryLock::acquire(repositoryFolder, options.stopToken);
    if (!lock) return std::unexpected(lock.error());

    const std::string revision = repo::effectiveRevision(repo);
    const std::set<std::string> additional =
        minus(requiredFiles, ModelNames::getRequiredModelNames(repo, options.variant));

    // A cache found corrupt while preparing (a public set's download that no longer matches its
    // digest) gets the same purge and second round as a failed load, as loadModels gives it.
    auto first = prepareRepository(repo, modelsDirectory, repositoryFolder, revision, requiredFiles, additional, options);
    if (first) first = load();
    if (first) return {};
    if (!purgeAfterFirstFailure(first.error(), repositoryFolder)) return std::unexpected(first.error());

    if (auto prepared = prepareRepository(repo, modelsDirectory, repositoryFolder, revision, requiredFiles, additional,
                                          options);
        !prepared) {
        return std::unexpected(prepared.error());
    }
    auto second = load();
    if (second) return {};
    if (!RetryPolicy::isCancellation(second.error())) {
        logLoadFailureSizeDiagnosis(repo, modelsDirectory, requiredFiles, options.stopToken, options.variant);
    }
    return std::unexpected(second.error());
}

std::expected<ModelHub::LoadedModels, DownloadError> ModelHub::loadModels(Repo repo,
                                                                         const std::vector<std::string>& modelNames,
                                                                         const fs::path& modelsDirectory,
                                                                         MLComputeUnits computeUnits,
                                                                         const ModelLoadOptions& options,
                                                                         const CompiledModelLoader& loader)
{
    SystemInfo::logOnce(hubLoadingLogger());
    const fs::path repositoryFolder = modelsDirectory / fs::path(std::string(repo::folderName(repo)));
    auto lock = RepositoryLock::acquire(repositoryFolder, options.stopToken);
    if (!lock) return std::unexpected(lock.error());

    auto first = loadModelsOnce(repo, modelNames, modelsDirectory, computeUnits, options, loader);
    if (first) return first;
    if (!purgeAfterFirstFailure(first.error(), repositoryFolder)) return std::unexpected(first.error());

    auto second = loadModelsOnce(repo, modelNames, modelsDirectory, computeUnits, options, loader);
    if (second) return second;
    if (!RetryPolicy::isCancellation(second.error())) {
        std::set<std::string> names = ModelNames::getRequiredModelNames(repo, options.variant);
        names.insert(modelNames.begin(), modelNames.end());
        logLoadFailureSizeDiagnosis(repo, modelsDirectory, names, options.stopToken, options.variant);
    }
    return std::unexpected(second.error());
}

namespace {

// The published files of the repository's required models, named by their path below the
// repository folder: the hub's own listing, or the public releases' for a set made from them.
std::expected<std::vector<RemoteFile>, DownloadError> publishedFiles(Repo repo, const std::set<std::string>& requiredFiles,
                                                                     const std::optional<std::string>& variant,
                                                                     std::stop_token stopToken)
{
    if (publicModelSet(repo, variant)) {
        auto plan = ModelHub::planPublicSet(repo, variant, stopToken);
        if (!plan) return std::unexpected(plan.error());
        std::vector<RemoteFile> files;
        for (const PublicSetPlan::File& item : plan->files) {
            files.push_back({ModelAssembly::sourceKey(plan->set.sources.at(item.source), item.file.path), item.file.size});
        }
        return files;
    }
    const auto subPath = repo::subPath(repo);
    std::vector<std::string> targets;
    for (const std::string& name : requiredFiles) {
        targets.push_back(subPath ? std::string(*subPath) + "/" + name : name);
    }
    const auto include = [&targets](const std::string& path, bool isDirectory) {
        for (const std::string& target : targets) {
            if (path == target || path.starts_with(target + "/")) return true;
            if (isDirectory && target.starts_with(path + "/")) return true;
        }
        return false;
    };
    auto listed = HFTreeLister::listTree(repo::remotePath(repo), repo::effectiveRevision(repo), subPath.value_or(""),
                                         include, HFTreeLister::fetch(ModelHub::session(), stopToken));
    if (!listed) return std::unexpected(listed.error());
    for (RemoteFile& file : *listed) {
        if (subPath && file.path.starts_with(std::string(*subPath) + "/")) file.path = file.path.substr(subPath->size() + 1);
    }
    return listed;
}

}  // namespace

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& modelsDirectory,
                                           const std::set<std::string>& requiredFiles, std::stop_token stopToken,
                                           const std::optional<std::string>& variant)
{
    if (HFClient::offlineMode()) return;
    const std::string folderName(repo::folderName(repo));
    const fs::path repositoryFolder = modelsDirectory / fs::path(folderName);
    auto listed = publishedFiles(repo, requiredFiles, variant, stopToken);
    if (!listed) {
        hubLoadingLogger().warning("Load-failure size diagnosis unavailable: " + listed.error().userMessage());
        return;
    }
    const auto undersized = ModelCache::undersizedFiles(*listed, repositoryFolder, std::nullopt);
    if (!undersized.empty()) {
        hubLoadingLogger().error("Load still failing and " + std::to_string(undersized.size()) + " " + folderName +
                       " file(s) are smaller than their published HuggingFace size — the cache is truncated; clear it "
                       "(ModelHub.clearCache) and re-download: " +
                       joinedItems(undersized, ", "));
        return;
    }
    hubLoadingLogger().error("Load still failing but all " + std::to_string(listed->size()) + " required " + folderName +
                   " files match their published HuggingFace sizes — the download is intact and re-downloading cannot "
                   "fix this. The model likely cannot run on this hardware/OS; try a different precision or variant.");
}

}  // namespace vocalbrook
