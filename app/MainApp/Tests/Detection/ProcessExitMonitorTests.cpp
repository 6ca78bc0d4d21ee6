#include "Detection/ProcessExitMonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

pid_t spawnSleep()
{
    pid_t pid = -1;
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    return posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(PidfdProcessExitMonitor, CallsBackOnceAfterTheExitAndNeverAfterStop)
{
    struct Case {
        const char* name;
        bool stopBeforeExit;
        bool restartOnAnother;  // a second start replaces the first watch
        int calls;
    };
    const Case cases[] = {
        {"watched process exits", false, false, 1},
        {"stopped before the exit", true, false, 0},
        {"replaced by a watch of a process that lives on", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t watched = spawnSleep();
        const pid_t other = spawnSleep();
        ASSERT_GT(watched, 0);
        ASSERT_GT(other, 0);
        int calls = 0;
        PidfdProcessExitMonitor monitor;
        monitor.start(watched, [&calls] { ++calls; });
        if (c.restartOnAnother) monitor.start(other, [&calls] { ++calls; });
        if (c.stopBeforeExit) monitor.stop();
        ::kill(watched, SIGKILL);
        ::waitpid(watched, nullptr, 0);
        EXPECT_EQ(calls, 0) << "never inside the call that saw the exit";
        pump(300);
        EXPECT_EQ(calls, c.calls);
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
}

TEST(PidfdProcessExitMonitor, AProcessAlreadyGoneCountsAsExited)
{
    const pid_t gone = spawnSleep();
    ::kill(gone, SIGKILL);
    ::waitpid(gone, nullptr, 0);
    int calls = 0;
    PidfdProcessExitMonitor monitor;
    monitor.start(gone, [&calls] { ++calls; });
    EXPECT_EQ(calls, 0);
    pump(100);
    EXPECT_EQ(calls, 1);
}

}  // namespace
