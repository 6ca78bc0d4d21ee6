#include "Settings/Window/SettingsTabs.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<SettingsTabInfo, 10> infos {{
    {SettingsTab::general, "General", "gear", "preferences-system"},
    {SettingsTab::callDetection, "Call Detection", "waveform.badge.magnifyingglass", "call-start"},
    {SettingsTab::audio, "Audio", "mic", "audio-input-microphone"},
    {SettingsTab::transcription, "Transcription", "waveform", "audio-x-generic"},
    {SettingsTab::diarization, "Speakers", "person.2.wave.2", "system-users"},
    {SettingsTab::protocolTab, "Summary", "doc.text", "text-x-generic"},
    {SettingsTab::ask, "Ask", "bubble.left.and.text.bubble.right", "dialog-question"},
    {SettingsTab::assistants, "AI Assistants", "sparkles", "applications-science"},
    {SettingsTab::storage, "Storage", "internaldrive", "drive-harddisk"},
    {SettingsTab::advanced, "Advanced", "wrench.and.screwdriver", "applications-utilities"},
}};

constexpr std::array<SettingsTab, 9> visibleTabs {
    SettingsTab::general,   SettingsTab::callDetection, SettingsTab::audio,
    SettingsTab::transcription, SettingsTab::diarization, SettingsTab::protocolTab,
    SettingsTab::assistants, SettingsTab::storage,     SettingsTab::advanced,
};

}  // namespace

namespace SettingsTabs {

const SettingsTabInfo& info(SettingsTab tab) noexcept
{
    return infos[static_cast<std::size_t>(tab)];
}

std::span<const SettingsTab> visible() noexcept
{
    return visibleTabs;
}

bool isVisible(SettingsTab tab) noexcept
{
    return std::ranges::find(visibleTabs, tab) != visibleTabs.end();
}

SettingsTab restoredSelection(std::string_view stored) noexcept
{
    const auto tab = settingsTab(stored);
    return tab && isVisible(*tab) ? *tab : SettingsTab::general;
}

}  // namespace SettingsTabs
