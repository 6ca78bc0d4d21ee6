// The captions state under signal spies with a clock the test moves, the caption line's JSON,
// the card's fade and where the panel goes.
#include "LiveCaptions/LiveCaptionsPlacement.h"
#include "LiveCaptions/LiveCaptionsState.h"
#include "LiveCaptionsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSignalSpy>

using namespace std::chrono_literals;
using livecaptionstest::waitUntil;

namespace {

struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    LiveCaptionsState::Clock clock()
    {
        return [this] { return now; };
    }
};

std::vector<std::string> texts(const LiveCaptionsState& state)
{
    std::vector<std::string> result;
    for (const auto& line : state.recentFinals()) result.push_back(line.text);
    return result;
}

}  // namespace

TEST(LiveCaptionsState, OnlyTheTwoNewestFinalsStayInArrivalOrder)
{
    ManualClock clock;
    LiveCaptionsState state("Me", "Remote", clock.clock());
    state.applyFinalized("one", LiveCaptionChannel::mic, "Me");
    state.applyFinalized("two", LiveCaptionChannel::app, "Remote");
    state.applyFinalized("three", LiveCaptionChannel::app, "Ada");
    EXPECT_EQ(texts(state), (std::vector<std::string>{"two", "three"}));
    state.applyFinalized("four", LiveCaptionChannel::mic, "Me");
    EXPECT_EQ(texts(state), (std::vector<std::string>{"three", "four"}));
    EXPECT_EQ(state.recentFinals().front(), (LiveCaptionLine{LiveCaptionChannel::app, "three", "Ada"}));
}

TEST(LiveCaptionsState, AFinalEmptiesOnlyItsOwnChannelsHypothesis)
{
    ManualClock clock;
    LiveCaptionsState state("Me", "Remote", clock.clock());
    state.applyPartial("mic words", LiveCaptionChannel::mic);
    state.applyPartial("app words", LiveCaptionChannel::app);
    state.applyFinalized("app words done", LiveCaptionChannel::app, "Remote");
    EXPECT_EQ(state.hypothesisApp(), "");
    EXPECT_EQ(state.hypothesisMic(), "mic words");
    // An empty partial empties its channel but still counts as an event.
    clock.now += 1s;
    state.applyPartial("", LiveCaptionChannel::mic);
    EXPECT_EQ(state.hypothesisMic(), "");
    EXPECT_EQ(state.lastEventAt(), clock.now);
    EXPECT_TRUE(state.hasContent());
}

TEST(LiveCaptionsState, EqualWritesNotifyNobody)
{
    ManualClock clock;
    LiveCaptionsState state("Me", "Remote", clock.clock());
    QSignalSpy mic(&state, &LiveCaptionsState::hypothesisMicChanged);
    QSignalSpy app(&state, &LiveCaptionsState::hypothesisAppChanged);
    QSignalSpy finals(&state, &LiveCaptionsState::recentFinalsChanged);
    QSignalSpy lastEvent(&state, &LiveCaptionsState::lastEventAtChanged);
    QSignalSpy backend(&state, &LiveCaptionsState::activeBackendChanged);
    QSignalSpy content(&state, &LiveCaptionsState::hasContentChanged);

    state.clear();  // nothing to clear: nothing an observer can see
    state.setActiveBackend(std::nullopt);
    EXPECT_EQ(mic.count() + app.count() + finals.count() + lastEvent.count() + backend.count() + content.count(), 0);

    state.applyPartial("hello", LiveCaptionChannel::mic);
    state.applyPartial("hello", LiveCaptionChannel::mic);  // same text, same instant
    EXPECT_EQ(mic.count(), 1);
    EXPECT_EQ(lastEvent.count(), 1);
    EXPECT_EQ(content.count(), 1);
    EXPECT_EQ(app.count(), 0);

    state.setActiveBackend("Parakeet EOU \u00b7 EN");
    state.setActiveBackend("Parakeet EOU \u00b7 EN");
    EXPECT_EQ(backend.count(), 1);
    EXPECT_EQ(finals.count(), 0);
}

TEST(LiveCaptionsTitle, TheHeadingIsASentenceNotAnEngineName)
{
    const auto name = [](const std::string& code) { return code == "EN" ? std::string("English") : code; };
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {"Parakeet EOU \u00b7 EN", "Live captions in English"},
        {"Nemotron \u00b7 EN", "Live captions in English"},
        {"Re-transcribe", "Live captions, updated every few seconds"},
        {"Re-transcribe \u00b7 EN", "Live captions in English, updated every few seconds"},
    };
    for (const auto& [backend, title] : cases) {
        SCOPED_TRACE(backend.value_or("none"));
        EXPECT_EQ(liveCaptionsTitle(backend, name), title);
    }
    LiveCaptionsState state("Me", "Remote");
    state.setActiveBackend("Nemotron \u00b7 DE");
    EXPECT_EQ(state.titleText(), QStringLiteral("Live captions in German")) << "the code is named in words";
}

TEST(LiveCaptionsState, ABackendAloneIsNoContentAndSurvivesAClear)
{
    LiveCaptionsState state("Me", "Remote");
    state.setActiveBackend("Re-transcribe");
    EXPECT_FALSE(state.hasContent());
    state.applyFinalized("x", LiveCaptionChannel::mic, "Me");
    state.clear();
    EXPECT_FALSE(state.hasContent());
    EXPECT_EQ(state.activeBackend(), "Re-transcribe");
    EXPECT_FALSE(state.lastEventAt().has_value());
}

