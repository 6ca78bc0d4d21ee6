// The Settings window of the real application: a change made on each tab that has settings is
// shown again by the next launch over the same folders, and nothing else was written.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneHost.h"
#include "Settings/Store/AppSettings.h"
#include "Support/AppPaths.h"

#include "AppTestHome.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The window keeps the panes of tabs not shown; their items are not the ones a user sees.
QQuickItem* findShown(QQuickItem* item, const QString& name)
{
    if (!item || (item->objectName().startsWith(QStringLiteral("settingsPane-")) && !item->isVisible())) {
        return nullptr;
    }
    if (item->objectName() == name) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findShown(child, name)) {
            return found;
        }
    }
    return nullptr;
}

class SettingsRelaunch : public ::testing::Test {
protected:
    std::unique_ptr<RootApp> launch()
    {
        const Environment environment = m_home.environment();
        auto root = std::make_unique<RootApp>(m_home.paths(), environment, LaunchSwitches::read({"Tallyhollow"}, environment));
        root->launch();
        return root;
    }
    // Opens the Settings window on `tab`, as the gear does, and waits for the control named
    // `name` in its pane.
    static QQuickItem* control(RootApp& root, const char* tab, const char* name)
    {
        root.openSettings(QString::fromLatin1(tab));
        QQuickWindow* window = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (window = root.scenes().openWindow(QStringLiteral("settings"))); }, 10'000));
        if (!window) {
            return nullptr;
        }
        QObject* scene = window->property("controller").value<QObject*>();
        EXPECT_NE(scene, nullptr);
        if (!scene) {
            return nullptr;
        }
        auto* tabs = scene->property("window").value<QObject*>();
        QMetaObject::invokeMethod(tabs, "select", Q_ARG(QString, QString::fromLatin1(tab)));
        QQuickItem* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = findShown(window->contentItem(), QString::fromLatin1(name))); }, 10'000))
            << name;
        return found;
    }

    AppTestHome m_home;
};

TEST_F(SettingsRelaunch, EveryTabsChangeIsShownByTheNextLaunch)
{
    int graceAfter = 0;
    int languageIndex = 0;
    QString language;
    int speakers = 0;
    bool indicator = false;
    bool vadOn = false;
    {
        auto root = launch();
        AppSettings& settings = root->appState().settings();
        ASSERT_NE(settings.processingDepth(), ProcessingDepth::transcript);
        indicator = !settings.perChannelIndicatorEnabled();
        vadOn = !settings.vadEnabled();

        QQuickItem* depth = control(*root, "general", "processingDepthTranscript");
        ASSERT_TRUE(depth);
        QMetaObject::invokeMethod(depth, "clicked");

        QQuickItem* grace = control(*root, "callDetection", "gracePeriodStepper");
        ASSERT_TRUE(grace);
        const int graceBefore = grace->property("value").toInt();
        QMetaObject::invokeMethod(grace, "increase");
        QMetaObject::invokeMethod(grace, "valueModified");

        QQuickItem* indicatorSwitch = control(*root, "audio", "perChannelIndicatorToggle");
        ASSERT_TRUE(indicatorSwitch);
        QMetaObject::invokeMethod(indicatorSwitch, "toggle");
        QMetaObject::invokeMethod(indicatorSwitch, "toggled");

        QQuickItem* vad = control(*root, "transcription", "vadToggle");
        ASSERT_TRUE(vad);
        QMetaObject::invokeMethod(vad, "toggle");
        QMetaObject::invokeMethod(vad, "toggled");

        QQuickItem* exact = control(*root, "diarization", "speakerCountExact");
        ASSERT_TRUE(exact);
        QMetaObject::invokeMethod(exact, "clicked");

        QQuickItem* languagePicker = control(*root, "protocol", "summaryLanguagePicker");
        ASSERT_TRUE(languagePicker);
        languageIndex = languagePicker->property("currentIndex").toInt() == 1 ? 2 : 1;
        languagePicker->setProperty("currentIndex", languageIndex);
        QMetaObject::invokeMethod(languagePicker, "activated", Q_ARG(int, languageIndex));

        EXPECT_EQ(settings.processingDepth(), ProcessingDepth::transcript);
        EXPECT_EQ(int(settings.endGrace()), graceBefore + 1);
        EXPECT_EQ(settings.perChannelIndicatorEnabled(), indicator);
        EXPECT_EQ(settings.vadEnabled(), vadOn);
        EXPECT_GT(settings.numSpeakers(), 0) << "an exact number";
        graceAfter = graceBefore + 1;
        language = settings.protocolLanguage();
        speakers = settings.numSpeakers();
    }

    auto root = launch();
    AppSettings& settings = root->appState().settings();
    EXPECT_EQ(settings.processingDepth(), ProcessingDepth::transcript);
    EXPECT_EQ(int(settings.endGrace()), graceAfter);
    EXPECT_EQ(settings.perChannelIndicatorEnabled(), indicator);
    EXPECT_EQ(settings.vadEnabled(), vadOn);
    EXPECT_EQ(settings.protocolLanguage(), language);
    EXPECT_EQ(settings.numSpeakers(), speakers);

    // And the panes show them.
    QQuickItem* depth = control(*root, "general", "processingDepthTranscript");
    ASSERT_TRUE(depth);
    EXPECT_TRUE(depth->property("selected").toBool());
    QQuickItem* grace = control(*root, "callDetection", "gracePeriodStepper");
    ASSERT_TRUE(grace);
    EXPECT_EQ(grace->property("value").toInt(), graceAfter);
    QQuickItem* indicatorSwitch = control(*root, "audio", "perChannelIndicatorToggle");
    ASSERT_TRUE(indicatorSwitch);
    EXPECT_EQ(indicatorSwitch->property("checked").toBool(), indicator);
    QQuickItem* vad = control(*root, "transcription", "vadToggle");
    ASSERT_TRUE(vad);
    EXPECT_EQ(vad->property("checked").toBool(), vadOn);
    QQuickItem* exact = control(*root, "diarization", "speakerCountExact");
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->property("checked").toBool());
    QQuickItem* languagePicker = control(*root, "protocol", "summaryLanguagePicker");
    ASSERT_TRUE(languagePicker);
    EXPECT_EQ(languagePicker->property("currentIndex").toInt(), languageIndex);
}

}  // namespace
