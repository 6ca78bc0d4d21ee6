#include "Protocol/CLI/ClaudeCodeProbe.h"

#include "Protocol/CLI/OwnThread.h"
#include "Support/Logging.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using AssistantBinaryDiscovery::Discovered;

namespace ClaudeCodeProbe {

namespace {

TALLYHOLLOW_LOG(claudeProbeLog, "ClaudeCodeProbe")

Environment cleanEnvironment(const std::vector<std::string>& searchPaths)
{
    return AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths);
}

ClaudeCodeSignIn fromKeySource(const std::optional<std::string>& source)
{
    if (!source) {
        return ClaudeCodeSignIn::unknown;
    }
    return *source == "none" ? ClaudeCodeSignIn::signedOut : ClaudeCodeSignIn::signedIn;
}

// A throw-away configuration folder, removed with everything in it when the value goes.
class Sandbox {
public:
    explicit Sandbox(const fs::path& runtimeDir)
        : m_path(runtimeDir / "claude-probe" / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString())
    {
        std::error_code error;
        fs::create_directories(m_path, error);
        if (error) {
            qCCritical(claudeProbeLog).noquote() << logging::Line("claude_code_probe_sandbox_failed").field("error", error.message());
            m_path.clear();
        }
    }
    ~Sandbox()
    {
        std::error_code ignored;
        if (!m_path.empty()) {
            fs::remove_all(m_path, ignored);
        }
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    bool valid() const { return !m_path.empty(); }
    const fs::path& path() const { return m_path; }
    Environment environment(const std::vector<std::string>& searchPaths) const
    {
        auto environment = cleanEnvironment(searchPaths);
        environment["CLAUDE_CONFIG_DIR"] = m_path.string();
        return environment;
    }

private:
    fs::path m_path;
};

std::optional<InitEvent> firstEvent(const std::string& binary, const std::string& alias, const Sandbox& sandbox,
                                    const std::vector<std::string>& searchPaths, const Limits& limits)
{
    const auto line = CLIProbeRunner::runFirstStdoutLine(
        {binary, {"-p", "-", "--output-format", "stream-json", "--verbose", "--model", alias}, sandbox.environment(searchPaths),
         sandbox.path(), limits.stream});
    return line ? parseInitEvent(*line) : std::nullopt;
}

ClaudeCodeSignIn readAuthStatus(const std::string& binary, const std::vector<std::string>& searchPaths, const Limits& limits)
{
    const auto result = CLIProbeRunner::runOutput({binary, {"auth", "status", "--json"}, cleanEnvironment(searchPaths), std::nullopt, limits.auth});
    if (!result) {
        return ClaudeCodeSignIn::unknown;
    }
    const auto signIn = parseAuthStatus(result->stdoutText);
    return signIn == ClaudeCodeSignIn::unknown ? parseAuthStatus(result->stderrText) : signIn;
}

// Tools too old for "auth status" tell their key source in the first event of a run.
ClaudeCodeSignIn readLegacySignIn(const std::string& binary, const std::vector<std::string>& searchPaths, const fs::path& runtimeDir,
                                  const Limits& limits)
{
    const Sandbox sandbox(runtimeDir);
    if (!sandbox.valid()) {
        return ClaudeCodeSignIn::unknown;
    }
    const auto event = firstEvent(binary, "sonnet", sandbox, searchPaths, limits);
    return event ? fromKeySource(event->apiKeySource) : ClaudeCodeSignIn::unknown;
}

ClaudeCodeSignIn readSignIn(const std::string& binary, const std::vector<std::string>& searchPaths, const fs::path& runtimeDir,
                            const Limits& limits)
{
    const auto signIn = readAuthStatus(binary, searchPaths, limits);
    return signIn == ClaudeCodeSignIn::unknown ? readLegacySignIn(binary, searchPaths, runtimeDir, limits) : signIn;
}

struct Aliases {
    std::vector<ClaudeCodeModel> models;
    std::optional<std::string> apiKeySource;
};

Aliases probeAliases(const std::string& binary, const std::vector<std::string>& searchPaths, const fs::path& runtimeDir,
                     const Limits& limits)
{
    const Sandbox sandbox(runtimeDir);
    if (!sandbox.valid()) {
        return {};
    }
    std::mutex lock;
    std::vector<std::pair<std::string, std::optional<InitEvent>>> finished;  // in finishing order
    {
        std::vector<std::jthread> runs;
        for (const auto& alias : aliases) {
            runs.emplace_back([&, alias] {
                auto event = firstEvent(binary, alias, sandbox, searchPaths, limits);
                const std::scoped_lock guard(lock);
                finished.emplace_back(alias, std::move(event));
            });
        }
    }
    Aliases result;
    for (const auto& alias : aliases) {
        const auto found = std::find_if(finished.begin(), finished.end(), [&](const auto& item) { return item.first == alias; });
        if (found != finished.end() && found->second && found->second->model != alias) {
            result.models.push_back({alias, found->second->model});
        }
    }
    for (const auto& [alias, event] : finished) {
        if (event && event->apiKeySource) {
            result.apiKeySource = event->apiKeySource;
            break;
        }
    }
    return result;
}

std::optional<Discovered> identify(const std::string& path, const std::vector<std::string>& searchPaths, const Limits& limits)
{
    return ClaudeBinaryValidator::identifyBlocking(path, limits.version, searchPaths);
}

// Each path of `items` through `work`, all at once.
template <class T, class F>
auto eachAtOnce(const std::vector<T>& items, F work)
{
    std::vector<std::invoke_result_t<F&, const T&>> results(items.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < items.size(); ++i) {
            threads.emplace_back([&, i] { results[i] = work(items[i]); });
        }
    }
    return results;
}

}  // namespace

