// Run by hand: bench_menubar. Two figures, each against a reference measured in the same run:
//  - the status icon animating at 10 frames a second (state from inputs, icon drawn, handed to the
//    tray) as a share of one core: process CPU time over wall time, minus the same wait with the
//    animation idle;
//  - one panel redraw (snapshot as of the moment, presentation) against copying the snapshot.
#include "MenuBar/MenuBarPanelPresentation.h"
#include "MenuBar/UI/MenuBarStatusItem.h"
#include "BenchLines.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds per wall second while the event loop runs for `wall`.
double cpuShare(std::chrono::milliseconds wall)
{
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(wall, &loop, &QEventLoop::quit);
    loop.exec();
    return (processCpuSeconds() - cpuBefore) / (double(clock.nsecsElapsed()) / 1e9);
}

MenuBarPanelSnapshot busySnapshot(MenuBarTime now)
{
    MenuBarInputs in;
    in.watchLoopActive = true;
    in.watchLoopState = WatchLoopPhase::recording;
    in.activeJobState = JobState::transcribing;
    in.now = now;
    MenuBarPanelSnapshot::Facts facts;
    facts.callDetection = MenuBarPanelCallDetectionState::on;
    facts.recording = MenuBarPanelRecording {"Weekly planning with the design team", "Chat", now - 754s,
                                             MenuBarPanelWorkspace {WorkspaceID {"client"}, "Client work", "CW", WorkspaceColor::teal}};
    MenuBarPanelJob job;
    job.title = "Yesterday's review";
    job.state = JobState::transcribing;
    job.stageStartedAt = now - 65s;
    facts.activeJob = job;
    facts.latestJob = job;
    facts.permissionProblems = {PermissionProblem::microphoneDenied};
    facts.stopAndIgnoreAppName = "Chat";
    return MenuBarPanelSnapshot::make(in, std::move(facts));
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    // Icon: the status item animating a recording, handed to a real tray icon object.
    QSystemTrayIcon tray;
    bool animating = false;
    MenuBarStatusItem item(
        MenuBarStatusItem::Sources {
            .state = [&](MenuBarTime) { return animating ? MenuBarState::recording : MenuBarState::armed; },
            .level = [] { return 0.6; },
            .animates = [] { return true; },
            .darkDesktop = [] { return false; },
        },
        MenuBarStatusItem::Sink {.setIcon = [&](const QIcon& icon) { tray.setIcon(icon); }, .setToolTip = [&](const QString& tip) { tray.setToolTip(tip); }});
    const auto window = 5s;
    const double idle = cpuShare(window);
    animating = true;
    const double active = cpuShare(window);
    std::printf("icon at 10 frames/s: %.3f%% of one core (animating %.3f%%, idle reference %.3f%%, target under 1%%)\n",
                (active - idle) * 100, active * 100, idle * 100);
    const benchlines::Printer bench("menubar");
    bench.figure("icon_animation_cpu", (active - idle) * 100, "%_of_a_core", benchlines::below(1));

    // Panel redraw: snapshot as of a moment plus its presentation.
    const MenuBarTime now = std::chrono::system_clock::now();
    const MenuBarPanelSnapshot snapshot = busySnapshot(now);
    constexpr int rounds = 20000;
    std::size_t sink = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i) {
        const MenuBarPanelSnapshot copy = snapshot;
        sink += copy.recording->title.size();
    }
    const double copyNs = double(clock.nsecsElapsed()) / rounds;
    clock.restart();
    for (int i = 0; i < rounds; ++i) {
        const auto presentation = MenuBarPanelPresentation::compute(snapshot.at(now + std::chrono::seconds(i % 60)));
        sink += presentation.explanation.size();
    }
    const double redrawNs = double(clock.nsecsElapsed()) / rounds;
    std::printf("panel redraw: %.2f us (%.1f x a snapshot copy of %.2f us; %.4f of the 1 ms budget) [%zu]\n", redrawNs / 1000,
                redrawNs / copyNs, copyNs / 1000, redrawNs / 1e6, sink % 10);
    bench.figure("panel_redraw", redrawNs / 1000, "us", benchlines::below(1000));
    bench.ratio("panel_redraw", redrawNs / copyNs, "snapshot copy");
    return 0;
}
