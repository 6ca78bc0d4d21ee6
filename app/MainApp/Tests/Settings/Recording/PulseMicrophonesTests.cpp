// The Audio tab's microphone list over the test sound server: its pipe source "mic" is listed,
// the monitor of its null sink "speakers" is not, and choosing the microphone stores it.
#include "Settings/Recording/PulseMicrophones.h"

#include "Settings/Store/AppSettings.h"

#include "SettingsTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(PulseMicrophones, ListsTheMicrophoneAndLeavesMonitorsOut)
{
    const auto microphones = pulseMicrophones();
    const auto has = [&](std::string_view uid) {
        return std::ranges::any_of(microphones, [&](const auto& microphone) { return microphone.uid == uid; });
    };
    EXPECT_TRUE(has("mic"));
    EXPECT_FALSE(has("speakers.monitor"));
    for (const auto& microphone : microphones) {
        EXPECT_FALSE(microphone.name.empty()) << microphone.uid;
    }
}

TEST(PulseMicrophones, ChoosingTheListedMicrophoneStoresIt)
{
    SettingsFolder folder;
    auto settings = folder.openSettings();
    AudioSettingsModel model(*settings, pulseMicrophones);
    QSignalSpy listed(&model, &AudioSettingsModel::microphonesChanged);
    model.refreshMicrophones();
    ASSERT_TRUE(listed.wait(10'000));

    const QVariantList microphones = model.microphones();
    const auto mic = std::ranges::find_if(microphones, [](const QVariant& entry) {
        return entry.toMap().value(QStringLiteral("uid")).toString() == QStringLiteral("mic");
    });
    ASSERT_NE(mic, microphones.end());
    model.choose(QStringLiteral("device:") + mic->toMap().value(QStringLiteral("uid")).toString());

    EXPECT_EQ(model.selection(), QStringLiteral("device:mic"));
    EXPECT_EQ(folder.values().at("microphoneSelection").at("value"), "device:mic");
}

}  // namespace
