#pragma once

#include "Support/AppPaths.h"

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class LoginItemStatus { enabled, notRegistered, requiresApproval, notFound };
std::string_view toString(LoginItemStatus status) noexcept;
std::ostream& operator<<(std::ostream& os, LoginItemStatus status);

struct LoginItemOutcome {
    LoginItemStatus status = LoginItemStatus::notRegistered;
    std::optional<std::string> failure;  // why turning it on or off failed

    friend bool operator==(const LoginItemOutcome&, const LoginItemOutcome&) = default;
};

struct LoginItemError {
    enum class Kind { pathNotRepresentable, writeFailed, removeFailed };
    Kind kind;
    int systemError = 0;

    std::string userMessage() const;
    friend bool operator==(const LoginItemError&, const LoginItemError&) = default;
};

// What the launch-at-login row shows.
struct LaunchAtLoginPresentation {
    bool isOn = false;
    bool isEnabled = true;
    std::optional<std::string> hint;
    bool showsOpenSettingsButton = false;

    friend bool operator==(const LaunchAtLoginPresentation&, const LaunchAtLoginPresentation&) = default;
};

namespace LaunchAtLoginPolicy {
// An installed copy lives under /usr/, /opt/ or ~/.local/; anything else is a development build.
bool isInstalledBuild(const std::filesystem::path& executable, const std::filesystem::path& home);
LaunchAtLoginPresentation presentation(LoginItemStatus status, bool isInstalledBuild);
}  // namespace LaunchAtLoginPolicy

// Desktop Entry "Exec" quoting: one argument in, its quoted form out; and the reverse split.
namespace DesktopEntryExec {
std::optional<std::string> quoteArgument(std::string_view argument);
// The arguments of an Exec value as read from the file (string escapes included); none when malformed.
std::optional<std::vector<std::string>> split(std::string_view value);
}  // namespace DesktopEntryExec

// Launch at login through an XDG autostart entry whose Exec passes "--login-item".
class LoginItemManaging {
public:
    virtual ~LoginItemManaging() = default;
    virtual LoginItemStatus registrationStatus() const = 0;
    virtual std::expected<void, LoginItemError> setEnabled(bool enabled) = 0;

    // Both read and write off the main thread.
    QCoro::Task<LoginItemStatus> currentStatus();
    QCoro::Task<LoginItemOutcome> applying(bool enabled);
};

class MainAppLoginItem : public LoginItemManaging {
public:
    static constexpr std::string_view loginItemArgument = "--login-item";
    static constexpr std::string_view entryName = "com.tallyhollow.Tallyhollow.desktop";

    // `executable` is the absolute path of the running program.
    MainAppLoginItem(const Environment& environment, std::filesystem::path executable);

    // $XDG_CONFIG_HOME/autostart/com.tallyhollow.Tallyhollow.desktop ($HOME/.config without it).
    static std::filesystem::path entryPath(const Environment& environment);
    const std::filesystem::path& entryPath() const noexcept { return m_entry; }

    LoginItemStatus registrationStatus() const override;
    std::expected<void, LoginItemError> setEnabled(bool enabled) override;

    // The entry's text for this executable.
    std::expected<std::string, LoginItemError> entryText() const;

private:
    std::filesystem::path m_entry;
    std::filesystem::path m_executable;
};
