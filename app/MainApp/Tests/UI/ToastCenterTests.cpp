#include "UI/ToastCenter.h"

#include "Support/UndoManager.h"
#include "UI/SystemToastAnnouncer.h"
#include "UI/SystemToastScheduler.h"
#include "ToastTestSupport.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

Toast toast(const QString& message, std::vector<QString>* log = nullptr, bool withAction = false)
{
    Toast made;
    made.message = message;
    if (log) {
        made.onDismiss = [log, message] { log->push_back("dismissed " + message); };
    }
    if (withAction) {
        made.action = ToastAction{"Act", [log, message] {
                                      if (log) {
                                          log->push_back("acted " + message);
                                      }
                                  }};
    }
    return made;
}

class Centre : public ::testing::Test {
protected:
    Centre() : m_center(m_scheduler, m_announcer, [this] { return m_now; }) {}

    QString currentMessage() const { return m_center.current() ? m_center.current()->message : QString(); }
    QStringList pendingMessages() const
    {
        QStringList messages;
        for (const Toast& waiting : m_center.pending()) {
            messages << waiting.message;
        }
        return messages;
    }

    std::shared_ptr<ManualScheduler> m_scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingAnnouncer> m_announcer = std::make_shared<RecordingAnnouncer>();
    double m_now = 1000;
    QObject m_host, m_otherHost;
    std::vector<QString> m_log;
    ToastCenter m_center;
};

TEST_F(Centre, WithoutAHostTheNewestThreeWaitAndTheRestAreDroppedOldestFirst)
{
    for (const char* name : {"one", "two", "three", "four", "five"}) {
        m_center.show(toast(name, &m_log));
    }
    EXPECT_EQ(pendingMessages(), QStringList({"three", "four", "five"}));
    EXPECT_EQ(m_log, (std::vector<QString>{"dismissed one", "dismissed two"}));
    EXPECT_FALSE(m_center.current());
    EXPECT_TRUE(m_announcer->messages.isEmpty()) << "dropped toasts are never announced";

    m_center.hostDidAppear(&m_host, nullptr);
    EXPECT_EQ(currentMessage(), "three");
    EXPECT_EQ(pendingMessages(), QStringList({"four", "five"}));
    ManualScheduler::fire(m_scheduler->live());
    ManualScheduler::fire(m_scheduler->live());
    ManualScheduler::fire(m_scheduler->live());
    EXPECT_FALSE(m_center.current());
    EXPECT_EQ(m_announcer->messages, QStringList({"three", "four", "five"})) << "one announcement per toast shown";
    EXPECT_EQ(m_log.size(), 5u) << "every toast's onDismiss ran exactly once";
}

TEST_F(Centre, AReplacedToastIsDismissedAfterTheNewOneIsCurrentAndBeforeItIsAnnounced)
{
    m_center.hostDidAppear(&m_host, nullptr);
    m_center.show(toast("first", nullptr, true));
    std::vector<QString> order;
    Toast older;
    older.message = "older";
    older.onDismiss = [&] {
        order.push_back(QString("dismissed, current=%1, announced=%2").arg(currentMessage()).arg(m_announcer->messages.size()));
    };
    m_center.show(std::move(older));
    m_center.show(toast("newer", nullptr, true));
    EXPECT_EQ(order, (std::vector<QString>{"dismissed, current=newer, announced=2"}));
    EXPECT_EQ(m_announcer->messages.last(), "newer");
    EXPECT_EQ(m_scheduler->live()->seconds, 6) << "the new toast gets its full time";

    // The replaced toast's timer can no longer remove anything.
    const auto stale = m_scheduler->all()[1];
    EXPECT_TRUE(stale->cancelled);
    stale->cancelled = false;
    ManualScheduler::fire(stale);
    EXPECT_EQ(currentMessage(), "newer");
}

TEST_F(Centre, DisplayTimeDependsOnTheAction)
{
    m_center.hostDidAppear(&m_host, nullptr);
    m_center.show(toast("plain"));
    EXPECT_EQ(m_scheduler->live()->seconds, 3);
    m_center.show(toast("with action", nullptr, true));
    EXPECT_EQ(m_scheduler->live()->seconds, 6);
}

TEST_F(Centre, HoverPausesAndResumesWithTheTimeLeft)
{
    struct Case {
        const char* name;
        double enterAfter;
        double expectedRemaining;
    };
    for (const Case c : {Case{"five seconds in", 5, 1}, Case{"after the deadline", 7.5, 0}}) {
        SCOPED_TRACE(c.name);
        m_center.hostDidAppear(&m_host, nullptr);
        m_center.show(toast("hovered", nullptr, true));
        const auto first = m_scheduler->live();
        m_now += c.enterAfter;
        m_center.setHovering(true);
        EXPECT_TRUE(first->cancelled);
        ASSERT_TRUE(m_center.remaining());
        EXPECT_DOUBLE_EQ(*m_center.remaining(), c.expectedRemaining);
        EXPECT_EQ(m_scheduler->live(), nullptr) << "no countdown while the pointer rests";

        const std::size_t timers = m_scheduler->all().size();
        m_center.setHovering(true);  // the same value changes nothing
        EXPECT_EQ(m_scheduler->all().size(), timers);

        m_now += 60;
        m_center.setHovering(false);
        ASSERT_NE(m_scheduler->live(), nullptr);
        EXPECT_DOUBLE_EQ(m_scheduler->live()->seconds, c.expectedRemaining);
        EXPECT_FALSE(m_center.remaining());
        ManualScheduler::fire(m_scheduler->live());
        EXPECT_FALSE(m_center.current());
    }
}

