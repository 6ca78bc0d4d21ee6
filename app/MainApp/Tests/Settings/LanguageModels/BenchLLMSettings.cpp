// The language-model settings' two waits, in one run each beside what they wrap:
//  - "Fetch Models" of 5,000 names from a loopback server, press to filled picker, against
//    OpenAIProtocolGenerator::testConnection alone; with the longest stall of the GUI thread;
//  - a Claude Code section over 8 stand-in executables, shown to identified, against
//    ClaudeCodeProbe::run alone; with the longest stall of the GUI thread.
// Every run is printed, then the medians.
//
//   build/app/MainApp/Tests/Settings/LanguageModels/bench_llm_settings [rounds=11]
#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Settings/LanguageModels/ProviderSectionModels.h"

#include "EventLoopWait.h"
#include "SettingsTestSupport.h"
#include "TemporaryFolder.h"
#include "TestFiles.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's time spent waiting for a processor, from the scheduler's own accounting.
double queuedMs()
{
    std::ifstream file("/proc/thread-self/schedstat");
    double run = 0;
    double queued = 0;
    file >> run >> queued;
    return queued / 1e6;
}

// The longest gap between two turns of the event loop while it is watched, and that gap less
// the time the thread only waited for a processor (which a loaded machine, the probe's own
// child processes included, makes).
class StallWatch {
public:
    StallWatch()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double queued = queuedMs();
            const double gap = std::chrono::duration<double, std::milli>(now - m_last).count();
            m_longest = std::max(m_longest, gap);
            m_longestUnqueued = std::max(m_longestUnqueued, gap - (queued - m_queued));
            m_last = now;
            m_queued = queued;
        });
    }
    void start()
    {
        m_longest = 0;
        m_longestUnqueued = 0;
        m_last = Clock::now();
        m_queued = queuedMs();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return m_longest;
    }
    double longestUnqueued() const { return m_longestUnqueued; }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_queued = 0;
    double m_longest = 0;
    double m_longestUnqueued = 0;
};

