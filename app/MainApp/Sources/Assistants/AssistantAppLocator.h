#pragma once

#include "Support/AppPaths.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the assistants' desktop apps are on this computer. They are found as XDG desktop
// entries named by their application ids, opened through the entry's Exec line, and their
// running instances are read from /proc.
class AssistantAppLocator {
public:
    static constexpr std::string_view claudeDesktopID = "com.anthropic.claudefordesktop";
    static constexpr std::string_view codexID = "com.openai.codex";

    // `environment` supplies XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME and PATH.
    AssistantAppLocator(std::string home, Environment environment);

    // The desktop entry "<id>.desktop" of the first data folder that has one.
    std::optional<std::filesystem::path> appPath(std::string_view id) const;
    // Claude Desktop's own folder: $XDG_CONFIG_HOME (when absolute) or ~/.config, then "Claude".
    std::filesystem::path claudeConfigDir() const;
    std::filesystem::path claudeInstallationsFile() const;
    std::filesystem::path claudeExtensionSettingsFile() const;

    // The command line that opens `file` with the entry: its Exec line split as the desktop
    // entry rules quote it, file codes replaced by the file (appended when there is none; an
    // empty file opens the app alone).
    static std::optional<std::vector<std::string>> openCommand(const std::string& desktopEntry, const std::string& file);
    // Starts the entry's program with the file, not waiting for it; false when it cannot start.
    bool open(const std::filesystem::path& entry, const std::string& file) const;
    // The program the entry's Exec line starts, found through PATH when it is a bare name.
    std::optional<std::filesystem::path> program(const std::filesystem::path& entry) const;
    // Whether a process running the entry's program was started before `moment`.
    bool launchedBefore(const std::filesystem::path& entry, std::chrono::system_clock::time_point moment) const;

    // Start times of the processes whose executable is `program`.
    static std::vector<std::chrono::system_clock::time_point> startTimes(const std::filesystem::path& program);

private:
    std::string m_home;
    Environment m_environment;
};
