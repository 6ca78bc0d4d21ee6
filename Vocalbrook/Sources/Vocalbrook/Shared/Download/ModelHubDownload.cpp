#include "Vocalbrook/Shared/Download/ModelHub.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/FileDownloader.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/ModelAssembly.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/ModelCacheLocation.h"
#include "Vocalbrook/Shared/Download/ProgressReporting.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;

const AppLogger& hubDownloadLogger()
{
    static const AppLogger hubLogger("DownloadUtils");
    return hubLogger;
}

bool isCompiledModelName(std::string_view name)
{
    return name.ends_with(".mlmodelc") || name.ends_with(".mlpackage");
}

bool isInsideCompiledModel(std::string_view path)
{
    return isCompiledModelName(path) || path.find(".mlmodelc/") != std::string_view::npos ||
           path.find(".mlpackage/") != std::string_view::npos;
}

std::string lastComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::int64_t totalBytesOf(const std::vector<RemoteFile>& files)
{
    std::int64_t total = 0;
    for (const RemoteFile& file : files) total += std::max<std::int64_t>(file.size, 0);
    return total;
}

std::expected<PublicSetPlan, DownloadError> planWith(Repo repo, PublicModelSet set, const HubSession& listingSession,
                                                    std::stop_token stopToken)
{
    PublicSetPlan plan{repo, std::move(set), {}};
    const auto fetch = HFTreeLister::fetch(listingSession, stopToken);
    for (std::size_t index = 0; index < plan.set.sources.size(); ++index) {
        const PublicSource& source = plan.set.sources[index];
        const auto include = [&source](const std::string& path, bool isDirectory) {
            return std::any_of(source.files.begin(), source.files.end(), [&](const std::string& wanted) {
                return isDirectory ? wanted.starts_with(path + "/") : wanted == path;
            });
        };
        const std::string revision = ModelRegistry::mapRevision(source.repository, source.revision);
        auto listed = HFTreeLister::listTree(source.repository, revision, "", include, fetch);
        if (!listed) return std::unexpected(listed.error());
        for (const std::string& wanted : source.files) {
            const auto found = std::find_if(listed->begin(), listed->end(),
                                            [&wanted](const RemoteFile& file) { return file.path == wanted; });
            if (found == listed->end()) return std::unexpected(DownloadError::modelNotFound(source.repository + "/" + wanted));
            plan.files.push_back({index, *found});
        }
    }
    return plan;
}

// The planned files into <repository folder>/sources, their digests recorded as they first
// arrive, then the compiled folders assembled from them. The download fills `progressWeight`
// of the bar.
std::expected<void, DownloadError> fetchPlanned(const PublicSetPlan& plan, const fs::path& modelsDirectory,
                                                const RepoDownloadOptions& options, double progressWeight)
{
    const fs::path repositoryFolder = modelsDirectory / fs::path(std::string(repo::folderName(plan.repo)));
    const ProgressHandler& handler = options.progressHandler;
    if (auto prepared = ModelCache::prepareForDownload(repositoryFolder, repo::effectiveRevision(plan.repo)); !prepared) {
        return std::unexpected(prepared.error());
    }
    const std::int64_t totalBytes = plan.totalBytes();
    const int count = static_cast<int>(plan.files.size());
    std::int64_t completedBytes = 0;
    for (int i = 0; i < count; ++i) {
        const PublicSetPlan::File& item = plan.files[static_cast<std::size_t>(i)];
        const PublicSource& source = plan.set.sources.at(item.source);
        auto destination = fileops::confinedDestination(repositoryFolder, ModelAssembly::sourceKey(source, item.file.path));
        if (!destination) return std::unexpected(destination.error());
        ByteCallback onBytes;
        if (handler) onBytes = ProgressReporter{handler, progressWeight}.liveBytesCallback(completedBytes, totalBytes, i, count);
        const std::string revision = ModelRegistry::mapRevision(source.repository, source.revision);
        auto outcome = FileDownloader::ensure(item.file, source.repository, *destination, revision, modelsDirectory,
                                              options.config, options.configuration, onBytes, options.stopToken);
        if (!outcome) return std::unexpected(outcome.error());
        completedBytes += std::max<std::int64_t>(item.file.size, 0);
        if (handler) {
            const double fraction = totalBytes >= 1
                ? static_cast<double>(completedBytes) / static_cast<double>(totalBytes)
                : static_cast<double>(i + 1) / static_cast<double>(count);
            handler(DownloadProgress{progressWeight * std::min(fraction, 1.0), DownloadPhase::downloading(i + 1, count)});
        }
    }
    if (auto recorded = ModelAssembly::recordDigests(repositoryFolder, plan.set); !recorded) return recorded;
    if (auto assembled = ModelAssembly::ensureAssembled(repositoryFolder, plan.set); !assembled) return assembled;
    hubDownloadLogger().info("Downloaded and assembled " + std::string(repo::folderName(plan.repo)) + " from its public releases");
    return {};
}

}  // namespace