fs::path desktopFolder(const std::string& home, const Environment& environment)
{
    const auto found = environment.find("XDG_CONFIG_HOME");
    const bool absolute = found != environment.end() && found->second.starts_with("/");
    return fs::path(absolute ? found->second : home + "/.config") / "Claude" / "claude-code";
}

std::vector<std::string> desktopExecutables(const std::string& home, const Environment& environment)
{
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(desktopFolder(home, environment), error), end; !error && it != end; it.increment(error)) {
        const std::string path = (it->path() / "claude").string();
        if (isExecutableFile(path)) {
            found.push_back(path);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool isDesktopManaged(const std::string& path)
{
    return path.find("/Claude/claude-code/") != std::string::npos && path.ends_with("/claude");
}

ClaudeCodeSignIn parseAuthStatus(const std::string& output)
{
    const auto document = vocalbrook::parseJson(output);
    if (!document.is_object() || !document.contains("loggedIn") || !document["loggedIn"].is_boolean()) {
        return ClaudeCodeSignIn::unknown;
    }
    return document["loggedIn"].get<bool>() ? ClaudeCodeSignIn::signedIn : ClaudeCodeSignIn::signedOut;
}

std::optional<InitEvent> parseInitEvent(const std::string& line)
{
    const auto event = vocalbrook::parseJson(line);
    const auto text = [&](const char* key) -> std::optional<std::string> {
        return event.contains(key) && event[key].is_string() ? std::optional(event[key].get<std::string>()) : std::nullopt;
    };
    if (!event.is_object() || text("type") != "system" || text("subtype") != "init") {
        return std::nullopt;
    }
    const auto model = text("model");
    if (!model || model->empty()) {
        return std::nullopt;
    }
    return InitEvent {*model, text("claude_code_version"), text("apiKeySource")};
}

std::optional<ClaudeCodeCandidate> choose(const std::string& selected, const std::vector<ClaudeCodeCandidate>& candidates,
                                          const std::optional<std::string>& loginShellPath)
{
    const auto withPath = [&](const std::string& path) -> std::optional<ClaudeCodeCandidate> {
        const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.binary.path == path; });
        return found == candidates.end() ? std::nullopt : std::optional(*found);
    };
    if (selected.starts_with("/")) {
        return withPath(selected);
    }
    if (loginShellPath) {
        if (auto found = withPath(*loginShellPath)) {
            return found;
        }
    }
    const auto newestWhere = [&](auto keep) {
        std::vector<ClaudeCodeCandidate> kept;
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(kept), keep);
        return AssistantBinaryDiscovery::newestCandidate(kept);
    };
    if (auto found = newestWhere([](const auto& c) { return c.signIn == ClaudeCodeSignIn::signedIn; })) {
        return found;
    }
    if (auto found = newestWhere([](const auto& c) { return !c.isDesktopManaged; })) {
        return found;
    }
    return AssistantBinaryDiscovery::newestCandidate(candidates);
}

