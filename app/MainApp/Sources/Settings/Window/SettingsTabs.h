#pragma once

#include "Settings/Store/SettingsDestination.h"

#include <span>
#include <string_view>

// What the Settings window's sidebar shows of a tab: its title, the symbol the interface uses
// and the desktop theme's icon name drawn in its place (the symbol's SVG stands in when the
// theme has none).
struct SettingsTabInfo {
    SettingsTab tab;
    std::string_view title;
    std::string_view systemImage;
    std::string_view themeIcon;
};

namespace SettingsTabs {

const SettingsTabInfo& info(SettingsTab tab) noexcept;
// Every tab but Ask, in declaration order: the nine the sidebar lists.
std::span<const SettingsTab> visible() noexcept;
bool isVisible(SettingsTab tab) noexcept;
// The tab to show for the stored raw value: the one it names when the window lists it, else General.
SettingsTab restoredSelection(std::string_view stored) noexcept;

}  // namespace SettingsTabs
