#pragma once

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/Download/Repo.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// How both Chatterbox engines bring their repository into the cache: presence check, hub
// download, auxiliary files fetched one by one, and one re-fetch of unreadable auxiliary files.
namespace vocalbrook::ChatterboxRepository {

struct Layout {
    Repo repo = Repo::chatterbox;
    std::string hubPath;  // "BrookInference/…-coreml"
    std::string fetchLabel;  // "chatterbox " or "chatterbox-nano ", before the file name
    std::string engineName;  // "Chatterbox" or "Chatterbox Nano", in the log lines
    std::string downloadLine;  // logged before the hub download
    std::vector<std::string> presenceList;  // every name that must exist under the folder
    std::vector<std::string> auxFiles;
    std::optional<std::string> variant;  // passed to the hub
};

// <synthesis cache>/Models, created when missing.
std::expected<std::filesystem::path, ChatterboxFailure> defaultCacheRoot();

// Steps up to the loading: found in cache (logged), or the hub download and then the auxiliary fetch.
std::expected<void, ChatterboxFailure> ensurePresent(const Layout& layout, const std::filesystem::path& root,
                                                     const std::filesystem::path& repoDir, const ProgressHandler& progress,
                                                     const AppLogger& logger, std::stop_token stopToken);

// Fetches each missing auxiliary file, in order, writing each atomically.
std::expected<void, ChatterboxFailure> ensureAuxAssets(const Layout& layout, const std::filesystem::path& repoDir,
                                                       const AppLogger& logger, std::stop_token stopToken);

// Runs `loadAux`; when it fails online and not by a stop, deletes the auxiliary files, fetches
// them again and runs it once more.
template <class Aux>
std::expected<Aux, ChatterboxFailure> loadAuxWithRefetch(const Layout& layout, const std::filesystem::path& repoDir,
                                                         const std::function<std::expected<Aux, ChatterboxFailure>()>& loadAux,
                                                         const AppLogger& logger, std::stop_token stopToken);

// Shared by the template above.
bool offline() noexcept;
void removeAuxFiles(const Layout& layout, const std::filesystem::path& repoDir);

template <class Aux>
std::expected<Aux, ChatterboxFailure> loadAuxWithRefetch(const Layout& layout, const std::filesystem::path& repoDir,
                                                         const std::function<std::expected<Aux, ChatterboxFailure>()>& loadAux,
                                                         const AppLogger& logger, std::stop_token stopToken)
{
    auto first = loadAux();
    if (first) {
        return first;
    }
    if (offline()) {
        logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(first.error()));
        return first;
    }
    if (isCancellation(first.error())) {
        return first;
    }
    logger.warning("Aux assets failed to load (" + describe(first.error()) + "); re-fetching");
    removeAuxFiles(layout, repoDir);
    if (auto fetched = ensureAuxAssets(layout, repoDir, logger, stopToken); !fetched) {
        return std::unexpected(fetched.error());
    }
    return loadAux();
}

}  // namespace vocalbrook::ChatterboxRepository
