#include "Assistants/AssistantConnectionService.h"

#include "Assistants/ClaudeDesktopExtension.h"
#include "Protocol/CLI/AssistantBinaryDiscovery.h"
#include "Protocol/CLI/ClaudeCodeProbe.h"
#include "Protocol/CLI/CodexProbe.h"
#include "Protocol/CLI/OwnThread.h"
#include "Support/Logging.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TALLYHOLLOW_LOG(connectionLog, "AssistantConnection")

std::string_view applicationID(AssistantFamily family)
{
    return family == AssistantFamily::codex ? AssistantAppLocator::codexID : AssistantAppLocator::claudeDesktopID;
}

}  // namespace

LiveAssistantConnectionService::LiveAssistantConnectionService(Paths paths)
    : m_paths(std::move(paths))
    , m_locator(m_paths.home, m_paths.environment)
{
}

std::vector<std::string> LiveAssistantConnectionService::searchPaths() const
{
    return AssistantBinaryDiscovery::searchDirectories(m_paths.home, AssistantBinaryDiscovery::installedNodeVersions(m_paths.home));
}

// The command-line tools' empty working folder, shared with the summary back ends; none
// (the application's own folder) when it cannot be made.
std::optional<fs::path> LiveAssistantConnectionService::workingDirectory() const
{
    const fs::path folder = m_paths.runtimeDir / "claude-workdir";
    std::error_code error;
    fs::create_directories(folder, error);
    return error ? std::nullopt : std::optional(folder);
}

std::vector<std::string> LiveAssistantConnectionService::desktopClaudeExecutables() const
{
    return ClaudeCodeProbe::desktopExecutables(m_paths.home, m_paths.environment);
}

std::vector<AssistantPresence> LiveAssistantConnectionService::presentFamilies() const
{
    const auto folders = searchPaths();
    const auto onSearchPath = [&](const std::string& name) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) { return isExecutableFile(folder + "/" + name); });
    };
    const auto appOf = [&](AssistantFamily family) -> std::optional<std::string> {
        const auto entry = m_locator.appPath(applicationID(family));
        return entry ? std::optional(entry->string()) : std::nullopt;
    };
    std::vector<AssistantPresence> present;
    const auto claudeApp = appOf(AssistantFamily::claude);
    if (claudeApp || onSearchPath("claude") || !desktopClaudeExecutables().empty()) {
        present.push_back({AssistantFamily::claude, claudeApp});
    }
    const auto codexApp = appOf(AssistantFamily::codex);
    const auto codexInside = [&] {
        const auto program = codexApp ? m_locator.program(*codexApp) : std::nullopt;
        return program && isExecutableFile((program->parent_path() / codexInsideApp).string());
    };
    if (onSearchPath("codex") || codexInside()) {
        present.push_back({AssistantFamily::codex, codexApp});
    }
    return present;
}

std::optional<std::string> LiveAssistantConnectionService::claudeCode() const
{
    const auto folders = searchPaths();
    if (const auto best = AssistantBinaryDiscovery::newest(
            AssistantBinaryDiscovery::scanBlocking(folders, "claude", claudeIdentifyTimeout, ClaudeBinaryValidator::parseVersion))) {
        return best->path;
    }
    std::vector<AssistantBinaryDiscovery::Discovered> identified;
    for (const auto& path : desktopClaudeExecutables()) {
        if (auto binary = ClaudeBinaryValidator::identifyBlocking(path, claudeIdentifyTimeout, folders)) {
            identified.push_back(std::move(*binary));
        }
    }
    const auto best = AssistantBinaryDiscovery::newest(identified);
    return best ? std::optional(best->path) : std::nullopt;
}

std::optional<std::string> LiveAssistantConnectionService::codex(const std::optional<std::string>& appPath) const
{
    const auto folders = searchPaths();
    if (const auto program = appPath ? m_locator.program(*appPath) : std::nullopt) {
        const std::string inside = (program->parent_path() / codexInsideApp).string();
        const auto result = CLIProbeRunner::runOutput(
            {inside, {"--version"}, AssistantCLIEnvironment::build(AppPaths::processEnvironment(), folders), std::nullopt, codexIdentifyTimeout});
        if (result && result->status == 0 && CodexProbe::parseVersion(result->stdoutText)) {
            return inside;
        }
    }
    const auto best = AssistantBinaryDiscovery::newest(
        AssistantBinaryDiscovery::scanBlocking(folders, "codex", codexIdentifyTimeout, CodexProbe::parseVersion));
    return best ? std::optional(best->path) : std::nullopt;
}

std::optional<AssistantInstall> LiveAssistantConnectionService::resolveBlocking(const AssistantPresence& presence) const
{
    HostExecutables executables;
    if (presence.family == AssistantFamily::claude) {
        if (presence.appPath) {
            executables[AssistantHost::claudeDesktop] = *presence.appPath;
        }
        if (auto path = claudeCode()) {
            executables[AssistantHost::claudeCode] = *path;
        }
    } else if (auto path = codex(presence.appPath)) {
        executables[AssistantHost::codex] = *path;
    }
    if (executables.empty()) {
        return std::nullopt;
    }
    return AssistantInstall {presence.family, presence.appPath, std::move(executables)};
}

