#include "Protocol/CLI/AssistantBinaryDiscovery.h"

#include "Protocol/CLI/OwnThread.h"
#include "Support/Text/UnicodeText.h"

#include <QDebug>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

namespace fs = std::filesystem;

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace AssistantBinaryDiscovery {

std::vector<std::string> installedNodeVersions(const std::string& home)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(home + "/.nvm/versions/node", error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> searchDirectories(const std::string& home, const std::vector<std::string>& nodeVersions)
{
    std::vector<std::string> folders {home + "/.local/bin", "/usr/local/bin", home + "/.npm-global/bin", "/opt/homebrew/bin",
                                      home + "/.claude/local",  home + "/.bun/bin", home + "/.volta/bin", "/opt/local/bin"};
    for (const auto& version : nodeVersions) {
        folders.push_back(home + "/.nvm/versions/node/" + version + "/bin");
    }
    return folders;
}

std::vector<std::string> executables(const std::vector<std::string>& folders, const std::string& namePrefix)
{
    std::vector<std::string> found;
    for (const auto& folder : folders) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            const std::string path = folder + "/" + name;
            if (name.starts_with(namePrefix) && isExecutableFile(path)) {
                found.push_back(path);
            }
        }
    }
    return found;
}

std::vector<Discovered> scanBlocking(const std::vector<std::string>& searchPaths, const std::string& namePrefix,
                                     std::chrono::duration<double> timeout, const VersionReader& version)
{
    const auto candidates = executables(searchPaths, namePrefix);
    const auto environment = AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths);
    std::counting_semaphore<maxConcurrentProbes> slots(maxConcurrentProbes);
    std::mutex lock;
    std::set<Discovered> found;
    {
        std::vector<std::jthread> probes;
        for (const auto& candidate : candidates) {
            slots.acquire();
            probes.emplace_back([&, candidate] {
                const auto result = CLIProbeRunner::runOutput({candidate, {"--version"}, environment, std::nullopt, timeout});
                slots.release();
                if (!result || result->status != 0) {
                    return;
                }
                if (auto text = version(result->stdoutText)) {
                    const std::scoped_lock guard(lock);
                    found.insert({candidate, *text});
                }
            });
        }
    }
    qInfo().noquote() << QString("assistant_binary_scan prefix=%1 found=%2 of %3")
                             .arg(QString::fromStdString(namePrefix))
                             .arg(found.size())
                             .arg(candidates.size());
    return std::vector<Discovered>(found.begin(), found.end());  // a set of (path, version) is path-sorted
}

QCoro::Task<std::vector<Discovered>> scan(std::vector<std::string> searchPaths, std::string namePrefix,
                                          std::chrono::duration<double> timeout, VersionReader version)
{
    return onOwnThread([searchPaths = std::move(searchPaths), namePrefix = std::move(namePrefix), timeout, version = std::move(version)] {
        return scanBlocking(searchPaths, namePrefix, timeout, version);
    });
}

namespace {

std::vector<long long> versionNumbers(const std::string& version)
{
    std::vector<long long> numbers;
    std::size_t start = 0;
    while (start <= version.size()) {
        const auto end = std::min(version.find('.', start), version.size());
        const std::string piece = version.substr(start, end - start);
        if (!piece.empty()) {
            const bool plain = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) && piece.size() < 19;
            numbers.push_back(plain ? std::stoll(piece) : 0);
        }
        start = end + 1;
    }
    return numbers;
}

}  // namespace

std::optional<Discovered> newest(const std::vector<Discovered>& found)
{
    if (found.empty()) {
        return std::nullopt;
    }
    const Discovered* best = &found.front();
    for (const auto& entry : found) {
        // Lexicographic order makes a longer list higher when one is a prefix of the other.
        if (versionNumbers(entry.version) > versionNumbers(best->version)) {
            best = &entry;
        }
    }
    return *best;
}

}  // namespace AssistantBinaryDiscovery

