#include "Settings/Store/SettingsNavigator.h"

#include "Settings/Store/AppSettings.h"
#include "Support/Platform/AppNotificationName.h"

#include "SettingsTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Destination = SettingsDestination;

struct ParseCase {
    const char* name;
    NotificationUserInfo info;
    std::optional<Destination> expected;
};

class SettingsNavigatorParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsNavigatorParsing, ReadsTheDestinationOfAShowSettingsPost)
{
    EXPECT_EQ(SettingsNavigator::destination(GetParam().info), GetParam().expected);
}

const QString tabKey = AppNotificationKey::settingsTab;
const QString anchorKey = AppNotificationKey::settingsAnchor;

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsNavigatorParsing,
    ::testing::Values(
        ParseCase {"AnchorBringsItsHomeTabOverAnotherTab", {{anchorKey, "updates"}, {tabKey, "storage"}},
                   Destination {SettingsTab::general, SettingsAnchor::updates}},
        ParseCase {"AnchorAlone", {{anchorKey, "recordingsDestination"}},
                   Destination {SettingsTab::storage, SettingsAnchor::recordingsDestination}},
        ParseCase {"UnknownAnchorFallsThroughToTab", {{anchorKey, "volume"}, {tabKey, "audio"}},
                   Destination {SettingsTab::audio, std::nullopt}},
        ParseCase {"ProtocolTabTravelsAsProtocol", {{tabKey, "protocol"}}, Destination {SettingsTab::protocolTab, std::nullopt}},
        ParseCase {"CaseNameOfProtocolTabIsNoRawValue", {{tabKey, "protocolTab"}}, std::nullopt},
        ParseCase {"WrongCaseTab", {{tabKey, "Audio"}}, std::nullopt},
        ParseCase {"WrongCaseAnchorAndNoTab", {{anchorKey, "BatteryRule"}}, std::nullopt},
        ParseCase {"Empty", {}, std::nullopt},
        ParseCase {"MicTrackLivesOnDiarization", {{anchorKey, "diarizeMicTrack"}},
                   Destination {SettingsTab::diarization, SettingsAnchor::diarizeMicTrack}},
        ParseCase {"SummaryModelLivesOnProtocol", {{anchorKey, "summaryModel"}},
                   Destination {SettingsTab::protocolTab, SettingsAnchor::summaryModel}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsDestinationVocabulary, EveryRawValueParsesBackToItself)
{
    for (int i = 0; i <= static_cast<int>(SettingsTab::advanced); ++i) {
        const auto tab = static_cast<SettingsTab>(i);
        EXPECT_EQ(settingsTab(rawValue(tab)), tab) << rawValue(tab);
    }
    for (int i = 0; i <= static_cast<int>(SettingsAnchor::recordingsDestination); ++i) {
        const auto anchor = static_cast<SettingsAnchor>(i);
        EXPECT_EQ(rawValue(anchor).empty(), false);
        EXPECT_EQ(settingsAnchor(rawValue(anchor)), anchor) << rawValue(anchor);
    }
}

class SettingsNavigatorTest : public ::testing::Test {
protected:
    SettingsFolder folder;
    std::unique_ptr<AppSettings> settings = folder.openSettings();
    int focused = 0;
    SettingsNavigator navigator {*settings, [this] { ++focused; }};
};

TEST_F(SettingsNavigatorTest, OpenStoresTheTabNumbersTheRequestAndFocuses)
{
    navigator.open({SettingsTab::storage, SettingsAnchor::keepRecordings});

    EXPECT_EQ(settings->settingsSelectedTab(), "storage");
    EXPECT_EQ(folder.values().at("settingsSelectedTab").at("value"), "storage");
    ASSERT_TRUE(navigator.pending());
    EXPECT_EQ(navigator.pending()->generation, 1);
    EXPECT_EQ(focused, 1);
}

TEST_F(SettingsNavigatorTest, TheSameDestinationTwiceGivesTwoDistinctRequests)
{
    const Destination destination {SettingsTab::general, SettingsAnchor::batteryRule};
    navigator.open(destination);
    const auto first = navigator.consume(SettingsTab::general);
    QSignalSpy tabChanged(settings.get(), &AppSettings::settingsSelectedTabChanged);
    QSignalSpy pendingChanged(&navigator, &SettingsNavigator::pendingChanged);
    const std::string before = folder.reformat();

    navigator.open(destination);

    // Written again, though its observers hear nothing: the tab did not change.
    EXPECT_NE(folder.readRaw(), before);
    EXPECT_EQ(tabChanged.count(), 0);
    EXPECT_EQ(pendingChanged.count(), 1);
    EXPECT_EQ(focused, 2);
    const auto second = navigator.consume(SettingsTab::general);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->generation + 1, second->generation);
    EXPECT_NE(*first, *second);
}

TEST_F(SettingsNavigatorTest, ConsumeComparesOnlyTheTabAndKeepsAMismatch)
{
    navigator.open({SettingsTab::diarization, SettingsAnchor::speakerRecognition});

    EXPECT_FALSE(navigator.consume(SettingsTab::general));
    EXPECT_TRUE(navigator.pending());
    // Built in code, the tab need not be the anchor's home: the tab alone decides.
    navigator.open({SettingsTab::advanced, SettingsAnchor::speakerRecognition});
    EXPECT_FALSE(navigator.consume(SettingsTab::diarization));
    const auto taken = navigator.consume(SettingsTab::advanced);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->destination.anchor, SettingsAnchor::speakerRecognition);
    EXPECT_FALSE(navigator.pending());
    EXPECT_FALSE(navigator.consume(SettingsTab::advanced));
}

TEST_F(SettingsNavigatorTest, ASecondOpenReplacesTheUndeliveredRequest)
{
    navigator.open({SettingsTab::ask, SettingsAnchor::askStatus});
    navigator.open({SettingsTab::general, SettingsAnchor::transferCode});

    EXPECT_FALSE(navigator.consume(SettingsTab::ask));
    EXPECT_EQ(navigator.consumeAnchor("general"), "transferCode");
}

TEST_F(SettingsNavigatorTest, RequestOpenPostsTheRawValuesAndAnEmptyInfoForNothing)
{
    NotificationBus bus;
    std::vector<NotificationUserInfo> posts;
    bus.observe(AppNotificationName::showSettings, &bus, [&posts](const NotificationUserInfo& info) { posts.push_back(info); });

    SettingsNavigator::requestOpen(bus, Destination {SettingsTab::protocolTab, SettingsAnchor::summaryModel});
    SettingsNavigator::requestOpen(bus, Destination {SettingsTab::callDetection, std::nullopt});
    SettingsNavigator::requestOpen(bus, std::nullopt);

    ASSERT_EQ(posts.size(), 3U);
    EXPECT_EQ(posts[0], (NotificationUserInfo {{tabKey, "protocol"}, {anchorKey, "summaryModel"}}));
    EXPECT_EQ(posts[1], (NotificationUserInfo {{tabKey, "callDetection"}}));
    EXPECT_TRUE(posts[2].isEmpty());
    // What is posted reads back as what was asked for.
    EXPECT_EQ(SettingsNavigator::destination(posts[0]), (Destination {SettingsTab::protocolTab, SettingsAnchor::summaryModel}));
}

}  // namespace