std::expected<std::optional<std::string>, LiveAssistantConnectionService::TooLarge>
LiveAssistantConnectionService::read(const fs::path& path, std::uintmax_t limit)
{
    std::error_code error;
    const auto status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return std::nullopt;
    }
    const auto size = error || !fs::is_regular_file(status) ? limit + 1 : fs::file_size(path, error);
    if (error || size > limit) {
        return std::unexpected(TooLarge {});
    }
    std::ifstream file(path, std::ios::binary);
    std::string bytes(size, '\0');
    if (!file.read(bytes.data(), std::streamsize(size))) {
        return std::unexpected(TooLarge {});
    }
    return bytes;
}

HostEntries LiveAssistantConnectionService::entriesBlocking(const AssistantInstall& install, const std::string& bridgePath) const
{
    HostEntries entries;
    for (const auto& [host, executable] : install.executables) {
        switch (host) {
        case AssistantHost::claudeDesktop: {
            const auto installations = read(m_locator.claudeInstallationsFile(), claudeDesktopFileLimit);
            const auto settings = read(m_locator.claudeExtensionSettingsFile(), claudeDesktopFileLimit);
            entries[host] = installations && settings ? ClaudeDesktopExtension::entry(*installations, *settings, bridgePath)
                                                      : HostEntry::of(HostEntry::Kind::unreadable);
            break;
        }
        case AssistantHost::claudeCode: {
            const auto config = read(fs::path(m_paths.home) / ".claude.json", claudeCodeConfigLimit);
            entries[host] = config ? AssistantRegistration::claudeCodeEntry(*config, bridgePath) : HostEntry::of(HostEntry::Kind::unreadable);
            break;
        }
        case AssistantHost::codex: {
            const auto result = CLIProbeRunner::runOutput(
                {executable, {"mcp", "get", AssistantRegistration::serverName, "--json"},
                 AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths()), workingDirectory(), codexEntryTimeout});
            entries[host] = result ? AssistantRegistration::codexEntry(result->status, result->stdoutText, result->stderrText, bridgePath)
                                   : HostEntry::of(HostEntry::Kind::unreadable);
            break;
        }
        }
    }
    return entries;
}

bool LiveAssistantConnectionService::openExtension(const AssistantStep& step) const
{
    const fs::path staging = m_paths.runtimeDir / "claude-extension";
    const fs::path archive = m_paths.runtimeDir / "Tallyhollow.mcpb";
    const std::string bridgePath = step.arguments.empty() ? std::string() : step.arguments.back();
    if (const auto staged = ClaudeDesktopExtension::stage(staging, bridgePath, m_paths.version.empty() ? "1.0.0" : m_paths.version);
        !staged) {
        qCCritical(connectionLog).noquote() << logging::Line("assistant_connect").field("host", "claudeDesktop").field("failed", staged.error().message());
        return false;
    }
    if (!ClaudeDesktopExtension::archive(staging, archive)) {
        return false;
    }
    if (!m_locator.open(step.executable, archive.string())) {
        qCCritical(connectionLog).noquote() << logging::Line("assistant_connect")
                                                   .field("host", "claudeDesktop")
                                                   .field("failed", "Claude Desktop could not be started");
        return false;
    }
    qCInfo(connectionLog).noquote() << logging::Line("assistant_connect").field("host", "claudeDesktop").field("verb", "install").note("opened");
    return true;
}

bool LiveAssistantConnectionService::runBlocking(const AssistantStep& step) const
{
    if (step.host == AssistantHost::claudeDesktop) {
        return openExtension(step);
    }
    const auto result = CLIProbeRunner::runOutput({step.executable, step.arguments,
                                                   AssistantCLIEnvironment::build(AppPaths::processEnvironment(), searchPaths()),
                                                   workingDirectory(), stepTimeout});
    qCInfo(connectionLog).noquote() << logging::Line("assistant_connect")
                                           .field("host", step.host == AssistantHost::codex ? "codex" : "claudeCode")
                                           .field("verb", step.arguments.size() >= 2 ? step.arguments[1] : std::string())
                                           .field("status", result ? result->status : -1);
    return result && result->status == 0;
}

bool LiveAssistantConnectionService::launchedBefore(std::chrono::system_clock::time_point moment, AssistantFamily family) const
{
    const auto entry = m_locator.appPath(applicationID(family));
    return entry && m_locator.launchedBefore(*entry, moment);
}

void LiveAssistantConnectionService::openApp(AssistantFamily family) const
{
    if (const auto entry = m_locator.appPath(applicationID(family))) {
        (void)m_locator.open(*entry, std::string());
    }
}

QCoro::Task<std::optional<AssistantInstall>> LiveAssistantConnectionService::resolve(AssistantPresence presence) const
{
    return onOwnThread([self = *this, presence = std::move(presence)] { return self.resolveBlocking(presence); });
}

QCoro::Task<HostEntries> LiveAssistantConnectionService::entries(AssistantInstall install, std::string bridgePath) const
{
    return onOwnThread([self = *this, install = std::move(install), bridgePath = std::move(bridgePath)] {
        return self.entriesBlocking(install, bridgePath);
    });
}

QCoro::Task<bool> LiveAssistantConnectionService::run(AssistantStep step) const
{
    return onOwnThread([self = *this, step = std::move(step)] { return self.runBlocking(step); });
}