// Waits the way the application and QCoro::waitFor do, asleep in the event loop until something
// happens: a polling wait would keep the GUI thread runnable and, on a loaded machine, take
// processor time from the very work being timed, which the reference does not pay.
bool sleepUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;  // so the limit is seen even when nothing else happens
    wake.start(20);
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

    QProcess server;
    TemporaryFolder scratch;
    server.start(QStringLiteral("/usr/bin/python3"), {QString::fromUtf8(MODEL_SERVER), QString::fromStdString((scratch / "log").string())});
    if (!server.waitForStarted() || !waitUntil([&] { return server.canReadLine(); })) {
        std::fprintf(stderr, "the model server did not start\n");
        return 1;
    }
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(server.readLine().trimmed().toInt()) + "/list-5000/v1";

    SettingsFolder folder;
    auto settings = folder.openSettings();
    QNetworkAccessManager session;
    LanguageModelServices services;
    services.now = [] { return jsonenc::Timestamp {}; };
    services.formatDate = [](jsonenc::Timestamp) { return std::string(); };
    services.readKey = [](APIKeyAccount) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
    services.listModels = [&session](std::string url, std::optional<std::string> key)
        -> QCoro::Task<std::expected<std::vector<std::string>, std::string>> {
        auto listed = co_await OpenAIProtocolGenerator::testConnection(std::move(url), std::move(key), &session);
        if (!listed) {
            co_return std::unexpected(listed.error().userMessage());
        }
        co_return std::move(*listed);
    };

    // Fetch Models.
    std::vector<double> alone, pressed, stalls, unqueued;
    StallWatch watch;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const auto listed = QCoro::waitFor(OpenAIProtocolGenerator::testConnection(endpoint, std::nullopt, &session));
        alone.push_back(msSince(start));
        if (!listed || listed->size() != 5000) {
            std::fprintf(stderr, "the listing failed\n");
            return 1;
        }
        OpenAIProviderSectionModel section(*settings, services);
        section.rows()->setEndpoint(QString::fromStdString(endpoint));
        watch.start();
        start = Clock::now();
        section.rows()->fetch();
        sleepUntil([&] { return !section.rows()->probing(); }, 60'000);
        const QStringList options = section.rows()->options();  // what the picker is given
        pressed.push_back(msSince(start));
        stalls.push_back(watch.stop());
        unqueued.push_back(watch.longestUnqueued());
        if (options.size() != 5000) {
            std::fprintf(stderr, "the picker holds %lld names\n", static_cast<long long>(options.size()));
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        std::printf("fetch models, run %d: testConnection %.1f ms, press to filled picker %.1f ms, GUI stall %.1f ms "
                    "(%.1f without waiting for a processor)\n",
                    round + 1, alone[std::size_t(round)], pressed[std::size_t(round)], stalls[std::size_t(round)],
                    unqueued[std::size_t(round)]);
    }
    std::printf("fetch models, 5000 names: testConnection %.1f ms, press to filled picker %.1f ms, ratio %.2f (target <= 1.5), "
                "longest GUI stall %.1f ms (target <= 50)\n",
                median(alone), median(pressed), median(pressed) / median(alone), *std::ranges::max_element(stalls));
    const benchlines::Printer bench("llm_settings");
    bench.ratio("fetch_models_5000", median(pressed) / median(alone), "testConnection alone", benchlines::atMost(1.5));
    bench.figure("fetch_models_5000_longest_stall", *std::ranges::max_element(stalls), "ms", benchlines::atMost(50));

    // Claude Code section over 8 executables.
    TemporaryFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    std::ofstream(home / "shell") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(home / "shell", std::filesystem::perms(0755));
    ::setenv("SHELL", (home / "shell").c_str(), 1);
    for (const char* place : {".local/bin", ".npm-global/bin", ".bun/bin", ".volta/bin", ".claude/local", ".nvm/versions/node/v18.2.0/bin",
                              ".nvm/versions/node/v22.1.0/bin", ".nvm/versions/node/v20.3.0/bin"}) {
        testfiles::copyExecutable(CLAUDE_STANDIN, home / place / "claude");
    }
    const std::string root = home.path().string();
    const auto searchPaths = AssistantBinaryDiscovery::searchDirectories(root, AssistantBinaryDiscovery::installedNodeVersions(root));
    services.home = home.path();
    services.probeClaude = [&](std::string selected) { return ClaudeCodeProbe::run(std::move(selected), searchPaths, home / "runtime"); };
    std::vector<double> probeAlone, shown, probeStalls, probeUnqueued;
    std::size_t candidates = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const auto result = QCoro::waitFor(ClaudeCodeProbe::run("claude", searchPaths, home / "runtime"));
        probeAlone.push_back(msSince(start));
        candidates = result.candidates.size();
        settings->setClaudeBin(QStringLiteral("claude"));
        CommandLineSectionModel section(CommandLineSectionModel::Tool::claude, *settings, services);
        watch.start();
        start = Clock::now();
        section.appeared();
        sleepUntil([&] { return section.probes() >= 1; }, 120'000);
        shown.push_back(msSince(start));
        probeStalls.push_back(watch.stop());
        probeUnqueued.push_back(watch.longestUnqueued());
        section.disappeared();
    }
    for (int round = 0; round < rounds; ++round) {
        std::printf("Claude Code section, run %d: probe alone %.1f ms, shown to identified %.1f ms, GUI stall %.1f ms "
                    "(%.1f without waiting for a processor)\n",
                    round + 1, probeAlone[std::size_t(round)], shown[std::size_t(round)], probeStalls[std::size_t(round)],
                    probeUnqueued[std::size_t(round)]);
    }
    std::printf("Claude Code section, %zu executables: probe alone %.1f ms, shown to identified %.1f ms, ratio %.2f (target <= 1.2), "
                "longest GUI stall %.1f ms (target <= 50)\n",
                candidates, median(probeAlone), median(shown), median(shown) / median(probeAlone),
                *std::ranges::max_element(probeStalls));
    bench.ratio("claude_code_section", median(shown) / median(probeAlone), "probe alone", benchlines::atMost(1.2));
    bench.figure("claude_code_section_longest_stall", *std::ranges::max_element(probeStalls), "ms", benchlines::atMost(50));
    server.kill();
    server.waitForFinished();
    return 0;
}
