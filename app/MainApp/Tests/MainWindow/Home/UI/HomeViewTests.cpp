// The Home section drawn offscreen, found by its identifiers, its buttons pressed.
#include "MainWindow/Home/UI/HomeSectionModel.h"
#include "Meetings/Operations/Workspaces.h"
#include "Settings/Store/AppSettings.h"

#include "EventLoopWait.h"
#include "SettingsTestSupport.h"
#include "TemporaryFolder.h"

#include <QQmlEngine>
#include <QScopeGuard>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <fstream>

Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_PermissionsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindow_HomePlugin)

namespace {

MeetingRecord viewMeeting(std::string slug, MeetingStageStatus summary)
{
    MeetingRecord r;
    r.slug = std::move(slug);
    r.title = r.slug;
    r.startedAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    for (const auto stage : allMeetingStages) {
        r.ladder.steps.push_back({stage, stage == MeetingStage::protocolDoc ? summary : MeetingStageStatus::done()});
    }
    return r;
}

class HomeView : public ::testing::Test {
protected:
    void show(double width)
    {
        services.settings = settings.get();
        services.meetingList = [this]() -> const std::vector<MeetingRecord>& { return meetings; };
        services.openSearch = [this] { calls.push_back("search"); };
        services.openMeeting = [this](const std::string& slug) { calls.push_back("open " + slug); };
        services.startStop = [this] { calls.push_back("startStop"); };
        services.openPeople = [this] { calls.push_back("people"); };
        services.openSettingsURL = [this](const QString& url) { calls.push_back("settings " + url.toStdString()); };
        services.fixSetupTask = [this](SetupTask task) {
            calls.push_back("fix " + std::string(toString(task)));
        };
        services.reopenSetupGuide = [this] { calls.push_back("guide"); };
        home = std::make_unique<HomeSectionModel>(services);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{"home", QVariant::fromValue(home.get())}});
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tallyhollow/MainWindow/Home/HomeSectionView.qml")));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.resize(int(width), 1200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // The visible item of that name, searched through the item tree (delegates and loaded
    // cards are not QObject children of the view's root).
    static QQuickItem* findIn(QQuickItem* item, const QString& name)
    {
        if (!item || !item->isVisible()) return nullptr;
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems()) {
            if (auto* found = findIn(child, name)) return found;
        }
        return nullptr;
    }

    QQuickItem* find(const QString& name) const
    {
        QCoreApplication::processEvents();
        return findIn(view.rootObject(), name);
    }

    void click(const QString& name)
    {
        auto* item = find(name);
        ASSERT_TRUE(item) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "clicked"));
    }

    SettingsFolder settingsFolder;
    std::unique_ptr<AppSettings> settings = settingsFolder.openSettings();
    std::vector<MeetingRecord> meetings;
    HomeSectionServices services;
    std::unique_ptr<HomeSectionModel> home;
    QQuickView view;
    std::vector<std::string> calls;
};

TEST_F(HomeView, FirstLaunchShowsStatusPermissionsAndNoMeetings)
{
    show(1100);
    EXPECT_TRUE(find("home-card-status"));
    EXPECT_TRUE(find("home-card-permissions"));
    EXPECT_TRUE(find("home-no-meetings"));
    EXPECT_FALSE(find("home-open-search"));
    EXPECT_FALSE(find("home-card-tips"));
    // An idle queue's card is complete from the start, not an empty map its view cannot read.
    EXPECT_TRUE(home->queueCard()->card().contains("rows"));
    EXPECT_FALSE(home->queueCard()->card()["hasBanner"].toBool());
    click("home-start-stop");
    EXPECT_EQ(calls, std::vector<std::string> {"startStop"});
}

TEST_F(HomeView, MeetingsBringTheSearchBarAttentionAndTips)
{
    meetings = {viewMeeting("weekly", MeetingStageStatus::done()), viewMeeting("retro", MeetingStageStatus::available())};
    show(1100);
    click("home-open-search");
    click("home-attention-retro");
    click("home-recent-weekly");
    EXPECT_EQ(calls, (std::vector<std::string> {"search", "open retro", "open weekly"}));

    // Two meetings and no terms: the dictionary tip, skipped through its button.
    ASSERT_TRUE(find("home-card-tips"));
    click("home-tip-skip");
    EXPECT_EQ(settings->homeTips().skipped, std::vector<std::string> {"dictionary"});
    ASSERT_TRUE(waitUntil([&] { return home->tip().value("id") == "recordApp"; }));
    click("home-tips-hide");
    EXPECT_TRUE(waitUntil([&] { return !find("home-card-tips"); }));
    EXPECT_FALSE(settings->homeTips().isEnabled);
}

TEST_F(HomeView, PermissionRowsAndSetupButtons)
{
    // The rows offer the sound settings only where the desktop has them: a stand-in panel on PATH.
    TemporaryFolder bin;
    std::ofstream(bin.path() / "pavucontrol") << "#!/bin/sh\n";
    std::filesystem::permissions(bin.path() / "pavucontrol", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.path().string()) + ":" + path);
    const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });
    services.health = [] { return std::optional(HealthCheckResult {PermissionStatus::denied, PermissionStatus::broken}); };
    services.requiresMicrophone = [] { return true; };
    using T = SetupTask;
    using S = SetupTaskStatus;
    services.setupChecklist = [] {
        return std::optional(SetupChecklist {{{T::microphone, S::pending()}, {T::transcription, S::pending()}}, 0, 2});
    };
    show(860);
    auto* systemAudio = find("home-permission-blocking-System Audio Recording");
    ASSERT_TRUE(systemAudio);
    ASSERT_TRUE(find("home-permission-blocking-Microphone"));
    QQuickItem* open = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        open = findIn(systemAudio, "openSystemSettings");
        return open && open->isVisible();
    }));
    QMetaObject::invokeMethod(open, "clicked");
    click("home-setup-microphone");
    EXPECT_FALSE(find("home-setup-transcription"));
    click("home-setup-reopen");
    EXPECT_EQ(calls, (std::vector<std::string> {
                         "settings x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture",
                         "fix microphone", "guide"}));
}

}  // namespace
