#include "MenuBar/MenuBarIconAnimation.h"
#include "MenuBar/MenuBarIconGeometry.h"
#include "MenuBar/MenuBarState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace std::chrono_literals;

namespace {

const MenuBarTime stateEpoch = MenuBarTime {} + 1000h;

MenuBarInputs recordingStateInputs()
{
    MenuBarInputs in;
    in.watchLoopActive = true;
    in.watchLoopState = WatchLoopPhase::recording;
    in.now = stateEpoch;
    return in;
}

struct RuleCase {
    const char* name;
    std::function<void(MenuBarInputs&)> set;
    MenuBarState expected;
};

TEST(MenuBarStateRule, FirstMatchingRuleWins)
{
    const std::vector<RuleCase> cases {
        {"nothing going on", [](MenuBarInputs&) {}, MenuBarState::off},
        {"watching", [](MenuBarInputs& in) { in.watchLoopActive = true; in.watchLoopState = WatchLoopPhase::watching; }, MenuBarState::armed},
        {"locked vault outranks a failing recording",
         [](MenuBarInputs& in) { in = recordingStateInputs(); in.vaultLocked = true; in.appSaveFailed = true; }, MenuBarState::blocked},
        {"permission problem", [](MenuBarInputs& in) { in = recordingStateInputs(); in.permissionProblem = true; }, MenuBarState::blocked},
        {"whole recording silent", [](MenuBarInputs& in) { in = recordingStateInputs(); in.bothChannelsSilent = true; }, MenuBarState::blocked},
        {"save failure outranks silence",
         [](MenuBarInputs& in) { in = recordingStateInputs(); in.micSaveFailed = true; in.micSilent = true; }, MenuBarState::saveFailure},
        {"mic silence outranks app silence",
         [](MenuBarInputs& in) { in = recordingStateInputs(); in.micSilent = true; in.appSilent = true; }, MenuBarState::silentMic},
        {"app silent", [](MenuBarInputs& in) { in = recordingStateInputs(); in.appSilent = true; }, MenuBarState::silentApp},
        {"record only while recording", [](MenuBarInputs& in) { in = recordingStateInputs(); in.recordOnly = true; }, MenuBarState::recordOnly},
        {"recording hides the queue",
         [](MenuBarInputs& in) { in = recordingStateInputs(); in.activeJobState = JobState::error; in.pendingSpeakerNaming = true; }, MenuBarState::recording},
        {"record only without a recording follows the queue",
         [](MenuBarInputs& in) { in.recordOnly = true; in.activeJobState = JobState::transcribing; }, MenuBarState::working},
        {"recording phase without an active loop is not a recording",
         [](MenuBarInputs& in) { in.watchLoopState = WatchLoopPhase::recording; }, MenuBarState::off},
        {"naming outranks a failed job",
         [](MenuBarInputs& in) { in.pendingSpeakerNaming = true; in.activeJobState = JobState::error; }, MenuBarState::attention},
        {"naming state of the active job", [](MenuBarInputs& in) { in.activeJobState = JobState::speakerNamingPending; }, MenuBarState::attention},
        {"watch loop error while active",
         [](MenuBarInputs& in) { in.watchLoopActive = true; in.watchLoopState = WatchLoopPhase::error; }, MenuBarState::error},
        {"failed recording while watching",
         [](MenuBarInputs& in) { in.watchLoopActive = true; in.watchLoopState = WatchLoopPhase::watching; in.recordingFailed = true; },
         MenuBarState::error},
        {"naming outranks a failed recording",
         [](MenuBarInputs& in) { in.recordingFailed = true; in.pendingSpeakerNaming = true; }, MenuBarState::attention},
        {"a permission problem outranks a failed recording",
         [](MenuBarInputs& in) { in.recordingFailed = true; in.permissionProblem = true; }, MenuBarState::blocked},
        {"failed job outranks a fresh completion",
         [](MenuBarInputs& in) { in.activeJobState = JobState::error; in.lastCompletedAt = in.now; }, MenuBarState::error},
        {"completion 1.49 s ago", [](MenuBarInputs& in) { in.lastCompletedAt = in.now - 1490ms; }, MenuBarState::done},
        {"completion exactly 1.5 s ago", [](MenuBarInputs& in) { in.lastCompletedAt = in.now - 1500ms; }, MenuBarState::off},
        {"completion in the future", [](MenuBarInputs& in) { in.lastCompletedAt = in.now + 10s; }, MenuBarState::done},
        {"held queue with a waiting job, watching",
         [](MenuBarInputs& in) { in.watchLoopActive = true; in.watchLoopState = WatchLoopPhase::watching; in.activeJobState = JobState::waiting; in.queueHeld = true; },
         MenuBarState::armed},
        {"held queue with a waiting job", [](MenuBarInputs& in) { in.activeJobState = JobState::waiting; in.queueHeld = true; }, MenuBarState::off},
        {"waiting job", [](MenuBarInputs& in) { in.activeJobState = JobState::waiting; }, MenuBarState::working},
        {"diarizing job", [](MenuBarInputs& in) { in.activeJobState = JobState::diarizing; }, MenuBarState::working},
        {"summary job", [](MenuBarInputs& in) { in.activeJobState = JobState::generatingProtocol; }, MenuBarState::working},
    };
    for (const RuleCase& c : cases) {
        MenuBarInputs in;
        in.now = stateEpoch;
        c.set(in);
        EXPECT_EQ(MenuBarStateRule::compute(in), c.expected) << c.name;
    }
}

TEST(MenuBarState, RawValuesRoundTripAndRefuseOthers)
{
    for (const MenuBarState state : allMenuBarStates) {
        EXPECT_EQ(menuBarStateFromRawValue(toString(state)), state);
        EXPECT_TRUE(accessibilityDescription(state).starts_with("Tallyhollow, "));
    }
    EXPECT_EQ(toString(MenuBarState::saveFailure), "saveFailure");
    EXPECT_EQ(menuBarStateFromRawValue("Recording"), std::nullopt);
    EXPECT_EQ(menuBarStateFromRawValue(""), std::nullopt);
    EXPECT_EQ(accessibilityDescription(MenuBarState::saveFailure), "Tallyhollow, recording audio is not saving");
}

TEST(MenuBarIcon, NextFrameLoopsHoldsOrStays)
{
    struct Case { MenuBarState state; int frame; int next; };
    const Case cases[] {
        {MenuBarState::recording, 11, 0}, {MenuBarState::recording, 4, 5}, {MenuBarState::silentApp, 11, 0},
        {MenuBarState::working, 15, 0},   {MenuBarState::working, 11, 12}, {MenuBarState::attention, 11, 0},
        {MenuBarState::done, 6, 7},       {MenuBarState::done, 7, 7},      {MenuBarState::armed, 0, 0},
        {MenuBarState::armed, 5, 0},      {MenuBarState::blocked, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuBarIcon::nextFrame(c.frame, c.state), c.next) << c.state << " " << c.frame;
    }
}

TEST(MarkGlyph, MeterAmplitudeFollowsTheClampedLevel)
{
    EXPECT_DOUBLE_EQ(MarkGlyph::meter(0, 12, 1)[0], 0.875);
    EXPECT_EQ(MarkGlyph::meter(5, 12, 0), MarkGlyph::meter(5, 12, -1));
    EXPECT_EQ(MarkGlyph::meter(5, 12, 1), MarkGlyph::meter(5, 12, 3));
    for (int frame = 0; frame < 12; ++frame) {
        for (const double m : MarkGlyph::meter(frame, 12, 0)) {
            EXPECT_GE(m, 0.6 - 1e-12);
            EXPECT_LE(m, 0.765 + 1e-12);
        }
    }
    // One loop is one sine period: frame 12 repeats frame 0.
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(MarkGlyph::meter(12, 12, 0.5)[i], MarkGlyph::meter(0, 12, 0.5)[i], 1e-12);
    }
    EXPECT_NEAR(MarkGlyph::settled(), 3.5374, 1e-4);
}

