// Built with the tests, run by hand under the test services:
//   scripts/with-test-services build/app/MainApp/Tests/Detection/bench_detection [--clients N] [--rounds R]
// Starts N streaming clients (half playing, half recording) and compares one process snapshot
// of the monitor's backend with the bare libpulse list calls it is made of, in the same run.
#include "Capture/AudioProcessMonitorBackend.h"

#include <pulse/pulseaudio.h>

#include <chrono>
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

int main(int argc, char** argv)
{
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
    return 0;
}
