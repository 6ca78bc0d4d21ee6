// The diagnostics log's cost, run by hand (an optimised build gives the figures that count):
//   bench_diagnostics_log [lines]          (default 1,000,000, from 4 threads)
// 1. Cost per line on the logging thread: qCInfo through the handler, the pipe and the child,
//    beside the same lines written straight to a file by the same threads (limit: 2x).
// 2. Drops at a steady 50,000 lines/s for two seconds (limit: none).
// 3. The child's peak resident size over the whole run (limit: 8 MiB).
// Standard error goes to /dev/null during the runs: the handler keeps writing to it.
#include "Support/Diagnostics/DiagnosticLogLine.h"
#include "Support/Diagnostics/PersistentDiagnosticLog.h"

#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(benchLog, "com.tallyhollow.Bench")

namespace {

using Clock = std::chrono::steady_clock;
constexpr int threads = 4;

template <class Work>
double nanosecondsPerLine(long lines, Work work)
{
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] { work(t, lines / threads); });
    }
    for (auto& thread : pool) thread.join();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() * threads / double(lines);
}

double childPeakMiB(pid_t child)
{
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    TemporaryFolder folder;
    const int savedStderr = ::dup(STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDERR_FILENO);

    // Reference: the same formatted lines, each one write() to a file.
    const int direct = ::open((folder.path() / "direct.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const double reference = nanosecondsPerLine(lines, [&](int t, long count) {
        for (long i = 0; i < count; ++i) {
            const std::string line = DiagnosticLogLine::format(std::chrono::system_clock::now(), "info",
                                                               "com.tallyhollow.Bench", ::getpid(),
                                                               "bench_line thread=" + std::to_string(t) + " i=" + std::to_string(i));
            (void)!::write(direct, line.data(), line.size());
        }
    });
    ::close(direct);

    const Environment environment {{"XDG_STATE_HOME", folder.path().string()}, {"HOME", folder.path().string()}};
    auto log = PersistentDiagnosticLog::startForToday(environment, TALLYHOLLOW_LOG_WRITER);
    if (!log) {
        ::dup2(savedStderr, STDERR_FILENO);
        std::fprintf(stderr, "%s\n", log.error().userMessage().c_str());
        return 1;
    }
    const double handler = nanosecondsPerLine(lines, [](int t, long count) {
        for (long i = 0; i < count; ++i) {
            qCInfo(benchLog, "bench_line thread=%d i=%ld", t, i);
        }
    });
    const std::uint64_t droppedAtFullSpeed = log->pipe->droppedTotal();

    // A steady 50,000 lines a second for two seconds.
    const std::uint64_t before = log->pipe->droppedTotal();
    const auto start = Clock::now();
    for (long i = 0; i < 100'000; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(20 * i));
        qCInfo(benchLog, "steady_line i=%ld", i);
    }
    const std::uint64_t droppedSteady = log->pipe->droppedTotal() - before;
    const double peak = childPeakMiB(log->streamer->childPid());
    DiagnosticLogHandler::uninstall();
    log->streamer->stop(std::chrono::seconds(30));

    ::dup2(savedStderr, STDERR_FILENO);
    const double ratio = handler / reference;
    std::printf("lines %ld from %d threads\n", lines, threads);
    std::printf("per line: direct file %.0f ns, handler+pipe+child %.0f ns, ratio %.2f (limit 2.00)\n", reference, handler, ratio);
    std::printf("dropped at full speed: %llu; at 50,000 lines/s: %llu (limit 0)\n",
                static_cast<unsigned long long>(droppedAtFullSpeed), static_cast<unsigned long long>(droppedSteady));
    std::printf("child peak resident size: %.2f MiB (limit 8)\n", peak);
    const benchlines::Printer bench("diagnostics_log");
    bench.figure("per_line", handler, "ns");
    bench.ratio("per_line", ratio, "lines written straight to a file", benchlines::atMost(2));
    bench.figure("dropped_at_full_speed", double(droppedAtFullSpeed), "lines");
    bench.figure("dropped_at_50000_per_second", double(droppedSteady), "lines", benchlines::atMost(0));
    bench.figure("child_peak_resident", peak, "MiB", benchlines::atMost(8));
    return ratio <= 2.0 && droppedSteady == 0 && peak >= 0 && peak <= 8.0 ? 0 : 1;
}