bool ModelHub::offlineMode() noexcept
{
    return HFClient::offlineMode();
}

void ModelHub::setOfflineMode(bool offline) noexcept
{
    HFClient::setOfflineMode(offline);
}

const HubSession& ModelHub::session()
{
    return HFClient::session();
}

HFTreeLister::IncludeRule ModelHub::repoIncludeRule(std::optional<std::string_view> subPath,
                                                    std::vector<std::string> patterns)
{
    std::optional<std::string> folder = subPath ? std::optional<std::string>(std::string(*subPath)) : std::nullopt;
    return [folder = std::move(folder), patterns = std::move(patterns)](const std::string& path, bool isDirectory) {
        const std::string withSlash = path + "/";
        const auto anyPattern = [&patterns](auto&& test) { return std::any_of(patterns.begin(), patterns.end(), test); };
        const bool compiled = isInsideCompiledModel(path);

        if (isDirectory) {
            if (!folder) {
                return patterns.empty() || anyPattern([&](const std::string& p) {
                           return path.starts_with(p) || p.starts_with(withSlash);
                       });
            }
            if (compiled && !patterns.empty()) {
                return anyPattern([&](const std::string& p) { return withSlash.starts_with(p) || p.starts_with(withSlash); });
            }
            return path == *folder || path.starts_with(*folder + "/") ||
                   anyPattern([&](const std::string& p) { return path.starts_with(p) || p.starts_with(withSlash); });
        }

        if (!folder) {
            return patterns.empty() ||
                   anyPattern([&](const std::string& p) { return path.starts_with(p) || withSlash == p; }) ||
                   path.ends_with(".json") || path.ends_with(".txt");
        }
        if (!path.starts_with(*folder + "/")) return false;
        const bool namedByPattern =
            patterns.empty() || anyPattern([&](const std::string& p) { return path.starts_with(p); });
        if (compiled) return namedByPattern;
        return namedByPattern || path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin");
    };
}

std::expected<void, DownloadError> ModelHub::download(Repo repo, const fs::path& modelsDirectory,
                                                      const RepoDownloadOptions& options)
{
    const std::string folderName(repo::folderName(repo));
    if (offlineMode()) return std::unexpected(DownloadError::networkDisabled("download(" + folderName + ")"));
    hubDownloadLogger().info("Downloading " + folderName + " from HuggingFace...");

    const HubSession ownSession(options.configuration.value_or(SessionConfiguration{}));
    const HubSession& listingSession = options.configuration ? ownSession : session();
    if (auto set = publicModelSet(repo, options.variant)) {
        if (options.progressHandler) options.progressHandler(DownloadProgress{0, DownloadPhase::listing()});
        auto plan = planWith(repo, std::move(*set), listingSession, options.stopToken);
        if (!plan) return std::unexpected(plan.error());
        return fetchPlanned(*plan, modelsDirectory, options, 0.5);
    }

    const fs::path repositoryFolder = modelsDirectory / fs::path(folderName);
    const std::string revision = repo::effectiveRevision(repo);
    std::set<std::string> required = ModelNames::getRequiredModelNames(repo, options.variant);
    required.insert(options.additionalModelNames.begin(), options.additionalModelNames.end());
    const auto subPath = repo::subPath(repo);
    std::vector<std::string> patterns;
    for (const std::string& name : required) {
        patterns.push_back(subPath ? std::string(*subPath) + "/" + name + "/" : name + "/");
    }
    const auto include = repoIncludeRule(subPath, patterns);
    const ProgressHandler& handler = options.progressHandler;
    if (handler) handler(DownloadProgress{0, DownloadPhase::listing()});

    const std::string_view remotePath = repo::remotePath(repo);
    const auto fetch = HFTreeLister::fetch(listingSession, options.stopToken);
    auto listed = HFTreeLister::listTree(remotePath, revision, subPath.value_or(""), include, fetch);
    if (!listed) return std::unexpected(listed.error());
    std::vector<RemoteFile> files = std::move(*listed);

    if (subPath) {
        // Plain files that the hub keeps at the repository root rather than under the sub-path.
        std::set<std::string> listedNames;
        for (const RemoteFile& file : files) listedNames.insert(lastComponent(file.path));
        std::set<std::string> missing;
        for (const std::string& name : required) {
            if (!isCompiledModelName(name) && !listedNames.contains(lastComponent(name))) missing.insert(name);
        }
        if (!missing.empty()) {
            const auto rootRule = [&missing](const std::string& path, bool isDirectory) {
                return !isDirectory && missing.contains(lastComponent(path));
            };
            auto rootFiles = HFTreeLister::listTree(remotePath, revision, "", rootRule, fetch);
            if (!rootFiles) return std::unexpected(rootFiles.error());
            files.insert(files.end(), rootFiles->begin(), rootFiles->end());
        }
    }

    // Touched only now: a failed listing never empties a folder.
    if (auto prepared = ModelCache::prepareForDownload(repositoryFolder, revision); !prepared) {
        return std::unexpected(prepared.error());
    }
    const int count = static_cast<int>(files.size());
    hubDownloadLogger().info("Found " + std::to_string(count) + " files to download");
    const std::int64_t totalBytes = totalBytesOf(files);
    std::int64_t completedBytes = 0;

    for (int i = 0; i < count; ++i) {
        const RemoteFile& file = files[static_cast<std::size_t>(i)];
        std::string relative = file.path;
        if (subPath && relative.starts_with(std::string(*subPath) + "/")) relative = relative.substr(subPath->size() + 1);
        auto destination = fileops::confinedDestination(repositoryFolder, relative);
        if (!destination) return std::unexpected(destination.error());

        ByteCallback onBytes;
        if (handler) onBytes = ProgressReporter{handler, 0.5}.liveBytesCallback(completedBytes, totalBytes, i, count);
        auto outcome = FileDownloader::ensure(file, remotePath, *destination, revision, modelsDirectory, options.config,
                                              options.configuration, onBytes, options.stopToken);
        if (!outcome) return std::unexpected(outcome.error());
        completedBytes += std::max<std::int64_t>(file.size, 0);

        if (*outcome != FileDownloader::Outcome::downloaded) continue;
        if ((i + 1) % 10 == 0 || i == count - 1) {
            hubDownloadLogger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        }
        if (handler) {
            const double fraction =
                totalBytes >= 1 ? static_cast<double>(completedBytes) / static_cast<double>(totalBytes)
                                : static_cast<double>(i + 1) / static_cast<double>(count);
            handler(DownloadProgress{0.5 * std::min(fraction, 1.0), DownloadPhase::downloading(i + 1, count)});
        }
    }

    if (auto present = ModelCache::verifyModelsPresent(repositoryFolder, required); !present) {
        return std::unexpected(present.error());
    }
    hubDownloadLogger().info("Downloaded all required models for " + folderName);
    return {};
}

