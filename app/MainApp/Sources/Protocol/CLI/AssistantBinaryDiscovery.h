#pragma once

#include "Protocol/CLI/CLIProbeRunner.h"
#include "Support/AppPaths.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Finding and identifying the assistants' command-line tools in a fixed list of folders.
namespace AssistantBinaryDiscovery {

struct Discovered {
    std::string path;
    std::string version;
    friend auto operator<=>(const Discovered&, const Discovered&) = default;
};

using VersionReader = std::function<std::optional<std::string>(const std::string& output)>;

// Probes started at once by one scan; more candidates wait for a free slot.
inline constexpr std::size_t maxConcurrentProbes = 8;

std::vector<std::string> installedNodeVersions(const std::string& home);
std::vector<std::string> searchDirectories(const std::string& home, const std::vector<std::string>& nodeVersions);
std::vector<std::string> executables(const std::vector<std::string>& folders, const std::string& namePrefix);
// Every candidate run with "--version", at most `maxConcurrentProbes` at once; sorted by path.
std::vector<Discovered> scanBlocking(const std::vector<std::string>& searchPaths, const std::string& namePrefix,
                                     std::chrono::duration<double> timeout, const VersionReader& version);
QCoro::Task<std::vector<Discovered>> scan(std::vector<std::string> searchPaths, std::string namePrefix,
                                          std::chrono::duration<double> timeout, VersionReader version);
std::optional<Discovered> newest(const std::vector<Discovered>& found);

// The candidate whose `binary` is the newest of them, by the same rule.
template <class Candidate>
std::optional<Candidate> newestCandidate(const std::vector<Candidate>& candidates)
{
    std::vector<Discovered> binaries;
    for (const auto& candidate : candidates) {
        binaries.push_back(candidate.binary);
    }
    const auto best = newest(binaries);
    if (!best) {
        return std::nullopt;
    }
    for (const auto& candidate : candidates) {
        if (candidate.binary == *best) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace AssistantBinaryDiscovery

namespace AssistantCLIEnvironment {

// The base without the assistants' own session and key variables, with the search folders
// ahead of its PATH (repeats dropped).
Environment build(Environment base, const std::vector<std::string>& searchPaths);

}  // namespace AssistantCLIEnvironment

namespace AssistantLoginShellResolver {

// The login shell: SHELL, else the passwd entry's shell, else /bin/sh.
std::string loginShell(const Environment& environment);
// Only "claude" and "codex" are looked up.
std::optional<std::string> executableBlocking(const std::string& name, std::chrono::duration<double> timeout, Environment environment);
QCoro::Task<std::optional<std::string>> executable(std::string name, std::chrono::duration<double> timeout,
                                                   Environment environment = AppPaths::processEnvironment());

}  // namespace AssistantLoginShellResolver

namespace ClaudeBinaryValidator {

std::optional<std::string> parseVersion(const std::string& output);
QCoro::Task<std::vector<AssistantBinaryDiscovery::Discovered>> validatedBinaries(std::vector<std::string> searchPaths,
                                                                                 std::chrono::duration<double> timeout);
std::optional<AssistantBinaryDiscovery::Discovered> identifyBlocking(const std::string& path, std::chrono::duration<double> timeout,
                                                                     const std::vector<std::string>& searchPaths);
QCoro::Task<std::optional<AssistantBinaryDiscovery::Discovered>> identify(std::string path, std::chrono::duration<double> timeout,
                                                                          std::vector<std::string> searchPaths);

}  // namespace ClaudeBinaryValidator

bool isExecutableFile(const std::string& path);
