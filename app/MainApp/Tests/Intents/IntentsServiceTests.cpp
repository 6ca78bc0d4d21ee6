#include "Intents/IntentsService.h"

#include "TemporaryFolder.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

// The application's side as the actions see it, recording what they did.
struct FakeApplication : IntentActionHandling {
    bool locked = false;
    bool acknowledgementMissing = false;
    bool watching = false;
    int toggles = 0;
    std::optional<std::string> lastSlug;
    std::vector<std::pair<QString, QHash<QString, QString>>> posts;
    std::vector<std::filesystem::path> enqueued;

    bool meetingsLocked() const override { return locked; }
    bool watchAcknowledgementMissing() const override { return acknowledgementMissing; }
    bool isWatching() const override { return watching; }
    void toggleWatching() override
    {
        ++toggles;
        watching = !watching;
    }
    std::optional<std::string> lastFinishedMeetingSlug() const override { return lastSlug; }
    void post(const QString& name, const QHash<QString, QString>& userInfo) override { posts.emplace_back(name, userInfo); }
    QCoro::Task<int> enqueueExistingFiles(std::vector<std::filesystem::path> files) override
    {
        enqueued = files;
        co_return int(files.size());
    }
};

struct Reply {
    QString errorName;
    QString errorText;
    int value = -1;
};

// Calls over the real session bus from a second connection, as the desktop would.
class Intents : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            GTEST_SKIP() << "no session bus";
        }
        service = std::make_unique<IntentsService>([this] { return ready ? &application : nullptr; });
        instanceName = "com.tallyhollow.Tallyhollow.Instance_test" + QString::number(QCoreApplication::applicationPid());
        ASSERT_TRUE(service->publish(bus, instanceName));
        caller = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intents-caller"));
        ASSERT_TRUE(caller->isConnected());
    }
    void TearDown() override
    {
        if (service) {
            bus.unregisterObject(IntentsService::objectPath);
            bus.unregisterService(instanceName);
            bus.unregisterService(IntentsService::wellKnownName);
        }
        caller.reset();
        QDBusConnection::disconnectFromBus("intents-caller");
    }

    Reply call(const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(instanceName, IntentsService::objectPath,
                                                              "com.tallyhollow.Tallyhollow.Intents", method);
        message.setArguments(arguments);
        QDBusPendingCall pending = caller->asyncCall(message, 5000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 30'000));
        const QDBusMessage answer = pending.reply();
        Reply reply;
        if (answer.type() == QDBusMessage::ErrorMessage) {
            reply.errorName = answer.errorName();
            reply.errorText = answer.errorMessage();
        } else if (!answer.arguments().isEmpty()) {
            reply.value = answer.arguments().front().toInt();
        }
        return reply;
    }

    QDBusConnection bus {QString()};
    std::unique_ptr<QDBusConnection> caller;
    std::unique_ptr<IntentsService> service;
    QString instanceName;
    FakeApplication application;
    bool ready = true;
};