IconRoundedRect rectAt(const std::vector<IconShape>& shapes, std::size_t i)
{
    return std::get<IconRoundedRect>(shapes.at(i));
}

TEST(MarkGlyph, BarsStretchShortValuesToTheMinimum)
{
    const auto rest = MenuBarIcon::scaledBars(BarValues {1, 1, 1, 1, 1});
    ASSERT_EQ(rest.size(), 5u);
    EXPECT_DOUBLE_EQ(rectAt(rest, 1).bottom, 4.78125);
    EXPECT_DOUBLE_EQ(rectAt(rest, 1).bottom + rectAt(rest, 1).height, 15.75);
    EXPECT_DOUBLE_EQ(rectAt(rest, 3).left, 11.5);

    const auto small = MenuBarIcon::bars(BarValues {1, 1, 1, 1, 1}, BarValues {1, 1, 1, 1, 1});
    EXPECT_NEAR(rectAt(small, 0).height, 3.74, 1e-12);
    EXPECT_NEAR(rectAt(small, 0).bottom, 9 - 1.87, 1e-12);

    const auto empty = MenuBarIcon::bars(BarValues {}, BarValues {});
    EXPECT_DOUBLE_EQ(rectAt(empty, 2).height, 0.0);  // nothing to stretch: invisible

    EXPECT_EQ(MenuBarIcon::scaledBars(BarValues {1, 1, 1, 1, 1}, {3, 4}).size(), 3u);
}

