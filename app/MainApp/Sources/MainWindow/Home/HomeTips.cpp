#include "MainWindow/Home/HomeTips.h"

std::string_view rawValue(HomeTipID id) noexcept
{
    switch (id) {
    case HomeTipID::speakers: return "speakers";
    case HomeTipID::dictionary: return "dictionary";
    case HomeTipID::search: return "search";
    case HomeTipID::recordApp: return "recordApp";
    case HomeTipID::ignoreApp: return "ignoreApp";
    case HomeTipID::workspaces: return "workspaces";
    }
    return {};
}

std::optional<HomeTipID> homeTipID(std::string_view raw) noexcept
{
    for (const auto id : allHomeTipIDs) {
        if (rawValue(id) == raw) return id;
    }
    return std::nullopt;
}

std::string_view toString(HomeTipAction action) noexcept
{
    switch (action) {
    case HomeTipAction::openPeople: return "openPeople";
    case HomeTipAction::openDictionary: return "openDictionary";
    case HomeTipAction::openSearch: return "openSearch";
    case HomeTipAction::recordApp: return "recordApp";
    }
    return {};
}

HomeTip HomeTipCatalog::tip(HomeTipID id)
{
    using A = HomeTip::Action;
    switch (id) {
    case HomeTipID::speakers:
        return {id, "Name a person once",
                "Name someone in People once and they are labeled automatically in every later meeting.",
                A {"Open People", HomeTipAction::openPeople}};
    case HomeTipID::dictionary:
        return {id, "Teach it your vocabulary",
                "Add a name or term to Dictionary once and every future transcript gets it right.",
                A {"Open Dictionary", HomeTipAction::openDictionary}};
    case HomeTipID::search:
        return {id, "Search everything you said",
                "Press Ctrl+K in any window to search across all transcripts and summaries.",
                A {"Try it", HomeTipAction::openSearch}};
    case HomeTipID::recordApp:
        return {id, "Record something that isn't a call",
                "Record App (Ctrl+R) captures any app's audio: a webinar, a video, a voice message.",
                A {"Pick an app", HomeTipAction::recordApp}};
    case HomeTipID::ignoreApp:
        return {id, "An app you never want recorded?",
                "Stop & Ignore, on the recording toolbar, ends the recording and keeps that app off call detection.",
                std::nullopt};
    case HomeTipID::workspaces:
        return {id, "Juggling several workspaces?",
                "Switch instantly with Ctrl+Alt+1\xE2\x80\x93" "9, or from the tray icon while a call is starting.",
                std::nullopt};
    }
    return {};
}

std::optional<HomeTip> HomeTipPolicy::tip(const Signals& s)
{
    if (!s.tipsEnabled) {
        return std::nullopt;
    }
    const auto holds = [&](HomeTipID id) {
        switch (id) {
        case HomeTipID::speakers: return s.speakerRecognitionEnabled && s.meetingCount >= 1 && s.namedSpeakerCount == 0;
        case HomeTipID::dictionary: return s.meetingCount >= 1 && s.terminologyCount == 0;
        case HomeTipID::search: return s.meetingCount >= 3 && !s.usedSearchPalette;
        case HomeTipID::recordApp: return s.meetingCount >= 2 && !s.usedManualRecording;
        case HomeTipID::ignoreApp: return s.meetingCount >= 3 && s.ignoredAppCount == 0;
        case HomeTipID::workspaces: return s.workspaceCount >= 2 && !s.usedWorkspaceMenu;
        }
        return false;
    };
    for (const auto id : allHomeTipIDs) {
        if (s.skipped.contains(std::string(rawValue(id)))) continue;
        if (holds(id)) return HomeTipCatalog::tip(id);
    }
    return std::nullopt;
}