TEST_F(Intents, EachActionAndItsRefusalsWithTheirTexts)
{
    const QString locked = "com.tallyhollow.Tallyhollow.Error.MeetingsLocked";
    const QString lockedText = "Your meetings are locked, so Tallyhollow cannot record or process anything yet. Open the app to unlock them.";
    struct Case {
        const char* name;
        std::function<void(FakeApplication&, bool&)> given;
        QString method;
        QString errorName;
        QString errorText;
        int toggles;
        bool watchingAfter;
    };
    const Case cases[] = {
        {"start", [](auto&, auto&) {}, "StartCallDetection", "", "", 1, true},
        {"start while running", [](auto& a, auto&) { a.watching = true; }, "StartCallDetection", "", "", 0, true},
        {"start before the acknowledgements", [](auto& a, auto&) { a.acknowledgementMissing = true; }, "StartCallDetection",
         "com.tallyhollow.Tallyhollow.Error.RecordingNotAcknowledged",
         "Call Detection needs a one-time confirmation. Open Tallyhollow and start Call Detection there first.", 0, false},
        {"start while locked, acknowledgements missing too",
         [](auto& a, auto&) {
             a.locked = true;
             a.acknowledgementMissing = true;
         },
         "StartCallDetection", locked, lockedText, 0, false},
        {"stop", [](auto& a, auto&) { a.watching = true; }, "StopCallDetection", "", "", 1, false},
        {"stop while off, even locked", [](auto& a, auto&) { a.locked = true; }, "StopCallDetection", "", "", 0, false},
        {"before the application is ready", [](auto&, auto& r) { r = false; }, "StopCallDetection",
         "com.tallyhollow.Tallyhollow.Error.AppNotReady", "Tallyhollow isn't ready yet. Open the app and try again.", 0, false},
        {"no finished job", [](auto&, auto&) {}, "OpenLastSummary", "com.tallyhollow.Tallyhollow.Error.NoProtocol",
         "No meeting summary is available yet.", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        application = FakeApplication {};
        ready = true;
        c.given(application, ready);
        const Reply reply = call(c.method);
        EXPECT_EQ(reply.errorName, c.errorName);
        EXPECT_EQ(reply.errorText, c.errorText);
        EXPECT_EQ(application.toggles, c.toggles);
        EXPECT_EQ(application.watching, c.watchingAfter);
    }

    application = FakeApplication {};
    application.lastSlug = "team-sync";
    EXPECT_TRUE(call("OpenLastSummary").errorName.isEmpty());
    ASSERT_EQ(application.posts.size(), 1u);
    EXPECT_EQ(application.posts[0].first, "showMeetingDetail");
    EXPECT_EQ(application.posts[0].second.value("meetingSlug"), "team-sync");

    EXPECT_TRUE(call("RecordApp").errorName.isEmpty());
    EXPECT_EQ(application.posts.back().first, "showRecordApp");
}

TEST_F(Intents, AddingFilesHandsOverOnlyThoseOnDisk)
{
    TemporaryFolder folder;
    std::ofstream(folder / "a.m4a") << "x";
    const QStringList files {QString::fromStdString((folder / "a.m4a").string()), QString::fromStdString((folder / "gone.m4a").string())};
    EXPECT_EQ(call("AddMeetingFromFiles", {files}).value, 1);
    EXPECT_EQ(application.enqueued, (std::vector<std::filesystem::path> {folder / "a.m4a"}));

    EXPECT_EQ(call("AddMeetingFromFiles", {QStringList {"/nowhere/b.wav"}}).value, 0);

    application = FakeApplication {};
    application.locked = true;
    EXPECT_EQ(call("AddMeetingFromFiles", {files}).errorName, "com.tallyhollow.Tallyhollow.Error.MeetingsLocked");
    EXPECT_TRUE(application.enqueued.empty()) << "nothing is enqueued while the meetings are locked";
}

TEST_F(Intents, TheFirstInstanceKeepsTheWellKnownName)
{
    // ctest gives each test a bus of its own; on a shared bus another instance may hold the name
    // for a while: wait until this process is the first instance.
    const auto owner = [this] { return bus.interface()->serviceOwner(IntentsService::wellKnownName).value(); };
    QElapsedTimer waited;
    waited.start();
    while (owner() != bus.baseService() && waited.elapsed() < 30'000) {
        if (owner().isEmpty()) {
            bus.registerService(IntentsService::wellKnownName);
        }
        QThread::msleep(20);
    }
    ASSERT_EQ(owner(), bus.baseService());
    IntentsService second([] { return nullptr; });
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intents-second");
    ASSERT_TRUE(second.publish(other, "com.tallyhollow.Tallyhollow.Instance_second"));
    EXPECT_EQ(owner(), bus.baseService());
    QDBusConnection::disconnectFromBus("intents-second");
}

TEST_F(Intents, DesktopEntryActionsRunHereOrInTheRunningInstance)
{
    // The entry lists the four actions with their short titles, each launching with --action.
    std::ifstream entry(DESKTOP_ENTRY);
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> execs;
    std::string listed;
    std::string section;
    for (std::string line; std::getline(entry, line);) {
        if (line.starts_with("[Desktop Action ")) {
            section = line.substr(16, line.size() - 17);
        } else if (line.starts_with("Actions=")) {
            listed = line.substr(8);
        } else if (!section.empty() && line.starts_with("Name=")) {
            names[section] = line.substr(5);
        } else if (!section.empty() && line.starts_with("Exec=")) {
            execs[section] = line.substr(5);
        }
    }
    std::string expectedList;
    for (const auto& action : IntentsService::desktopActions()) {
        expectedList += std::string(action.name) + ";";
        EXPECT_EQ(names[action.name], action.title);
        EXPECT_EQ(execs[action.name], std::string("Tallyhollow --action=") + action.name);
    }
    EXPECT_EQ(listed, expectedList);
    EXPECT_EQ(std::vector<std::string>({names["start-call-detection"], names["stop-call-detection"], names["record-app"], names["open-last-summary"]}),
              (std::vector<std::string> {"Start Call Detection", "Stop Call Detection", "Record App", "Open Last Summary"}));
    EXPECT_FALSE(IntentsService::desktopAction("add-meeting-from-file")) << "adding files has no desktop action";

    service->run(*IntentsService::desktopAction("start-call-detection"));
    EXPECT_EQ(application.toggles, 1) << "run in this process";

    // A second launch hands the action to the instance over the bus; its reply arrives while
    // this thread waits, so the instance answers from another thread here.
    QThread owner;
    owner.start();
    FakeApplication remote;
    IntentsService other([&remote] { return &remote; });
    QDBusConnection otherBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intents-other");
    other.moveToThread(&owner);
    ASSERT_TRUE(other.publish(otherBus, "com.tallyhollow.Tallyhollow.Instance_other"));
    EXPECT_TRUE(IntentsService::request(*caller, "com.tallyhollow.Tallyhollow.Instance_other", *IntentsService::desktopAction("record-app")));
    EXPECT_EQ(remote.posts.size(), 1u);
    EXPECT_FALSE(IntentsService::request(*caller, "com.tallyhollow.Tallyhollow.Instance_none", *IntentsService::desktopAction("record-app")))
        << "no running instance";
    otherBus.unregisterObject(IntentsService::objectPath);
    QMetaObject::invokeMethod(&other, [&other] { other.moveToThread(QCoreApplication::instance()->thread()); }, Qt::BlockingQueuedConnection);
    owner.quit();
    owner.wait();
    QDBusConnection::disconnectFromBus("intents-other");
}

}  // namespace