TEST_F(Centre, HoveringWithNothingShownOnlySetsTheFlagAndTheNextToastCountsDown)
{
    m_center.hostDidAppear(&m_host, nullptr);
    m_center.setHovering(true);
    EXPECT_TRUE(m_center.isHovering());
    m_center.show(toast("arrives under the pointer"));
    EXPECT_FALSE(m_center.isHovering());
    EXPECT_NE(m_scheduler->live(), nullptr);
}

TEST_F(Centre, TheLastHostLeavingDropsTheVisibleToastAndKeepsTheQueue)
{
    m_center.show(toast("waiting 1", &m_log));
    m_center.show(toast("waiting 2", &m_log));
    m_center.hostDidAppear(&m_host, nullptr);
    EXPECT_EQ(currentMessage(), "waiting 1");
    QSignalSpy hosted(&m_center, &ToastCenter::isHostedChanged);

    m_center.hostDidDisappear(&m_host);
    EXPECT_FALSE(m_center.isHosted());
    EXPECT_EQ(hosted.count(), 1);
    EXPECT_FALSE(m_center.current());
    EXPECT_EQ(m_log, (std::vector<QString>{"dismissed waiting 1"}));
    EXPECT_EQ(pendingMessages(), QStringList({"waiting 2"}));
    EXPECT_EQ(m_scheduler->live(), nullptr);

    m_center.show(toast("while away", &m_log));
    EXPECT_EQ(pendingMessages(), QStringList({"waiting 2", "while away"}));
    m_center.hostDidAppear(&m_host, nullptr);
    EXPECT_EQ(currentMessage(), "waiting 2");
    m_center.dismiss();
    EXPECT_EQ(currentMessage(), "while away");
}

TEST_F(Centre, TwoHostsKeepTheCentreHostedUntilBothLeave)
{
    UndoManager mainUndo, settingsUndo;
    m_center.hostDidAppear(&m_host, &mainUndo);
    m_center.hostDidAppear(&m_otherHost, &settingsUndo);
    EXPECT_EQ(m_center.undoManager(), &settingsUndo) << "the host that appeared last";
    m_center.show(toast("shown in both", &m_log));

    m_center.hostDidDisappear(&m_otherHost);  // Settings closes, the main window stays
    EXPECT_TRUE(m_center.isHosted());
    EXPECT_EQ(m_center.undoManager(), &mainUndo);
    EXPECT_EQ(currentMessage(), "shown in both") << "the remaining host still shows it";
    EXPECT_TRUE(m_log.empty());

    m_center.show(toast("later"));
    EXPECT_EQ(currentMessage(), "later") << "later toasts are shown, not queued unseen";
    EXPECT_TRUE(m_center.pending().empty());

    // A host reporting a new undo manager counts as a fresh appearance, not a second host.
    m_center.hostDidAppear(&m_host, &settingsUndo);
    EXPECT_EQ(m_center.undoManager(), &settingsUndo);
    m_center.hostDidDisappear(&m_host);
    EXPECT_FALSE(m_center.isHosted());
    EXPECT_EQ(m_center.undoManager(), nullptr);
}

TEST_F(Centre, TheActionRunsBeforeOnDismissAndOnlyWithAToast)
{
    m_center.performAction();  // nothing current: nothing happens
    m_center.hostDidAppear(&m_host, nullptr);
    m_center.show(toast("plain", &m_log));
    m_center.performAction();
    EXPECT_EQ(currentMessage(), "plain") << "a toast without an action ignores the button";
    m_center.show(toast("undoable", &m_log, true));
    m_center.performAction();
    EXPECT_EQ(m_log, (std::vector<QString>{"dismissed plain", "acted undoable", "dismissed undoable"}));
    EXPECT_FALSE(m_center.current());
}

TEST_F(Centre, ATimerThatOutlivesItsCentreDoesNothing)
{
    std::shared_ptr<ManualScheduler::Work> work;
    {
        ToastCenter shortLived(m_scheduler, m_announcer, [] { return 0.0; });
        shortLived.hostDidAppear(&m_host, nullptr);
        shortLived.show(toast("gone with its centre", &m_log));
        work = m_scheduler->live();
    }
    ManualScheduler::fire(work);
    EXPECT_TRUE(m_log.empty()) << "a destroyed centre releases its toasts without onDismiss";
}