std::int64_t PublicSetPlan::totalBytes() const
{
    std::int64_t total = 0;
    for (const File& item : files) total += std::max<std::int64_t>(item.file.size, 0);
    return total;
}

std::expected<PublicSetPlan, DownloadError> ModelHub::planPublicSet(Repo repo, std::optional<std::string> variant,
                                                                    std::stop_token stopToken)
{
    auto set = publicModelSet(repo, variant);
    if (!set) return std::unexpected(DownloadError::modelNotFound(std::string(repo::remotePath(repo))));
    return planPublicSet(repo, std::move(*set), stopToken);
}

std::expected<PublicSetPlan, DownloadError> ModelHub::planPublicSet(Repo repo, PublicModelSet set, std::stop_token stopToken)
{
    const HFClient::ExplicitRequest asked;
    return planWith(repo, std::move(set), session(), stopToken);
}

std::expected<void, DownloadError> ModelHub::installPublicSet(const PublicSetPlan& plan, const fs::path& modelsDirectory,
                                                              const RepoDownloadOptions& options)
{
    const HFClient::ExplicitRequest asked;
    hubDownloadLogger().info("Installing " + std::string(repo::folderName(plan.repo)) + " from its public releases");
    return fetchPlanned(plan, modelsDirectory, options, 1.0);
}

