#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audiotap {

// Running processes read from /proc. Keeps no state; callable from any thread.
namespace ProcessTreeEnumerator {

// Processes whose executable lies inside `folder` (symbolic links resolved, "/" appended so a
// sibling whose name merely starts the same does not match), in listing order.
std::vector<int32_t> pidsRooted(const std::filesystem::path& folder);
std::optional<std::string> executablePath(int32_t pid);
std::vector<int32_t> liveRunningPIDs();
std::optional<std::string> liveExecutablePath(int32_t pid);

bool isRunning(int32_t pid);
std::optional<int32_t> parentPID(int32_t pid);
// Whether `pid` is one of `roots` or descends from one of them: an application's audio often
// plays from a helper process it started (a browser's audio service, a call app's media process).
bool belongsToTree(int32_t pid, std::span<const int32_t> roots);

}  // namespace ProcessTreeEnumerator

}  // namespace audiotap
