#pragma once

#include "Assistants/AssistantAppLocator.h"
#include "Assistants/AssistantRegistration.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One assistant family found on this computer, with its desktop app's entry when installed.
struct AssistantPresence {
    AssistantFamily family = AssistantFamily::claude;
    std::optional<std::string> appPath;
    friend bool operator==(const AssistantPresence&, const AssistantPresence&) = default;
};

// Where a present family's hosts live; never without a host.
struct AssistantInstall {
    AssistantFamily family = AssistantFamily::claude;
    std::optional<std::string> appPath;
    HostExecutables executables;  // claudeDesktop: the app's entry; otherwise the tool
    friend bool operator==(const AssistantInstall&, const AssistantInstall&) = default;
};

// The outside world of the companion's registration: which hosts are here, how they register
// the companion, and one registration or removal step. It only reads hosts' files; every
// change goes through the host's own tool or through Claude Desktop, where the user confirms.
class LiveAssistantConnectionService {
public:
    static constexpr std::uintmax_t claudeDesktopFileLimit = 4u << 20;
    static constexpr std::uintmax_t claudeCodeConfigLimit = 64u << 20;
    static constexpr std::chrono::seconds claudeIdentifyTimeout {2};
    static constexpr std::chrono::seconds codexIdentifyTimeout {5};
    static constexpr std::chrono::seconds codexEntryTimeout {15};
    static constexpr std::chrono::seconds stepTimeout {30};
    // The Codex tool inside the Codex app, relative to the folder of the app's program.
    static constexpr const char* codexInsideApp = "resources/codex-cli/bin/codex";

    struct Paths {
        std::string home;
        Environment environment;  // XDG folders, PATH and SHELL of the user
        std::filesystem::path runtimeDir;  // working folder and the extension's staging
        std::string version;  // the application's, for the extension's manifest
    };
    explicit LiveAssistantConnectionService(Paths paths);

    std::vector<AssistantPresence> presentFamilies() const;
    QCoro::Task<std::optional<AssistantInstall>> resolve(AssistantPresence presence) const;
    QCoro::Task<HostEntries> entries(AssistantInstall install, std::string bridgePath) const;
    QCoro::Task<bool> run(AssistantStep step) const;
    // An instance of the family's app has run since before `moment`: it needs a restart.
    bool launchedBefore(std::chrono::system_clock::time_point moment, AssistantFamily family) const;
    void openApp(AssistantFamily family) const;

    // Blocking forms of the three above, for a thread of their own.
    std::optional<AssistantInstall> resolveBlocking(const AssistantPresence& presence) const;
    HostEntries entriesBlocking(const AssistantInstall& install, const std::string& bridgePath) const;
    bool runBlocking(const AssistantStep& step) const;

    // Claude Code copies Claude Desktop keeps in its own folder, sorted.
    std::vector<std::string> desktopClaudeExecutables() const;
    const AssistantAppLocator& locator() const { return m_locator; }

    struct TooLarge {
        friend bool operator==(const TooLarge&, const TooLarge&) = default;
    };
    // None when no file is there; TooLarge past the limit or when it cannot be read.
    static std::expected<std::optional<std::string>, TooLarge> read(const std::filesystem::path& path, std::uintmax_t limit);

private:
    std::vector<std::string> searchPaths() const;
    std::optional<std::filesystem::path> workingDirectory() const;
    std::optional<std::string> claudeCode() const;
    std::optional<std::string> codex(const std::optional<std::string>& appPath) const;
    bool openExtension(const AssistantStep& step) const;

    Paths m_paths;
    AssistantAppLocator m_locator;
};
