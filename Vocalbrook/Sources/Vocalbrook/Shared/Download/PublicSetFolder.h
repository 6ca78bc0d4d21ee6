#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/Repo.h"

#include <expected>
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalbrook::PublicSetFolder {

// A set the hub assembles from a public release, in its repository's folder of the models root.

// Every required file is whole and, for a set downloaded from its release, still matches the
// digests recorded when its files arrived.
bool present(const std::filesystem::path& folder, Repo repo, const std::set<std::string>& requiredFiles);

// <root>/<the repository's folder>, downloaded unless present; `force` removes it first. A
// downloaded set that no longer matches is purged and fetched again, never trusted. `label`
// names the set in the log.
std::expected<std::filesystem::path, DownloadError>
ensure(Repo repo, const std::filesystem::path& root, const std::set<std::string>& requiredFiles, bool force,
       ProgressHandler progressHandler, std::stop_token stopToken, const AppLogger& logger, std::string_view label);

}  // namespace vocalbrook::PublicSetFolder
