// The launch tasks' order and the working-audio loop on the boot clock, with stand-in services
// that record when they are called.
#include "App/AppLaunchDelegate.h"
#include "App/AppLaunchTasks.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct LaunchTrace {
    std::vector<std::string> calls;
    std::vector<qint64> reconcileStarts;
    std::vector<qint64> reconcileEnds;
    QElapsedTimer clock;
};

TEST(LaunchTasks, SweepsStartAfterTheFirstReconcileAndEachPassWaitsForThePreviousOne)
{
    LaunchTrace trace;
    trace.clock.start();
    constexpr int passMs = 100;
    AppLaunchTasks::Services services;
    services.preloadModel = [&] { trace.calls.push_back("preload"); };
    services.reconcileWorkingAudio = [&](std::function<void()> done) {
        trace.calls.push_back("reconcile");
        trace.reconcileStarts.push_back(trace.clock.elapsed());
        EXPECT_EQ(trace.reconcileStarts.size(), trace.reconcileEnds.size() + 1) << "passes never overlap";
        QTimer::singleShot(passMs, [&trace, done] {
            trace.reconcileEnds.push_back(trace.clock.elapsed());
            done();
        });
    };
    services.startOffloadSweeps = [&] { trace.calls.push_back("offloadSweeps"); };
    services.startOffloadCache = [&] { trace.calls.push_back("offloadCache"); };
    services.resumeTransfers = [&] { trace.calls.push_back("transfers"); };
    services.checkPermissions = [&] { trace.calls.push_back("permissions"); };
    services.resumeProcessing = [&] { trace.calls.push_back("processing"); };
    constexpr auto interval = std::chrono::milliseconds(200);
    AppLaunchTasks tasks(services, interval);
    QSignalSpy finished(&tasks, &AppLaunchTasks::reconcileFinished);
    tasks.start();
    tasks.start();  // once per run
    EXPECT_EQ(trace.calls, (std::vector<std::string> {"preload", "reconcile", "permissions", "processing"}))
        << "nothing waits for the reconcile but the sweeps";
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() >= 3; }, 30'000));
    tasks.cancel();
    const std::vector<std::string> firstPass(trace.calls.begin(), trace.calls.begin() + 7);
    EXPECT_EQ(firstPass, (std::vector<std::string> {"preload", "reconcile", "permissions", "processing",
                                                    "offloadSweeps", "offloadCache", "transfers"}));
    for (std::size_t i = 1; i < trace.reconcileStarts.size(); ++i) {
        // The next deadline is taken when the previous pass has finished.
        EXPECT_GE(trace.reconcileStarts[i] - trace.reconcileEnds[i - 1], interval.count() - 5) << i;
    }
    const int started = tasks.reconcilesStarted();
    QTest::qWait(3 * int(interval.count()) + passMs);
    EXPECT_LE(tasks.reconcilesStarted(), started + 1) << "a cancelled loop stops at its next wait";
    EXPECT_EQ(std::count(trace.calls.begin(), trace.calls.end(), "offloadSweeps"), 1) << "the sweeps start once";
}

TEST(LaunchTasks, AbsentServicesAreSkipped)
{
    AppLaunchTasks tasks(AppLaunchTasks::Services {}, std::chrono::milliseconds(50));
    tasks.start();
    QTest::qWait(200);
    EXPECT_EQ(tasks.reconcilesStarted(), 0);
}

TEST(LaunchDelegate, AUserLaunchShowsTheMainWindowAfterAQuarterSecondALoginLaunchStaysHidden)
{
    const struct {
        const char* name;
        AppLaunchDelegate::LaunchKind kind;
        bool tray;
        int posts;
    } cases[] = {
        {"user", AppLaunchDelegate::LaunchKind::userOpen, true, 1},
        {"other", AppLaunchDelegate::LaunchKind::other, true, 1},
        {"login with a tray", AppLaunchDelegate::LaunchKind::loginItem, true, 0},
        {"login without a tray", AppLaunchDelegate::LaunchKind::loginItem, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int posts = 0;
        qint64 postedAt = -1;
        QElapsedTimer clock;
        AppLaunchDelegate delegate(c.kind, [&] { ++posts; postedAt = clock.elapsed(); }, [&] { return c.tray; });
        clock.start();
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(posts, 0) << "never at once";
        QTest::qWait(600);
        EXPECT_EQ(posts, c.posts);
        if (c.posts) {
            EXPECT_GE(postedAt, 250);
        }
        EXPECT_TRUE(delegate.applicationShouldHandleReopen()) << "a reopen always shows the window";
        EXPECT_EQ(posts, c.posts + 1);
    }
}

}  // namespace