TEST(LiveCaptionsState, EventsUnderFiveSecondsApartKeepTheCaptionsAndFiveSecondsOfQuietClearsThem)
{
    ManualClock clock;
    // The wake-up comes quickly here; whether it clears is still decided by the clock.
    LiveCaptionsState state("Me", "Remote", clock.clock(), 5ms);
    QSignalSpy cleared(&state, &LiveCaptionsState::hasContentChanged);
    state.applyPartial("one", LiveCaptionChannel::app);
    for (int i = 0; i < 3; ++i) {
        clock.now += 4900ms;
        ASSERT_TRUE(waitUntil([&] { return !state.autoClearPending(); }));
        EXPECT_TRUE(state.hasContent()) << "cleared after event " << i;
        state.applyFinalized("line " + std::to_string(i), LiveCaptionChannel::app, "Remote");
    }
    clock.now += 5000ms;
    ASSERT_TRUE(waitUntil([&] { return !state.hasContent(); }));
    EXPECT_FALSE(state.lastEventAt().has_value());
    EXPECT_EQ(cleared.count(), 2);  // on, then off once
}

TEST(LiveCaptionsState, TheRealWaitIsFiveSeconds)
{
    EXPECT_EQ(LiveCaptionsState::autoClearDelay, 5000ms);
    LiveCaptionsState state("Me", "Remote");
    state.applyPartial("x", LiveCaptionChannel::mic);
    EXPECT_TRUE(state.autoClearPending());
}

TEST(LiveCaptionLine, EncodesItsThreeKeysInOrderAndNeedsAllOfThem)
{
    const LiveCaptionLine line{LiveCaptionChannel::app, "Hello there", "Remote"};
    EXPECT_EQ(line.toJson().dump(), R"({"channel":"app","text":"Hello there","speaker":"Remote"})");
    EXPECT_EQ(LiveCaptionLine::fromJson(nlohmann::json::parse(line.toJson().dump())), line);

    const struct {
        const char* json;
        bool reads;
    } cases[] = {
        {R"({"speaker":"Me","text":"hi","channel":"mic"})", true},
        {R"({"channel":"mic","text":"hi"})", false},
        {R"({"channel":"mic","speaker":"Me"})", false},
        {R"({"text":"hi","speaker":"Me"})", false},
        {R"({"channel":"phone","text":"hi","speaker":"Me"})", false},
        {R"({"channel":"mic","text":3,"speaker":"Me"})", false},
        {R"(["mic","hi","Me"])", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LiveCaptionLine::fromJson(nlohmann::json::parse(c.json)).has_value(), c.reads) << c.json;
    }
    EXPECT_NE((LiveCaptionLine{LiveCaptionChannel::mic, "a", "Me"}), (LiveCaptionLine{LiveCaptionChannel::app, "a", "Me"}));
}

TEST(LiveCaptionFade, WholeForTwoSecondsThenLinearToNothingAtFour)
{
    const std::pair<double, double> cases[] = {{0, 1}, {1, 1}, {1.999, 1}, {2, 1}, {3, 0.5}, {3.5, 0.25}, {4, 0}, {4.9, 0}, {60, 0}};
    for (const auto& [elapsed, opacity] : cases) EXPECT_DOUBLE_EQ(liveCaptionFade(elapsed), opacity) << elapsed;
}

TEST(LiveCaptionsPlacement, SavedPointsCountOnlyWhileAScreenShowsThem)
{
    const QRect laptop(0, 25, 1440, 875);
    const QRect external(1440, 0, 1920, 1080);
    using Stored = std::optional<std::map<std::string, std::string>>;
    const struct {
        const char* name;
        Stored stored;
        std::vector<QRect> areas;
        std::optional<QRect> primary;
        QPoint expected;
    } cases[] = {
        {"nothing saved", std::nullopt, {laptop}, laptop, {360, 640}},
        {"saved on the laptop", Stored(std::map<std::string, std::string>{{"x", "100"}, {"y", "300"}}), {laptop}, laptop, {100, 300}},
        {"saved on the external screen", Stored(std::map<std::string, std::string>{{"x", "2000"}, {"y", "500"}}), {laptop, external}, laptop, {2000, 500}},
        {"its screen unplugged", Stored(std::map<std::string, std::string>{{"x", "2000"}, {"y", "500"}}), {laptop}, laptop, {360, 640}},
        {"missing y", Stored(std::map<std::string, std::string>{{"x", "100"}}), {laptop}, laptop, {360, 640}},
        {"a text value", Stored(std::map<std::string, std::string>{{"x", "left"}, {"y", "300"}}), {laptop}, laptop, {360, 640}},
        {"fractions round", Stored(std::map<std::string, std::string>{{"x", "100.6"}, {"y", "300.2"}}), {laptop}, laptop, {101, 300}},
        {"no screen at all", std::nullopt, {}, std::nullopt, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(LiveCaptionsPlacement::place(c.stored, c.areas, c.primary), c.expected) << c.name;
    EXPECT_EQ(LiveCaptionsPlacement::encode({360, 640}), (std::map<std::string, std::string>{{"x", "360"}, {"y", "640"}}));
}