TEST(MenuBarIcon, DrawingsPerState)
{
    // Off: one flat line.
    EXPECT_EQ(MenuBarIcon::drawing(MenuBarState::off, 0, 0),
              (std::vector<IconShape> {IconRoundedRect {0.7, 7.9, 16.6, 2.2, 1.1}}));
    // Record-only: four meter bars and a dot where bar 4 was.
    const auto recordOnly = MenuBarIcon::drawing(MenuBarState::recordOnly, 0, 1);
    ASSERT_EQ(recordOnly.size(), 5u);
    const auto dotShape = std::get<IconCircle>(recordOnly.back());
    EXPECT_NEAR(dotShape.left, 14.495, 1e-9);
    EXPECT_NEAR(dotShape.bottom, 7.295, 1e-9);
    // Silent microphone: upper halves flat (stretched to the minimum), lower halves live.
    const auto silentMic = MenuBarIcon::drawing(MenuBarState::silentMic, 0, 1);
    const double liveDepth = MarkGlyph::down[2] * MarkGlyph::meter(0, 12, 1)[2] * 0.55 + 4;
    EXPECT_NEAR(rectAt(silentMic, 2).bottom, 9 - liveDepth, 1e-9);
    EXPECT_NEAR(rectAt(silentMic, 2).bottom + rectAt(silentMic, 2).height, 9.45, 1e-9);
    // Error: four bars, the exclamation bar and its dot.
    const auto error = MenuBarIcon::drawing(MenuBarState::error, 0, 0);
    ASSERT_EQ(error.size(), 6u);
    EXPECT_EQ(rectAt(error, 4), (IconRoundedRect {15.1, 8.4, 2.2, 6.6, 1.1}));
    // Save failure and blocked end with a cleared stroke.
    const auto blocked = MenuBarIcon::drawing(MenuBarState::blocked, 0, 0);
    EXPECT_EQ(std::get<IconOverlay>(blocked.back()), (IconOverlay {{{2.6, 3.4}, {15.4, 14.6}}, 2.2, 1.5}));
    const auto saveFailure = MenuBarIcon::drawing(MenuBarState::saveFailure, 0, 0);
    EXPECT_EQ(std::get<IconOverlay>(saveFailure.back()).points.back(), (IconPoint {9.2, 9.2}));
}

TEST(MenuBarIcon, WorkingLevelsTheBarsThenReturnsToRest)
{
    const auto atRest = MenuBarIcon::scaledBars(BarValues {1, 1, 1, 1, 1});
    EXPECT_EQ(MenuBarIcon::drawing(MenuBarState::working, 0, 0), atRest);
    const auto levelled = MenuBarIcon::drawing(MenuBarState::working, 11, 0);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(rectAt(levelled, i).height, 2 * MarkGlyph::settled(), 1e-9) << i;
        EXPECT_NEAR(rectAt(levelled, i).bottom, 9 - MarkGlyph::settled(), 1e-9) << i;
    }
    // The wave runs left to right: halfway through, bar 0 has moved further than bar 4.
    const auto mid = MenuBarIcon::drawing(MenuBarState::working, 4, 0);
    EXPECT_NEAR(rectAt(mid, 0).height, 2 * MarkGlyph::settled(), 1e-9);
    EXPECT_DOUBLE_EQ(rectAt(mid, 4).height, rectAt(atRest, 4).height);
    EXPECT_EQ(MenuBarIcon::drawing(MenuBarState::working, 15, 0), atRest);
}

