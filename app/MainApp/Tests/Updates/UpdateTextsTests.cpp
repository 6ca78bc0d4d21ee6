#include "Support/RelativeAge.h"
#include "Updates/UpdatePresentation.h"
#include "Updates/UpdateState.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using S = UpdateState;
using A = UpdateStatus::Action;

const Clock::time_point now = Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16));

TEST(RelativeAge, WholeUnitsAndTheirBoundaries)
{
    struct Case {
        std::chrono::duration<double> age;
        const char* text;
    };
    const Case cases[] = {
        {59.9s, "just now"}, {60s, "1 minute ago"}, {119s, "1 minute ago"}, {3'599s, "59 minutes ago"},
        {3'600s, "1 hour ago"}, {2h, "2 hours ago"}, {86'399s, "23 hours ago"}, {86'400s, "1 day ago"},
        {12 * 86'400s, "12 days ago"}, {-5s, "just now"},
    };
    for (const Case& c : cases) {
        const auto when = now - std::chrono::duration_cast<Clock::duration>(c.age);
        EXPECT_EQ(relativeDescription(when, now), c.text) << c.age.count();
    }
}

TEST(UpdatePresentation, BannerOfEveryState)
{
    using P = UpdatePresentation;
    struct Case {
        UpdateState state;
        std::optional<P> banner;
    };
    const Case cases[] = {
        {S::available("1.4.0"), P {"Update available", "Download 1.4.0 now", P::Tone::accent, true}},
        {S::downloading("1.4.0", std::nullopt), P {"Downloading", "Downloading the new version", P::Tone::muted, false}},
        {S::downloading(std::nullopt, 0.5), P {"Downloading 50%", "Downloading the new version", P::Tone::muted, false}},
        {S::downloading(std::nullopt, 0.425), P {"Downloading 43%", "Downloading the new version", P::Tone::muted, false}},
        {S::downloading(std::nullopt, 1.0), P {"Downloading 100%", "Downloading the new version", P::Tone::muted, false}},
        {S::downloading(std::nullopt, std::nan("")), P {"Downloading", "Downloading the new version", P::Tone::muted, false}},
        {S::ready("1.4.0"), P {"Restart to Update", "Restart to update to 1.4.0", P::Tone::accent, true}},
        {S::held("1.4.0"), P {"Update after recording", "Updates to 1.4.0 after this recording", P::Tone::muted, false}},
        {S::idle(), std::nullopt}, {S::checking(), std::nullopt}, {S::error(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(P::make(c.state), c.banner) << c.state;
    }
}

TEST(UpdateStatus, RowOfEveryState)
{
    using T = UpdateStatus::Tone;
    struct Case {
        const char* name;
        UpdateState state;
        std::optional<Clock::duration> checkedAgo;
        bool automatic;
        const char* title;
        const char* caption;
        T tone;
        A action;
    };
    const Case cases[] = {
        {"available", S::available("1.4.0"), std::nullopt, true, "1.4.0 available", "You are running 1.3.0", T::neutral, {A::Kind::update, "1.4.0", true}},
        {"downloading, version known", S::downloading("1.4.0", std::nullopt), std::nullopt, true, "1.4.0", "Downloading\u2026", T::neutral, {A::Kind::progress, "", true}},
        {"downloading, half", S::downloading(std::nullopt, 0.5), std::nullopt, true, "Version 1.3.0", "Downloading\u2026 50%", T::neutral, {A::Kind::progress, "", true}},
        {"ready", S::ready("1.4.0"), std::nullopt, true, "1.4.0 is ready", "Installs when you quit Tallyhollow", T::neutral, {A::Kind::restart, "", true}},
        {"held", S::held("1.4.0"), std::nullopt, true, "1.4.0 is ready", "Installs after this recording", T::warning, {A::Kind::restart, "", false}},
        {"checking", S::checking(), std::nullopt, true, "Version 1.3.0", "Checking for updates\u2026", T::neutral, {A::Kind::checking, "", true}},
        {"error two hours on", S::error(), 2h, true, "Version 1.3.0", "Couldn't check for updates \u00B7 last checked 2 hours ago", T::danger, {A::Kind::retry, "", true}},
        {"error never checked", S::error(), std::nullopt, true, "Version 1.3.0", "Couldn't check for updates", T::danger, {A::Kind::retry, "", true}},
        {"idle, on, never", S::idle(), std::nullopt, true, "Version 1.3.0", "Not checked yet", T::neutral, {A::Kind::check, "", true}},
        {"idle, on, 30 s", S::idle(), 30s, true, "Version 1.3.0", "Up to date \u00B7 checked just now", T::success, {A::Kind::check, "", true}},
        {"idle, off, never", S::idle(), std::nullopt, false, "Version 1.3.0", "Automatic checks are off", T::neutral, {A::Kind::check, "", true}},
        {"idle, off, 5 min", S::idle(), 5min, false, "Version 1.3.0", "Automatic checks are off \u00B7 last checked 5 minutes ago", T::neutral, {A::Kind::check, "", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = c.checkedAgo ? std::optional(now - *c.checkedAgo) : std::nullopt;
        const UpdateStatus status = UpdateStatus::make(c.state, "1.3.0", checked, c.automatic, now);
        EXPECT_EQ(status.title, c.title);
        EXPECT_EQ(status.caption(), c.caption);
        EXPECT_EQ(status.tone, c.tone);
        EXPECT_EQ(status.action, c.action);
    }
}

TEST(UpdateVersions, NextVersionAndForcedStates)
{
    EXPECT_EQ(UpdateVersions::nextVersion("1.4.9"), "1.4.10");
    EXPECT_EQ(UpdateVersions::nextVersion("2.0.0-beta.3"), "2.0.0-beta.4");
    EXPECT_EQ(UpdateVersions::nextVersion("1.4.0-rc"), "1.4.0-rc.1");
    EXPECT_EQ(UpdateVersions::nextVersion("?"), "?.1");
    EXPECT_EQ(UpdateVersions::forcedState("downloading", "2.3.4"), S::downloading("2.3.5", 0.42));
    EXPECT_EQ(UpdateVersions::forcedState("ready", "2.3.4"), S::ready("2.3.4"));
    EXPECT_EQ(UpdateVersions::forcedState("held", "2.3.4"), S::held("2.3.4"));
    EXPECT_EQ(UpdateVersions::forcedState("READY", "2.3.4"), std::nullopt);
    EXPECT_EQ(UpdateVersions::forcedState("", "2.3.4"), std::nullopt);
}

TEST(UpdateVersions, MajorAndSemanticOrder)
{
    EXPECT_EQ(UpdateVersions::major("1.10.0"), 1);
    EXPECT_EQ(UpdateVersions::major("2.0.0-beta.1"), 2);
    EXPECT_EQ(UpdateVersions::major("1.8"), std::nullopt);
    EXPECT_EQ(UpdateVersions::major("?"), std::nullopt);
    EXPECT_EQ(UpdateVersions::major("99999999999999999999.0.0"), std::nullopt);
    struct Case {
        const char* older;
        const char* newer;
    };
    const Case cases[] = {{"1.9.0", "1.10.0"}, {"1.9.5", "1.10.0"}, {"1.10.0-beta.2", "1.10.0"},
                          {"1.10.0-beta.2", "1.10.0-beta.10"}, {"1.10.0-alpha.1", "1.10.0-beta.1"}, {"1.10.0-beta", "1.10.0-beta.1"}};
    for (const Case& c : cases) {
        EXPECT_LT(UpdateVersions::compare(c.older, c.newer), 0) << c.older << " < " << c.newer;
        EXPECT_GT(UpdateVersions::compare(c.newer, c.older), 0) << c.newer << " > " << c.older;
    }
    EXPECT_EQ(UpdateVersions::compare("1.2.3", "1.2.3"), 0);
}

TEST(UpdateVersions, OnlyThreeNumbersAndAnOptionalPrereleaseAreVersions)
{
    struct Case {
        std::string text;
        std::optional<long long> major;
    };
    const Case cases[] = {
        {"3.2.1", 3},
        {"3.2.1-rc.1", 3},
        {"3.2.1-a-b.c", 3},
        {"3.2.1-", std::nullopt},
        {"3.2.1-rc+build", std::nullopt},
        {"3.2.1-\xc3\xa9", std::nullopt},
        {"3.2", std::nullopt},
        {"3.2.1.0", std::nullopt},
        {"3..1", std::nullopt},
        {".2.1", std::nullopt},
        {" 3.2.1", std::nullopt},
        {"3.2.1 ", std::nullopt},
        {"", std::nullopt},
        // An update feed's version: a backtracking matcher ran the stack out on it.
        {"1.0.0-" + std::string(40'000, 'a'), 1},
        {"1.0.0-" + std::string(40'000, 'a') + "!", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(UpdateVersions::major(c.text), c.major);
        // Anything that is not a version orders before every version.
        EXPECT_EQ(UpdateVersions::compare(c.text, "0.0.0") < 0, !c.major);
    }
}

}  // namespace