TEST(UndoToast, UndoesOnlyUnderTheActionNameItWasMadeFor)
{
    UndoManager undo;
    QObject target;
    int undone = 0;
    undo.registerUndo(&target, [&](QObject&, UndoManager::Filing) { ++undone; });
    undo.setActionName("Correct Transcript");
    const Toast made = Toast::undo("Transcript corrected", &undo, "Correct Transcript");
    ASSERT_TRUE(made.action);
    EXPECT_EQ(made.action->title, "Undo");
    EXPECT_FALSE(made.onDismiss);

    undo.registerUndo(&target, [&](QObject&, UndoManager::Filing) { ADD_FAILURE() << "undid a later edit"; });
    undo.setActionName("Rename Speaker");
    made.action->perform();
    EXPECT_EQ(undone, 0);

    undo.removeAllActions();
    undo.registerUndo(&target, [&](QObject&, UndoManager::Filing) { ++undone; });
    undo.setActionName("Correct Transcript");
    made.action->perform();
    EXPECT_EQ(undone, 1);
    made.action->perform();  // nothing left to undo
    EXPECT_EQ(undone, 1);

    const Toast orphan = Toast::undo("No window", nullptr, "Correct Transcript");
    ASSERT_TRUE(orphan.action) << "the button exists even without an undo manager";
    orphan.action->perform();
}

TEST(ExportedToast, ShowsWhereTheFilesWentAndRevealsThem)
{
    struct Case {
        const char* directory;
        const char* message;
    };
    for (const Case c : {Case{"/home/ann", "Exported to ~"}, Case{"/home/ann/Exports/May", "Exported to ~/Exports/May"},
                         Case{"/home/anna/Exports", "Exported to /home/anna/Exports"},
                         Case{"/mnt/share", "Exported to /mnt/share"}}) {
        SCOPED_TRACE(c.directory);
        std::vector<std::filesystem::path> revealed;
        const std::vector<std::filesystem::path> files{std::filesystem::path(c.directory) / "a.md"};
        const Toast made = Toast::exported(files, c.directory, "/home/ann",
                                           [&](const std::vector<std::filesystem::path>& shown) { revealed = shown; });
        EXPECT_EQ(made.message, c.message);
        ASSERT_TRUE(made.action);
        EXPECT_EQ(made.action->title, "Show in Folder");
        EXPECT_FALSE(made.onDismiss);
        made.action->perform();
        EXPECT_EQ(revealed, files);
    }
}

// One Alert event per presented toast, on an alert-message element that carries its text.
// (Qt hands events to an update handler only while its platform's accessibility is active,
// which no public call can switch on offscreen; the announcer's dispatch is watched instead.)
TEST(SystemToastAnnouncer, RaisesOneAlertPerPresentedToast)
{
    std::vector<QString> alerts;
    const auto record = [&](QAccessibleEvent* event) {
        QAccessibleInterface* element = event->accessibleInterface();
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(event->type(), QAccessible::Alert);
        EXPECT_EQ(element->role(), QAccessible::AlertMessage);
        alerts.push_back(element->text(QAccessible::Name));
    };
    auto scheduler = std::make_shared<ManualScheduler>();
    ToastCenter center(scheduler, std::make_shared<SystemToastAnnouncer>(record));
    QObject host;
    for (const char* name : {"dropped 1", "dropped 2", "first shown", "second shown", "third shown"}) {
        center.show(toast(name));
    }
    center.hostDidAppear(&host, nullptr);
    ManualScheduler::fire(scheduler->live());
    center.show(toast("replacing"));
    center.show(toast("replaced at once"));
    EXPECT_EQ(alerts, (std::vector<QString>{"first shown", "second shown", "replacing", "replaced at once"}));
}

TEST(SystemToastScheduler, ToastsLeaveAfterThreeAndSixSecondsOnTheRealClock)
{
    ToastCenter center(std::make_shared<SystemToastScheduler>(), std::make_shared<RecordingAnnouncer>());
    QObject host;
    center.hostDidAppear(&host, nullptr);
    QElapsedTimer clock;
    clock.start();
    qint64 plainGone = -1, actionGone = -1;
    Toast plain = toast("plain");
    plain.onDismiss = [&] { plainGone = clock.elapsed(); };
    ToastCenter second(std::make_shared<SystemToastScheduler>(), std::make_shared<RecordingAnnouncer>());
    second.hostDidAppear(&host, nullptr);
    Toast withAction = toast("with action", nullptr, true);
    withAction.onDismiss = [&] { actionGone = clock.elapsed(); };
    center.show(std::move(plain));
    second.show(std::move(withAction));
    EXPECT_TRUE(QTest::qWaitFor([&] { return actionGone >= 0; }, 30'000));
    EXPECT_GE(plainGone, 3000);
    EXPECT_LT(plainGone, 4500);
    EXPECT_GE(actionGone, 6000);
    EXPECT_LT(actionGone, 7500);

    // A cancelled wait never fires.
    bool fired = false;
    SystemToastScheduler scheduler;
    scheduler.schedule(0.05, [&] { fired = true; })->cancel();
    QTest::qWait(200);
    EXPECT_FALSE(fired);
}

}  // namespace
