#include "App/LaunchSwitches.h"

#include <gtest/gtest.h>

namespace {

TEST(LaunchSwitches, ArgumentsAndEnvironmentDecideAutoWatchAndSpike)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> suppress;
        bool schedulesAutoWatch;
        bool startsSpike;
    };
    const Case cases[] = {
        {"auto-watch alone", {"Tallyhollow", "--auto-watch"}, std::nullopt, true, false},
        {"position does not matter", {"Tallyhollow", "-x", "--auto-watch", "y"}, std::nullopt, true, false},
        {"suppressed by exactly 1", {"Tallyhollow", "--auto-watch"}, "1", false, false},
        {"zero does not suppress", {"Tallyhollow", "--auto-watch"}, "0", true, false},
        {"a word does not suppress", {"Tallyhollow", "--auto-watch"}, "yes", true, false},
        {"trailing space does not suppress", {"Tallyhollow", "--auto-watch"}, "1 ", true, false},
        {"empty text does not suppress", {"Tallyhollow", "--auto-watch"}, "", true, false},
        {"spike suppresses auto-watch", {"Tallyhollow", "--auto-watch", "--audio-input-spike"}, std::nullopt, false, true},
        {"spike alone", {"Tallyhollow", "--audio-input-spike"}, std::nullopt, false, true},
        {"suffix with a value does not match", {"Tallyhollow", "--auto-watch=1"}, std::nullopt, false, false},
        {"other letter case does not match", {"Tallyhollow", "--Auto-Watch", "--AUDIO-INPUT-SPIKE"}, std::nullopt, false,
         false},
        {"nothing", {"Tallyhollow"}, "1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment;
        if (c.suppress) {
            environment[LaunchSwitches::suppressAutoWatchVariable] = *c.suppress;
        }
        const LaunchSwitches switches = LaunchSwitches::read(c.arguments, environment);
        EXPECT_EQ(switches.schedulesAutoWatch(), c.schedulesAutoWatch);
        EXPECT_EQ(switches.startsAudioInputSpike(), c.startsSpike);
        EXPECT_EQ(switches.autoWatchDelay, std::chrono::seconds(3)) << "call detection starts three seconds in";
    }
}

}  // namespace

namespace {

TEST(LaunchSwitches, AskOpensOnlyOnItsExactSwitch)
{
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"Tallyhollow", "--ask"}, true}, {{"Tallyhollow", "--auto-watch", "--ask"}, true},
        {{"Tallyhollow", "--ask=1"}, false}, {{"Tallyhollow", "--Ask"}, false}, {{"Tallyhollow"}, false}};
    for (const auto& [arguments, ask] : cases) {
        EXPECT_EQ(LaunchSwitches::read(arguments, {}).ask, ask) << arguments.back();
    }
}

TEST(LaunchSwitches, LiveCaptionsComeOnlyWithTheirExactSwitch)
{
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"Tallyhollow", "--live-captions"}, true}, {{"Tallyhollow", "--ask", "--live-captions"}, true},
        {{"Tallyhollow", "--live-captions=1"}, false}, {{"Tallyhollow", "--live_captions"}, false}, {{"Tallyhollow"}, false}};
    for (const auto& [arguments, on] : cases) {
        EXPECT_EQ(LaunchSwitches::read(arguments, {}).liveCaptions, on) << arguments.back();
    }
}

}  // namespace
