#pragma once

#include "Settings/Store/SettingsValueTypes.h"
#include "Support/Platform/LoginItem.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace GeneralSettingsPresentation {

struct DepthRow {
    ProcessingDepth depth;
    std::string_view title;
    std::string_view subtitle;
    std::string_view a11yID;
};

// Always in this order; any depth can be chosen at any time.
const std::array<DepthRow, 4>& depthRows();

// "Recordings stay on this computer in ~/…/recordings. Nothing is transcribed, labeled or summarized."
std::string recordOnlyBannerDetail(const std::filesystem::path& storeDir, const std::filesystem::path& home);
// The chosen export folder when it resolves, else the default one, shortened against home.
std::string exportFolderDisplay(const std::optional<std::filesystem::path>& custom,
                                const std::filesystem::path& defaultFolder, const std::filesystem::path& home);

}  // namespace GeneralSettingsPresentation

// A launch-at-login change in flight: the switch shows what was asked for until the change
// comes back. Overlapping changes each settle with their own outcome; the last one wins.
class LaunchAtLoginRequest {
public:
    enum class State { settled, turningOn, turningOff };

    State state() const noexcept { return m_state; }
    // The switch's value: the status while settled, else the value asked for.
    bool shownOn(const LaunchAtLoginPresentation& presentation) const;
    // The user flips the switch; the caller starts an apply of `on`.
    void ask(bool on) { m_state = on ? State::turningOn : State::turningOff; }
    // An apply came back: its status and its failure (none on success) are what shows now.
    void finish(const LoginItemOutcome& outcome);

    LoginItemStatus status() const noexcept { return m_status; }
    const std::optional<std::string>& failure() const noexcept { return m_failure; }
    // A status read; the failure line stays.
    void refreshed(LoginItemStatus status) { m_status = status; }

private:
    State m_state = State::settled;
    LoginItemStatus m_status = LoginItemStatus::notRegistered;
    std::optional<std::string> m_failure;
};
