#include "MainWindow/Home/HomeTips.h"
#include "Settings/Store/SettingsFile.h"
#include "Settings/Store/SettingsRecords.h"

#include <gtest/gtest.h>

namespace {

using Signals = HomeTipPolicy::Signals;

Signals everythingUsed(int meetings)
{
    Signals s;
    s.meetingCount = meetings;
    s.namedSpeakerCount = 2;
    s.terminologyCount = 4;
    s.ignoredAppCount = 1;
    s.usedSearchPalette = true;
    s.usedManualRecording = true;
    s.speakerRecognitionEnabled = true;
    s.workspaceCount = 1;
    s.usedWorkspaceMenu = true;
    return s;
}

TEST(HomeTipPolicy, FirstEligibleTipInCatalogueOrder)
{
    struct Case {
        const char* name;
        Signals signals;
        std::optional<HomeTipID> tip;
    };
    auto fresh = Signals {};
    auto twoWorkspaces = Signals {};
    twoWorkspaces.workspaceCount = 2;
    auto oneMeeting = Signals {};
    oneMeeting.meetingCount = 1;
    oneMeeting.speakerRecognitionEnabled = true;
    auto oneMeetingNoRecognition = oneMeeting;
    oneMeetingNoRecognition.speakerRecognitionEnabled = false;
    auto twoMeetings = everythingUsed(2);
    twoMeetings.usedManualRecording = false;
    twoMeetings.usedSearchPalette = false;  // search needs three meetings
    auto threeMeetingsNoIgnored = everythingUsed(3);
    threeMeetingsNoIgnored.ignoredAppCount = 0;
    auto threeMeetingsSearch = everythingUsed(3);
    threeMeetingsSearch.usedSearchPalette = false;
    threeMeetingsSearch.usedManualRecording = false;
    auto skippedSearch = threeMeetingsSearch;
    skippedSearch.skipped = {"search", "notATip"};
    auto disabled = oneMeeting;
    disabled.tipsEnabled = false;
    disabled.workspaceCount = 5;

    const Case cases[] = {
        {"tips off", disabled, std::nullopt},
        {"no meetings, one workspace", fresh, std::nullopt},
        {"no meetings, two workspaces", twoWorkspaces, HomeTipID::workspaces},
        {"one meeting, nobody named", oneMeeting, HomeTipID::speakers},
        {"recognition off, no terms", oneMeetingNoRecognition, HomeTipID::dictionary},
        {"two meetings, no manual recording", twoMeetings, HomeTipID::recordApp},
        {"three meetings, no ignored app", threeMeetingsNoIgnored, HomeTipID::ignoreApp},
        {"three meetings, palette never opened", threeMeetingsSearch, HomeTipID::search},
        {"skipped tip is passed over", skippedSearch, HomeTipID::recordApp},
        {"everything used", everythingUsed(5), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tip = HomeTipPolicy::tip(c.signals);
        EXPECT_EQ(tip ? std::optional(tip->id) : std::nullopt, c.tip);
    }
}

TEST(HomeTipCatalog, TextsAndButtons)
{
    struct Case {
        HomeTipID id;
        const char* title;
        const char* body;
        std::optional<HomeTip::Action> action;
    };
    using A = HomeTip::Action;
    const Case cases[] = {
        {HomeTipID::speakers, "Name a person once",
         "Name someone in People once and they are labeled automatically in every later meeting.",
         A {"Open People", HomeTipAction::openPeople}},
        {HomeTipID::dictionary, "Teach it your vocabulary",
         "Add a name or term to Dictionary once and every future transcript gets it right.",
         A {"Open Dictionary", HomeTipAction::openDictionary}},
        {HomeTipID::search, "Search everything you said",
         "Press Ctrl+K in any window to search across all transcripts and summaries.", A {"Try it", HomeTipAction::openSearch}},
        {HomeTipID::recordApp, "Record something that isn't a call",
         "Record App (Ctrl+R) captures any app's audio: a webinar, a video, a voice message.",
         A {"Pick an app", HomeTipAction::recordApp}},
        {HomeTipID::ignoreApp, "An app you never want recorded?",
         "Stop & Ignore, on the recording toolbar, ends the recording and keeps that app off call detection.", std::nullopt},
        {HomeTipID::workspaces, "Juggling several workspaces?",
         "Switch instantly with Ctrl+Alt+1\u20139, or from the tray icon while a call is starting.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.id));
        const auto tip = HomeTipCatalog::tip(c.id);
        EXPECT_EQ(tip.title, c.title);
        EXPECT_EQ(tip.body, c.body);
        EXPECT_EQ(tip.action, c.action);
        EXPECT_EQ(homeTipID(rawValue(c.id)), c.id);
    }
}

TEST(HomeTipsState, DefaultsSkipOnceAndNonBoolFallback)
{
    // Opened on a path that is never written: an empty domain kept in memory.
    auto store = SettingsFile::open(std::filesystem::path(::testing::TempDir()) / "home-tips-never-written.json");
    auto state = HomeTipsState::read(store);
    EXPECT_EQ(state, HomeTipsState {});
    EXPECT_TRUE(state.isEnabled);

    state.skip("search");
    state.skip("search");
    state.skip("speakers");
    EXPECT_EQ(state.skipped, (std::vector<std::string> {"search", "speakers"}));
    state.usedWorkspaceMenu = true;
    state.persist(store);
    EXPECT_EQ(HomeTipsState::read(store), state);

    // A stored value of another type reads as the default.
    store.set("homeTipsEnabled", std::string("no"));
    EXPECT_TRUE(HomeTipsState::read(store).isEnabled);
}

}  // namespace
