#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/HFTreeLister.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// Stateless checks of one repository folder of the model cache. Lists come back sorted.
class ModelCache {
public:
    ModelCache() = delete;

    // The file directly inside a repository folder that names its revision; never written for "main".
    static constexpr std::string_view revisionMarkerName = ".vocalbrook-revision";
    // A compiled model folder is usable when this file lies directly inside it.
    static constexpr std::string_view compiledModelDescriptionName = "coremldata.bin";

    // The revision-marker rule: current when the marker (trimmed) equals `revision`, or when there is
    // no readable marker and `revision` is "main".
    static bool isRevisionCurrent(const std::filesystem::path& folder, std::string_view revision);

    static std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                                  const std::set<std::string>& models);
    // Missing names, and compiled folders without "coremldata.bin" or with a ".partial" below them.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                    const std::set<std::string>& requiredFiles);
    // Keeps a current folder; empties a stale one and writes the marker of a pinned revision.
    static std::expected<void, DownloadError> prepareForDownload(const std::filesystem::path& folder,
                                                                 std::string_view revision);
    // Creates `target`, replacing non-folders that block the way, but only strictly below `boundary`:
    // above it a blocking file is an error and nothing is removed.
    static std::expected<void, DownloadError> createDirectoryRobustly(const std::filesystem::path& target,
                                                                      const std::filesystem::path& boundary);
    // modelNotFound naming the first missing name.
    static std::expected<void, DownloadError> verifyModelsPresent(const std::filesystem::path& folder,
                                                                  const std::set<std::string>& models);
    // invalidModelLayout with code 4 (missing) or 259 (not a folder, or no "coremldata.bin").
    static std::expected<void, DownloadError> validateCompiledModelLayout(const std::filesystem::path& model,
                                                                          std::string_view name);
    // Removes the folder; failures are only logged.
    static void purgeCorruptedCache(const std::filesystem::path& folder);
    // "<relative path> (<local>/<published> bytes)" for every file smaller on disk than on the hub.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    std::optional<std::string_view> subPath);
};

}  // namespace vocalbrook