std::expected<void, DownloadError> ModelHub::downloadSubdirectory(Repo repo, std::string_view subdirectory,
                                                                  const fs::path& repositoryFolder,
                                                                  const SubdirectoryDownloadOptions& options)
{
    const std::string folderName(repo::folderName(repo));
    const std::string subfolder(subdirectory);
    if (offlineMode()) {
        return std::unexpected(DownloadError::networkDisabled("download(" + folderName + "/" + subfolder + ")"));
    }
    const HubSession ownSession(options.configuration.value_or(SessionConfiguration{}));
    const HubSession& listingSession = options.configuration ? ownSession : session();
    std::string revision = repo::effectiveRevision(repo);
    std::string remotePath(repo::remotePath(repo));
    // A repository made from a public release takes its sub-folders from that release too.
    if (const auto set = publicModelSet(repo); set && !set->subfoldersSource.empty()) {
        for (const PublicSource& source : set->sources) {
            if (source.key != set->subfoldersSource) continue;
            remotePath = source.repository;
            revision = ModelRegistry::mapRevision(source.repository, source.revision);
        }
    }
    const ProgressHandler& handler = options.progressHandler;
    if (handler) handler(DownloadProgress{0, DownloadPhase::listing()});

    const auto keep = [&options](const std::string& path, bool) {
        return !options.shouldSkip || !options.shouldSkip(path);
    };
    auto listed = HFTreeLister::listTree(remotePath, revision, subfolder, keep,
                                         HFTreeLister::fetch(listingSession, options.stopToken));
    if (!listed) return std::unexpected(listed.error());
    const std::vector<RemoteFile> files = std::move(*listed);

    if (auto prepared = ModelCache::prepareForDownload(repositoryFolder / fs::path(subfolder), revision); !prepared) {
        return std::unexpected(prepared.error());
    }
    const int count = static_cast<int>(files.size());
    hubDownloadLogger().info("Found " + std::to_string(count) + " files in " + subfolder);
    const std::int64_t totalBytes = totalBytesOf(files);
    if (handler) handler(DownloadProgress{count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)});

    ConcurrentProgress progress(ProgressReporter{handler, 1.0}, totalBytes, count);
    const int width = std::min(std::max(options.config.maxConcurrentFiles, 1), std::max(count, 1));

    // The first failure stops the group: running transfers are cancelled, no further file starts.
    std::stop_source group;
    const std::stop_callback forwardCancel(options.stopToken, [&group] { group.request_stop(); });
    std::atomic<int> nextIndex{0};
    std::mutex failureLock;
    std::optional<DownloadError> firstFailure;

    const auto worker = [&] {
        while (!group.stop_requested()) {
            const int i = nextIndex.fetch_add(1);
            if (i >= count) return;
            const RemoteFile& file = files[static_cast<std::size_t>(i)];
            auto outcome = [&]() -> std::expected<FileDownloader::Outcome, DownloadError> {
                auto destination = fileops::confinedDestination(repositoryFolder, file.path);
                if (!destination) return std::unexpected(destination.error());
                const ByteCallback onBytes = file.size > 0 && handler ? progress.liveBytesCallback(i) : ByteCallback{};
                return FileDownloader::ensure(file, remotePath, *destination, revision, std::nullopt, options.config,
                                              options.configuration, onBytes, group.get_token());
            }();
            if (!outcome) {
                {
                    const std::lock_guard guard(failureLock);
                    if (!firstFailure) firstFailure = std::move(outcome.error());
                }
                group.request_stop();
                return;
            }
            const int completed = progress.completeFile(i, file.size);
            if (*outcome != FileDownloader::Outcome::alreadyPresent && (completed % 5 == 0 || completed == count)) {
                hubDownloadLogger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(count) + " " +
                              subfolder + " files");
            }
        }
    };
    if (count > 0) {
        std::vector<std::jthread> workers;
        for (int k = 0; k < width; ++k) workers.emplace_back(worker);
    }
    if (firstFailure) return std::unexpected(std::move(*firstFailure));
    if (options.stopToken.stop_requested()) return std::unexpected(DownloadError::cancelledError());

    hubDownloadLogger().info("Downloaded " + subfolder + " from " + folderName);
    return {};
}

std::expected<std::string, DownloadError> ModelHub::fetchFile(const std::string& address, std::string_view description,
                                                              int maxAttempts, double minBackoff,
                                                              std::stop_token stopToken)
{
    if (offlineMode()) {
        return std::unexpected(DownloadError::networkDisabled("fetchFile(" + std::string(description) + ")"));
    }
    return FileDownloader::fetchData(address, description, maxAttempts, minBackoff, std::nullopt, stopToken);
}

std::expected<BufferedResponse, DownloadError> ModelHub::fetchWithAuth(const std::string& address,
                                                                      std::stop_token stopToken)
{
    if (offlineMode()) return std::unexpected(DownloadError::networkDisabled("fetchWithAuth(" + address + ")"));
    HttpRequest request;
    request.url = address;
    request.timeout = 1800;
    HFClient::authorize(request);
    return performInMemory(request, session().configuration(), stopToken);
}

void ModelHub::clearCache(Repo repo, const fs::path& modelsDirectory)
{
    std::error_code ignored;
    fs::remove_all(modelsDirectory / fs::path(std::string(repo::folderName(repo))), ignored);
}

void ModelHub::clearAllCaches()
{
    std::error_code ignored;
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ignored);
    fs::remove_all(ModelCacheLocation::speechSynthesisCacheDirectory(), ignored);
    hubDownloadLogger().info("All model caches cleared");
}

}  // namespace vocalbrook
