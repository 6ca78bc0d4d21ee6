#include "Settings/Store/SettingsDestination.h"

#include <array>
#include <utility>

namespace {

constexpr std::array tabs {
    std::pair {SettingsTab::general, std::string_view("general")},
    std::pair {SettingsTab::callDetection, std::string_view("callDetection")},
    std::pair {SettingsTab::audio, std::string_view("audio")},
    std::pair {SettingsTab::transcription, std::string_view("transcription")},
    std::pair {SettingsTab::diarization, std::string_view("diarization")},
    std::pair {SettingsTab::protocolTab, std::string_view("protocol")},
    std::pair {SettingsTab::ask, std::string_view("ask")},
    std::pair {SettingsTab::assistants, std::string_view("assistants")},
    std::pair {SettingsTab::storage, std::string_view("storage")},
    std::pair {SettingsTab::advanced, std::string_view("advanced")},
};

struct AnchorRow {
    SettingsAnchor anchor;
    std::string_view raw;
    SettingsTab home;
};

constexpr std::array anchors {
    AnchorRow {SettingsAnchor::processingDepth, "processingDepth", SettingsTab::general},
    AnchorRow {SettingsAnchor::batteryRule, "batteryRule", SettingsTab::general},
    AnchorRow {SettingsAnchor::transferCode, "transferCode", SettingsTab::general},
    AnchorRow {SettingsAnchor::updates, "updates", SettingsTab::general},
    AnchorRow {SettingsAnchor::speakerRecognition, "speakerRecognition", SettingsTab::diarization},
    AnchorRow {SettingsAnchor::summaryProvider, "summaryProvider", SettingsTab::protocolTab},
    AnchorRow {SettingsAnchor::summaryModel, "summaryModel", SettingsTab::protocolTab},
    AnchorRow {SettingsAnchor::askChatProvider, "askChatProvider", SettingsTab::ask},
    AnchorRow {SettingsAnchor::askStatus, "askStatus", SettingsTab::ask},
    AnchorRow {SettingsAnchor::diarizeMicTrack, "diarizeMicTrack", SettingsTab::diarization},
    AnchorRow {SettingsAnchor::permissions, "permissions", SettingsTab::advanced},
    AnchorRow {SettingsAnchor::keepRecordings, "keepRecordings", SettingsTab::storage},
    AnchorRow {SettingsAnchor::recordingsDestination, "recordingsDestination", SettingsTab::storage},
};

const AnchorRow& row(SettingsAnchor anchor) noexcept
{
    return anchors[static_cast<std::size_t>(anchor)];
}

}  // namespace

std::string_view rawValue(SettingsTab tab) noexcept
{
    return tabs[static_cast<std::size_t>(tab)].second;
}

std::string_view rawValue(SettingsAnchor anchor) noexcept
{
    return row(anchor).raw;
}

std::optional<SettingsTab> settingsTab(std::string_view raw) noexcept
{
    for (const auto& [tab, text] : tabs) {
        if (text == raw) {
            return tab;
        }
    }
    return std::nullopt;
}

std::optional<SettingsAnchor> settingsAnchor(std::string_view raw) noexcept
{
    for (const AnchorRow& candidate : anchors) {
        if (candidate.raw == raw) {
            return candidate.anchor;
        }
    }
    return std::nullopt;
}

SettingsTab homeTab(SettingsAnchor anchor) noexcept
{
    return row(anchor).home;
}

std::optional<SettingsDestination> SettingsDestination::parse(std::optional<std::string_view> tab,
                                                              std::optional<std::string_view> anchor) noexcept
{
    if (anchor) {
        if (const auto known = settingsAnchor(*anchor)) {
            return SettingsDestination {homeTab(*known), known};
        }
    }
    if (tab) {
        if (const auto known = settingsTab(*tab)) {
            return SettingsDestination {*known, std::nullopt};
        }
    }
    return std::nullopt;
}
