#include "ProcessTreeEnumerator.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace audiotap::ProcessTreeEnumerator {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept {
        if (dir) closedir(dir);
    }
};

std::optional<int32_t> parsePid(const char* text) {
    int32_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc{} || result.ptr != end || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

std::vector<int32_t> liveRunningPIDs() {
    std::vector<int32_t> pids;
    std::unique_ptr<DIR, DirCloser> proc{opendir("/proc")};
    if (!proc) return pids;
    while (const dirent* entry = readdir(proc.get())) {
        if (const auto pid = parsePid(entry->d_name)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<std::string> liveExecutablePath(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    char buffer[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<std::string> executablePath(int32_t pid) { return liveExecutablePath(pid); }

std::vector<int32_t> pidsRooted(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error) resolved = folder;
    std::string prefix = resolved.string();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::vector<int32_t> rooted;
    for (const int32_t pid : liveRunningPIDs()) {
        const auto path = liveExecutablePath(pid);
        if (path && path->starts_with(prefix)) rooted.push_back(pid);
    }
    return rooted;
}

bool isRunning(int32_t pid) {
    if (pid <= 0) return false;
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

std::optional<int32_t> parentPID(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!statFile || !std::getline(statFile, line)) return std::nullopt;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int32_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}

bool belongsToTree(int32_t pid, std::span<const int32_t> roots) {
    // Bounded walk: a process tree is never this deep, and a pid reused mid-walk cannot loop us.
    int32_t current = pid;
    for (int depth = 0; depth < 128 && current > 0; ++depth) {
        if (std::find(roots.begin(), roots.end(), current) != roots.end()) return true;
        const auto parent = parentPID(current);
        if (!parent || *parent == current) return false;
        current = *parent;
    }
    return false;
}

}  // namespace audiotap::ProcessTreeEnumerator
