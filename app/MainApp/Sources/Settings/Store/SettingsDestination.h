#pragma once

#include <optional>
#include <string_view>

// The tabs of the Settings window. The raw value is what the settings store keeps as the tab
// shown last and what travels in "showSettings".
enum class SettingsTab { general, callDetection, audio, transcription, diarization, protocolTab, ask, assistants, storage, advanced };

// The settings a request can ring; each lives on one home tab.
enum class SettingsAnchor {
    processingDepth,
    batteryRule,
    transferCode,
    updates,
    speakerRecognition,
    summaryProvider,
    summaryModel,
    askChatProvider,
    askStatus,
    diarizeMicTrack,
    permissions,
    keepRecordings,
    recordingsDestination,
};

std::string_view rawValue(SettingsTab tab) noexcept;
std::string_view rawValue(SettingsAnchor anchor) noexcept;
// Exact matches only, letter case included.
std::optional<SettingsTab> settingsTab(std::string_view raw) noexcept;
std::optional<SettingsAnchor> settingsAnchor(std::string_view raw) noexcept;
SettingsTab homeTab(SettingsAnchor anchor) noexcept;

// A tab, and optionally the setting on it to ring. Built in code, the tab need not be the
// anchor's home tab; parsed from text, it always is.
struct SettingsDestination {
    SettingsTab tab = SettingsTab::general;
    std::optional<SettingsAnchor> anchor {};

    // An anchor that names a setting wins and brings its home tab; else a tab that names one;
    // else nothing. An unknown anchor falls through to the tab.
    static std::optional<SettingsDestination> parse(std::optional<std::string_view> tab,
                                                    std::optional<std::string_view> anchor) noexcept;

    friend bool operator==(const SettingsDestination&, const SettingsDestination&) = default;
};
