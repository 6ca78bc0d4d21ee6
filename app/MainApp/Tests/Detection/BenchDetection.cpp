// Built with the tests, run by hand under the test services:
//   scripts/with-test-services build/app/MainApp/Tests/Detection/bench_detection [--clients N] [--rounds R]
// Starts N streaming clients (half playing, half recording) and compares one process snapshot
// of the monitor's backend with the bare libpulse list calls it is made of, in the same run. Then
// the watch loop's main-thread work per monitor event over those processes, against the
// monitor-side reconcile of the same reading.
#include "Capture/AudioProcessMonitorBackend.h"
#include "Detection/WatchLoop.h"

#include "WatchLoopTestSupport.h"
#include "BenchLines.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

struct Pending {
    pa_threaded_mainloop* loop;
    int lists;
};

template <class Info>
void finished(pa_context*, const Info*, int eol, void* userdata)
{
    if (eol == 0) return;
    auto* pending = static_cast<Pending*>(userdata);
    --pending->lists;
    pa_threaded_mainloop_signal(pending->loop, 0);
}

// The reference: the four introspection lists, issued back to back on one context and waited
// for together, with nothing done to their entries.
class BareLists {
public:
    BareLists()
    {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "bench reference");
        pa_context_set_state_callback(m_context, [](pa_context*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }, m_loop);
        pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            pa_threaded_mainloop_wait(m_loop);
        m_ready = pa_context_get_state(m_context) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(m_loop);
    }
    ~BareLists()
    {
        pa_threaded_mainloop_lock(m_loop);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
    bool ready() const { return m_ready; }

    void run()
    {
        Pending pending{m_loop, 4};
        pa_threaded_mainloop_lock(m_loop);
        pa_operation* operations[] = {
            pa_context_get_client_info_list(m_context, &finished<pa_client_info>, &pending),
            pa_context_get_source_info_list(m_context, &finished<pa_source_info>, &pending),
            pa_context_get_source_output_info_list(m_context, &finished<pa_source_output_info>, &pending),
            pa_context_get_sink_input_info_list(m_context, &finished<pa_sink_input_info>, &pending),
        };
        while (pending.lists > 0) pa_threaded_mainloop_wait(m_loop);
        for (pa_operation* operation : operations) pa_operation_unref(operation);
        pa_threaded_mainloop_unlock(m_loop);
    }

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false;
};

template <class F>
double microsecondsPerRound(int rounds, F&& round)
{
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) round();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

}  // namespace

// Microseconds of main-thread work per `changed` event, each flipping one process's output.
double watchLoopMicrosPerEvent(const std::vector<AudioProcessActivity>& activities, int rounds)
{
    WatchLoopServices services;
    auto monitor = std::make_unique<watchlooptest::FakeMonitor>();
    auto* feed = monitor.get();
    services.processMonitor = std::move(monitor);
    services.manualProcessExitMonitor = std::make_unique<watchlooptest::FakeExitMonitor>();
    services.resolveApp = [](const AudioProcessActivity& a, const std::set<std::string>&) -> std::optional<ResolvedCallApp> {
        return ResolvedCallApp{a.bundleIdentifier.value_or("pid." + std::to_string(a.id.pid)), "App", a.id.pid, true};
    };
    // Never ends: the bench measures detection, not recording.
    services.sleepProvider = [](double, CancellationToken) -> QCoro::Task<> { co_await std::suspend_always{}; };
    WatchLoop loop(std::move(services));
    loop.start();
    for (const auto& activity : activities) feed->emit(AudioProcessEvent::changed(activity));
    QCoreApplication::processEvents();
    std::vector<AudioProcessActivity> flipped = activities;
    return microsecondsPerRound(rounds, [&] {
        for (auto& activity : flipped) {
            activity.outputRunning = !activity.outputRunning;
            feed->emit(AudioProcessEvent::changed(activity));
        }
        QCoreApplication::processEvents();
    }) / double(std::max<std::size_t>(flipped.size(), 1));
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int clients = 50;
    int rounds = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clients") == 0) clients = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-services\n");
        return 2;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < clients; ++i) {
        children.push_back(i % 2 == 0 ? spawn({"pacat", "--device=speakers", "--raw", "/dev/zero"})
                                      : spawn({"parec", "--device=mic", "--raw", "/dev/null"}));
        // The daemon refuses connections that arrive faster than it accepts them.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    PulseProcessMonitorBackend backend;
    BareLists reference;
    std::size_t seen = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto snapshot = backend.snapshot();
        seen = snapshot ? snapshot->activities.size() : 0;
        if (seen >= std::size_t(clients)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!reference.ready() || seen < std::size_t(clients)) {
        std::fprintf(stderr, "only %zu of %d clients came up\n", seen, clients);
        return 1;
    }
    const auto lastReading = backend.snapshot();
    // Alternate the two so that load on a shared machine falls on both alike.
    double snapshotTotal = 0;
    double referenceTotal = 0;
    for (int block = 0; block < 10; ++block) {
        referenceTotal += microsecondsPerRound(rounds / 10, [&] { reference.run(); });
        snapshotTotal += microsecondsPerRound(rounds / 10, [&] { (void)backend.snapshot(); });
    }
    for (const pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    const double snapshotMicros = snapshotTotal / 10;
    const double referenceMicros = referenceTotal / 10;
    std::printf("processes: %zu\n", seen);
    std::printf("bare libpulse lists: %.1f us per round\n", referenceMicros);
    std::printf("monitor snapshot:    %.1f us per round\n", snapshotMicros);
    std::printf("ratio: %.2f (budget 2.00)\n", snapshotMicros / referenceMicros);
    const benchlines::Printer bench("detection");
    bench.ratio("monitor_snapshot", snapshotMicros / referenceMicros, "bare libpulse lists", benchlines::atMost(2));

    const std::vector<AudioProcessActivity> activities = lastReading ? lastReading->activities : std::vector<AudioProcessActivity>{};
    double reconcileTotal = 0;
    double eventTotal = 0;
    for (int block = 0; block < 10; ++block) {
        AudioProcessReconciler reconciler;
        std::vector<AudioProcessActivity> reading = activities;
        reconcileTotal += microsecondsPerRound(rounds / 10, [&] {
            for (auto& activity : reading) activity.outputRunning = !activity.outputRunning;
            (void)reconciler.reconcile(reading);
        });
        eventTotal += watchLoopMicrosPerEvent(activities, rounds / 10);
    }
    std::printf("reconcile of one reading: %.1f us\n", reconcileTotal / 10);
    std::printf("watch loop, main thread:  %.2f us per event (%.2f of one reconcile)\n", eventTotal / 10,
                (eventTotal / 10) / (reconcileTotal / 10));
    bench.figure("watch_loop_per_event", eventTotal / 10, "us");
    bench.ratio("watch_loop_per_event", (eventTotal / 10) / (reconcileTotal / 10), "one reconcile");
    return 0;
}