TEST(MenuBarIcon, DoneWritesItsTickOverFiveFrames)
{
    const auto first = MenuBarIcon::drawing(MenuBarState::done, 0, 0);
    EXPECT_EQ(first.size(), 3u);  // the three left bars only
    const auto partial = std::get<IconOverlay>(MenuBarIcon::drawing(MenuBarState::done, 1, 0).back());
    ASSERT_EQ(partial.points.size(), 2u);  // still on the first leg
    EXPECT_EQ(partial.clearance, 1.2);
    for (const int frame : {5, 7}) {
        const auto full = std::get<IconOverlay>(MenuBarIcon::drawing(MenuBarState::done, frame, 0).back());
        ASSERT_EQ(full.points.size(), 3u);
        EXPECT_NEAR(full.points[2].x, 16.4, 1e-9);
        EXPECT_NEAR(full.points[2].y, 12.4, 1e-9);
    }
}

TEST(MenuBarIcon, StillFramesShowTheRepresentativePose)
{
    EXPECT_EQ(MenuBarIcon::stillFrame(MenuBarState::recording), 3);
    EXPECT_EQ(MenuBarIcon::stillFrame(MenuBarState::working), 11);
    EXPECT_EQ(MenuBarIcon::stillFrame(MenuBarState::done), 7);
    EXPECT_EQ(MenuBarIcon::stillFrame(MenuBarState::attention), 0);
    EXPECT_FALSE(MenuBarIcon::animates(MenuBarState::saveFailure));
    EXPECT_TRUE(MenuBarIcon::animates(MenuBarState::done));
}

}  // namespace

namespace {

TEST(MenuBarIconAnimation, StepsRestartsAndHolds)
{
    MenuBarIconAnimation icon;
    icon.setState(MenuBarState::working);
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(icon.advance());
    }
    EXPECT_EQ(icon.shownFrame(), 9);
    icon.setState(MenuBarState::done);
    EXPECT_EQ(icon.shownFrame(), 0);  // no tick yet
    for (int i = 1; i <= 7; ++i) {
        EXPECT_TRUE(icon.advance());
        EXPECT_EQ(icon.shownFrame(), i);
    }
    EXPECT_FALSE(icon.advance());  // holds the finished tick without asking for a new image
    EXPECT_EQ(icon.shownFrame(), 7);

    icon.setState(MenuBarState::attention);
    EXPECT_FALSE(icon.advance());
    EXPECT_TRUE(icon.advance());
    EXPECT_EQ(icon.shownFrame(), 1);  // two timer events per frame

    icon.setState(MenuBarState::armed);
    EXPECT_FALSE(icon.advance());
    EXPECT_EQ(icon.tick(), 0);
    EXPECT_EQ(icon.shownFrame(), 0);
}

TEST(MenuBarIconAnimation, StillFramesWithoutAnimation)
{
    MenuBarIconAnimation icon;
    icon.setAnimates(false);
    icon.setState(MenuBarState::working);
    EXPECT_FALSE(icon.advance());
    EXPECT_EQ(icon.shownFrame(), 11);
    icon.setState(MenuBarState::recording);
    EXPECT_EQ(icon.shownFrame(), 3);
    icon.setState(MenuBarState::done);
    EXPECT_EQ(icon.shownFrame(), 7);
}

}  // namespace

#include "MenuBar/WatchLoopStatus.h"

namespace {

TEST(WatchLoopStatus, FromTheWatchLoop)
{
    EXPECT_EQ(watchLoopStatus(std::nullopt, "t", 7), std::nullopt);
    WatchLoopState loop;
    EXPECT_EQ(watchLoopStatus(loop, "t", 7), std::nullopt);  // idle

    loop.phase = WatchLoopPhase::recording;
    loop.detail = "Recording Chat";
    loop.lastError = "late";
    DetectedMeeting meeting;
    meeting.title = "Weekly sync";
    meeting.candidate.appName = "Chat";
    meeting.candidate.captureTarget = CallCaptureTarget(41, {});
    loop.currentMeeting = meeting;
    auto status = watchLoopStatus(loop, "2026-01-01T00:00:00Z", 7);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->meeting, (TranscriberStatus::MeetingInfo {"Chat", "Weekly sync", 41}));
    EXPECT_EQ(status->state, TranscriberState::recording);
    EXPECT_EQ(status->error, "late");
    EXPECT_EQ(status->pid, std::int64_t {7});
    EXPECT_EQ(status->version, 1);

    // A manual recording names its own application.
    loop.manualRecordingInfo = ManualRecordingInfo {.pid = 99, .appName = "Player", .title = "Lecture"};
    status = watchLoopStatus(loop, "t", 7);
    EXPECT_EQ(status->meeting, (TranscriberStatus::MeetingInfo {"Player", "Lecture", 99}));
}

}  // namespace
