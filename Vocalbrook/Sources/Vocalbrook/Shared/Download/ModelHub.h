#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/HFTreeLister.h"
#include "Vocalbrook/Shared/Download/HttpTransfer.h"
#include "Vocalbrook/Shared/Download/LoadFailurePolicy.h"
#include "Vocalbrook/Shared/Download/PublicModelSets.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vocalbrook {

struct RepoDownloadOptions {
    std::optional<std::string> variant{};
    std::set<std::string> additionalModelNames{};
    DownloadConfig config = DownloadConfig::defaults();
    ProgressHandler progressHandler{};  // called from any thread
    std::optional<SessionConfiguration> configuration{};  // none: the shared session's
    std::stop_token stopToken{};
};

struct SubdirectoryDownloadOptions {
    DownloadConfig config = DownloadConfig::defaults();
    ProgressHandler progressHandler{};
    std::function<bool(const std::string& path)> shouldSkip{};  // true: neither listed nor fetched
    std::optional<SessionConfiguration> configuration{};
    std::stop_token stopToken{};
};

struct ModelLoadOptions {
    std::optional<std::string> variant{};
    DownloadConfig config = DownloadConfig::defaults();
    ProgressHandler progressHandler{};
    std::stop_token stopToken{};
};

// Loads one compiled model folder. The default is the model layer's MLModel::load; a failure is
// reported as `modelLoadFailed` (or passed on when it already is a DownloadError case).
using CompiledModelLoader = std::function<std::expected<std::shared_ptr<MLModel>, DownloadError>(
    const std::filesystem::path& compiledModelFolder, const MLModelConfiguration& configuration)>;

// A public model set as the host lists it: every file with the size the host reports.
struct PublicSetPlan {
    struct File {
        std::size_t source = 0;  // index into set.sources
        RemoteFile file;
    };
    Repo repo = Repo::parakeetV3;
    PublicModelSet set;
    std::vector<File> files;

    std::int64_t totalBytes() const;
};

// How every engine gets its models: whole-repository and subdirectory downloads into the model
// cache, single-file requests, cache clearing, and loading with one recovery policy.
class ModelHub {
public:
    ModelHub() = delete;

    // The process-wide offline switch (the hub client's). While on, nothing reaches the network.
    static bool offlineMode() noexcept;
    static void setOfflineMode(bool offline) noexcept;
    static const HubSession& session();

    // Brings the repository's required files (and the additional names) into
    // <modelsDirectory>/<folderName>, skipping what is there and resuming what was cut off.
    // Reports progress in 0 … 0.5; the other half belongs to loading.
    static std::expected<void, DownloadError> download(Repo repo, const std::filesystem::path& modelsDirectory,
                                                       const RepoDownloadOptions& options = {});

    // The host's listing of the public set the repository resolves to (modelNotFound when it
    // resolves to none). Asked for by the application itself, so it runs while offline mode is on.
    static std::expected<PublicSetPlan, DownloadError> planPublicSet(Repo repo, std::optional<std::string> variant,
                                                                     std::stop_token stopToken = {});
    // The same for a given set, installed into the repository's folder: a repository with no
    // public release of its own that is laid out like the set.
    static std::expected<PublicSetPlan, DownloadError> planPublicSet(Repo repo, PublicModelSet set,
                                                                     std::stop_token stopToken = {});
    // Downloads the planned files into <modelsDirectory>/<folder name>, records their digests and
    // assembles the compiled folders. Progress 0 … 1 over the host's sizes. Runs while offline
    // mode is on, like planPublicSet.
    static std::expected<void, DownloadError> installPublicSet(const PublicSetPlan& plan,
                                                               const std::filesystem::path& modelsDirectory,
                                                               const RepoDownloadOptions& options = {});

    // Which tree entries a repository download keeps.
    static HFTreeLister::IncludeRule repoIncludeRule(std::optional<std::string_view> subPath,
                                                     std::vector<std::string> patterns);

    // Every file below `subdirectory` of the repository into `repositoryFolder`/<its path>, several
    // at a time. Reports progress in 0 … 1.
    static std::expected<void, DownloadError> downloadSubdirectory(Repo repo, std::string_view subdirectory,
                                                                   const std::filesystem::path& repositoryFolder,
                                                                   const SubdirectoryDownloadOptions& options = {});

    // One small resource into memory, with retries.
    static std::expected<std::string, DownloadError> fetchFile(const std::string& address, std::string_view description,
                                                               int maxAttempts, double minBackoff,
                                                               std::stop_token stopToken = {});
    // One request with the access token; the answer as it comes, whatever its status.
    static std::expected<BufferedResponse, DownloadError> fetchWithAuth(const std::string& address,
                                                                       std::stop_token stopToken = {});

    static void clearCache(Repo repo, const std::filesystem::path& modelsDirectory);
    // The default models directory and the speech-synthesis cache.
    static void clearAllCaches();

    // Makes `requiredFiles` present, then runs `load`; on a failure that points at a corrupt cache,
    // purges the repository folder, downloads again and loads once more. Loads of one repository
    // are serialised, so one never purges files another is using.
    template <class T>
    static std::expected<T, DownloadError> loadWithRecovery(Repo repo, const std::filesystem::path& modelsDirectory,
                                                            const std::set<std::string>& requiredFiles,
                                                            const ModelLoadOptions& options,
                                                            const std::function<std::expected<T, DownloadError>()>& load)
    {
        if constexpr (std::is_void_v<T>) {
            return loadWithRecoveryErased(repo, modelsDirectory, requiredFiles, options, load);
        } else {
            std::optional<T> value;
            auto outcome = loadWithRecoveryErased(repo, modelsDirectory, requiredFiles, options,
                                                  [&]() -> std::expected<void, DownloadError> {
                                                      auto result = load();
                                                      if (!result) return std::unexpected(std::move(result.error()));
                                                      value = std::move(*result);
                                                      return {};
                                                  });
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            return std::move(*value);
        }
    }

    using LoadedModels = std::map<std::string, std::shared_ptr<MLModel>>;

    // Loads compiled model folders of the repository by name, downloading what is missing, with
    // the same recovery policy. Progress: 0.5 … 1 while loading.
    static std::expected<LoadedModels, DownloadError> loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                                 const std::filesystem::path& modelsDirectory,
                                                                 MLComputeUnits computeUnits,
                                                                 const ModelLoadOptions& options = {},
                                                                 const CompiledModelLoader& loader = {});

    // After a second failure: compares local sizes with the hub's and logs which it is. A set that
    // resolves to public releases is compared with their listings.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& modelsDirectory,
                                            const std::set<std::string>& requiredFiles, std::stop_token stopToken = {},
                                            const std::optional<std::string>& variant = std::nullopt);

    // MLModel::load, with its error as `modelLoadFailed`.
    static std::expected<std::shared_ptr<MLModel>, DownloadError> loadCompiledModel(
        const std::filesystem::path& compiledModelFolder, const MLModelConfiguration& configuration);

private:
    static std::expected<void, DownloadError> loadWithRecoveryErased(
        Repo repo, const std::filesystem::path& modelsDirectory, const std::set<std::string>& requiredFiles,
        const ModelLoadOptions& options, const std::function<std::expected<void, DownloadError>()>& load);
};

}  // namespace vocalbrook