namespace AssistantCLIEnvironment {

Environment build(Environment base, const std::vector<std::string>& searchPaths)
{
    for (const char* name : {"CLAUDECODE", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY"}) {
        base.erase(name);
    }
    const auto found = base.find("PATH");
    const std::string path = found == base.end() ? "/usr/bin:/bin" : found->second;
    std::vector<std::string> entries = searchPaths;
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find(':', start), path.size());
        entries.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    std::set<std::string> seen;
    std::string joined;
    for (const auto& entry : entries) {
        if (!entry.empty() && seen.insert(entry).second) {
            joined += (joined.empty() ? "" : ":") + entry;
        }
    }
    base["PATH"] = joined;
    return base;
}

}  // namespace AssistantCLIEnvironment

namespace AssistantLoginShellResolver {

std::string loginShell(const Environment& environment)
{
    if (const auto found = environment.find("SHELL"); found != environment.end() && !found->second.empty()) {
        return found->second;
    }
    // Linux desktops often start apps without SHELL; the passwd entry names the user's shell.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell) {
        return entry->pw_shell;
    }
    return "/bin/sh";
}

std::optional<std::string> executableBlocking(const std::string& name, std::chrono::duration<double> timeout, Environment environment)
{
    if (name != "claude" && name != "codex") {
        return std::nullopt;
    }
    const std::string shell = loginShell(environment);
    environment.erase("CLAUDECODE");
    const auto result = CLIProbeRunner::runOutput({shell, {"-lic", "command -v -- " + name}, environment, std::nullopt, timeout});
    if (!result || result->status != 0) {
        return std::nullopt;
    }
    // The last non-empty line: login scripts may print greetings first.
    std::string last;
    std::string line;
    const auto flush = [&] {
        if (!line.empty()) {
            last = line;
        }
        line.clear();
    };
    const std::string& text = result->stdoutText;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool lineBreak = c == '\n' || c == '\v' || c == '\f' || c == '\r';
        const bool nextLine = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85;
        const bool separator = c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
                               && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
        if (lineBreak || nextLine || separator) {
            flush();
            i += nextLine ? 1 : separator ? 2 : 0;
        } else {
            line += text[i];
        }
    }
    flush();
    if (last.starts_with("/") && isExecutableFile(last)) {
        return last;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<std::string>> executable(std::string name, std::chrono::duration<double> timeout, Environment environment)
{
    return onOwnThread([name = std::move(name), timeout, environment = std::move(environment)] {
        return executableBlocking(name, timeout, environment);
    });
}

}  // namespace AssistantLoginShellResolver

namespace ClaudeBinaryValidator {

std::optional<std::string> parseVersion(const std::string& output)
{
    if (output.find("(Claude Code)") == std::string::npos) {
        return std::nullopt;
    }
    const auto start = output.find_first_not_of(' ');
    const std::string first = output.substr(start, output.find(' ', start) - start);
    if (std::any_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return first;
    }
    return std::nullopt;
}

QCoro::Task<std::vector<AssistantBinaryDiscovery::Discovered>> validatedBinaries(std::vector<std::string> searchPaths,
                                                                                 std::chrono::duration<double> timeout)
{
    return AssistantBinaryDiscovery::scan(std::move(searchPaths), "claude", timeout, parseVersion);
}

std::optional<AssistantBinaryDiscovery::Discovered> identifyBlocking(const std::string& path, std::chrono::duration<double> timeout,
                                                                     const std::vector<std::string>& searchPaths)
{
    const auto environment = AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths);
    const auto result = CLIProbeRunner::runOutput({path, {"--version"}, environment, std::nullopt, timeout});
    if (!result || result->status != 0) {
        return std::nullopt;
    }
    const auto version = parseVersion(result->stdoutText);
    if (!version) {
        return std::nullopt;
    }
    return AssistantBinaryDiscovery::Discovered {path, *version};
}

QCoro::Task<std::optional<AssistantBinaryDiscovery::Discovered>> identify(std::string path, std::chrono::duration<double> timeout,
                                                                          std::vector<std::string> searchPaths)
{
    return onOwnThread([path = std::move(path), timeout, searchPaths = std::move(searchPaths)] {
        return identifyBlocking(path, timeout, searchPaths);
    });
}

}  // namespace ClaudeBinaryValidator