ClaudeCodeProbeResult runBlocking(const std::string& selected, const std::vector<std::string>& searchPaths, const fs::path& runtimeDir,
                                  const Limits& limits)
{
    const auto environment = AppPaths::processEnvironment();
    const std::string home = PlatformFolders::fromSystem(environment).home.string();
    auto found = AssistantBinaryDiscovery::scanBlocking(searchPaths, "claude", limits.version, ClaudeBinaryValidator::parseVersion);
    for (const auto& copy : eachAtOnce(desktopExecutables(home, environment), [&](const std::string& path) { return identify(path, searchPaths, limits); })) {
        if (copy && std::find(found.begin(), found.end(), *copy) == found.end()) {
            found.push_back(*copy);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<ClaudeCodeCandidate> candidates = eachAtOnce(found, [&](const Discovered& binary) {
        return ClaudeCodeCandidate {binary, readSignIn(binary.path, searchPaths, runtimeDir, limits), isDesktopManaged(binary.path)};
    });
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.binary.path < b.binary.path; });

    const bool absolute = selected.starts_with("/");
    const auto loginShellPath =
        absolute ? std::nullopt : AssistantLoginShellResolver::executableBlocking("claude", limits.loginShell, environment);
    auto chosen = choose(selected, candidates, loginShellPath);
    if (!chosen && !absolute) {
        return {{ClaudeCodeProbeOutcome::Kind::notFound, {}, std::nullopt}, std::move(found), std::move(candidates)};
    }
    if (!chosen) {
        const auto binary = identify(selected, searchPaths, limits);
        if (!binary) {
            return {{ClaudeCodeProbeOutcome::Kind::notClaudeCode, selected, std::nullopt}, std::move(found), std::move(candidates)};
        }
        chosen = ClaudeCodeCandidate {*binary, readSignIn(selected, searchPaths, runtimeDir, limits), isDesktopManaged(selected)};
        candidates.push_back(*chosen);  // chosen by path: a candidate, never "discovered"
    }
    ClaudeCodeInstallation installation {chosen->binary.path, chosen->binary.version, {}, chosen->signIn, {}, chosen->isDesktopManaged};
    installation.capabilities = ClaudeCodeCapabilityCache::shared().capabilitiesBlocking(installation.path, searchPaths);
    auto resolved = probeAliases(installation.path, searchPaths, runtimeDir, limits);
    installation.models = std::move(resolved.models);
    if (installation.signIn == ClaudeCodeSignIn::unknown) {
        installation.signIn = fromKeySource(resolved.apiKeySource);
    }
    qCInfo(claudeProbeLog).noquote() << logging::Line("claude_code_probe")
                                            .field("path", installation.path)
                                            .field("version", installation.version)
                                            .field("models", installation.models.size());
    return {{ClaudeCodeProbeOutcome::Kind::identified, {}, std::move(installation)}, std::move(found), std::move(candidates)};
}

QCoro::Task<ClaudeCodeProbeResult> run(std::string selected, std::vector<std::string> searchPaths, fs::path runtimeDir, Limits limits)
{
    return onOwnThread([selected = std::move(selected), searchPaths = std::move(searchPaths), runtimeDir = std::move(runtimeDir), limits] {
        return runBlocking(selected, searchPaths, runtimeDir, limits);
    });
}

}  // namespace ClaudeCodeProbe
