// Leases on the local runtime against the stand-in llama-server: a cold lease (start included)
// beside the stand-in's own time to readiness, and a warm lease beside a bare coroutine call.
// Then the pinned store's streaming SHA-256 beside sha256sum on the same file, in one run, with
// the growth of resident memory while it hashes.
//   bench_inference [MiB] [folder]   (defaults: 1024 MiB, the system temporary folder)
#include "Inference/LlamaServerSupervisor.h"
#include "Inference/PinnedModelStore.h"

#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

std::string sha256sum(const fs::path& file)
{
    const auto command = "sha256sum '" + file.string() + "'";
    std::string digest(64, '\0');
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe || std::fread(digest.data(), 1, 64, pipe) != 64) std::abort();
    ::pclose(pipe);
    return digest;
}

template <class F>
double seconds(F work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Launch to the first 200 from /health, probed every 5 ms: the stand-in's own readiness.
QCoro::Task<double> standInReadiness(const fs::path& folder, std::vector<LlamaModelSlot> slots)
{
    const auto endpoint = LlamaEndpoint::make(*LlamaEndpoint::freeLoopbackPort(), LlamaEndpoint::randomAPIKey());
    const auto plan = LlamaLaunchPlan::make(TALLYHOLLOW_LLAMA_STANDIN, folder / "reference.ini", endpoint, slots,
                                            LlamaSupervisorPolicy::live());
    if (!writePreset(plan)) std::abort();
    QNetworkAccessManager session;
    const auto start = Clock::now();
    LlamaProcess process(plan);
    if (!process.run([](int) {})) std::abort();
    for (;;) {
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
            session.get(QNetworkRequest(QUrl(QString::fromStdString(endpoint.healthURL)))),
            [](QNetworkReply* done) { done->deleteLater(); });
        co_await qCoro(reply.get(), &QNetworkReply::finished);
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    process.kill();
    process.waitForExit(1);
    co_return seconds;
}

QCoro::Task<> nothing()
{
    co_return;
}

void leaseFigures()
{
    TemporaryFolder folder;
    std::ofstream(folder / "chat.gguf") << "model";
    const std::vector<LlamaModelSlot> slots{{"chat", folder / "chat.gguf", 8192, std::nullopt}};
    const auto makeSupervisor = [&] {
        return std::make_unique<LlamaServerSupervisor>(
            fs::path(TALLYHOLLOW_LLAMA_STANDIN), [&](int) { return slots; }, folder / "models.ini",
            LlamaSupervisorPolicy::live());
    };
    constexpr int rounds = 5;
    std::vector<double> reference;
    std::vector<double> cold;
    for (int round = 0; round < rounds; ++round) {
        reference.push_back(QCoro::waitFor(standInReadiness(folder.path(), slots)));
        auto supervisor = makeSupervisor();
        const auto start = Clock::now();
        Clock::time_point body;
        std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation = [&](LocalRuntimeAccess) -> QCoro::Task<void> {
            body = Clock::now();
            co_return;
        };
        if (QCoro::waitFor(supervisor->runLeased(8192, std::move(operation)))) std::abort();
        cold.push_back(std::chrono::duration<double>(body - start).count());
        supervisor->shutdownNow();
    }

    constexpr int leases = 2000;
    auto supervisor = makeSupervisor();
    std::function<QCoro::Task<void>(LocalRuntimeAccess)> empty = [](LocalRuntimeAccess) { return nothing(); };
    if (QCoro::waitFor(supervisor->runLeased(8192, empty))) std::abort();
    const auto timed = [](auto once) {
        return QCoro::waitFor([](auto once) -> QCoro::Task<double> {
            const auto start = Clock::now();
            for (int i = 0; i < leases; ++i) co_await once();
            co_return std::chrono::duration<double>(Clock::now() - start).count() / leases;
        }(once));
    };
    const double bare = timed([] { return nothing(); });
    const double warm = timed([&] {
        auto copy = empty;
        return [](LlamaServerSupervisor& gate, std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation) -> QCoro::Task<> {
            if (co_await gate.runLeased(8192, std::move(operation))) std::abort();
        }(*supervisor, std::move(copy));
    });
    supervisor->shutdownNow();

    const double readiness = median(reference);
    const double lease = median(cold);
    std::printf("stand-in readiness (launch to first 200, 5 ms probes): %.1f ms (median of %d)\n", readiness * 1e3, rounds);
    std::printf("cold lease to body: %.1f ms (%.2f x readiness, +%.1f ms)\n", lease * 1e3, lease / readiness,
                (lease - readiness) * 1e3);
    std::printf("bare coroutine call: %.2f us\n", bare * 1e6);
    std::printf("warm lease: %.2f us (%.1f x bare call, overhead %.3f ms)\n", warm * 1e6, warm / bare, (warm - bare) * 1e3);
    const benchlines::Printer bench("inference");
    bench.figure("stand_in_readiness", readiness * 1e3, "ms");
    bench.ratio("cold_lease", lease / readiness, "stand-in readiness");
    bench.ratio("warm_lease", warm / bare, "bare coroutine call");
}

}  // namespace

int main(int argc, char** argv)
{
    {
        QCoreApplication application(argc, argv);
        leaseFigures();
    }
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 1024;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const auto file = folder / ("bench_inference-" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        for (long i = 0; i < mebibytes; ++i) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    // Warm the page cache for both readers alike.
    sha256sum(file);

    std::string reference;
    std::string ours;
    const double referenceSeconds = seconds([&] { reference = sha256sum(file); });
    std::ofstream("/proc/self/clear_refs") << "5";
    const long residentBefore = statusKiB("VmRSS:");
    const double ourSeconds = seconds([&] { ours = PinnedModelStore::sha256(file).value_or(""); });
    const long peak = statusKiB("VmHWM:");
    fs::remove(file);

    std::printf("file: %ld MiB\n", mebibytes);
    std::printf("sha256sum: %.3f s\n", referenceSeconds);
    std::printf("PinnedModelStore::sha256: %.3f s (%.2f x sha256sum)\n", ourSeconds, ourSeconds / referenceSeconds);
    std::printf("resident growth while hashing: %.1f MiB\n", double(peak - residentBefore) / 1024.0);
    benchlines::Printer("inference").ratio("sha256", ourSeconds / referenceSeconds, "sha256sum");
    benchlines::Printer("inference").figure("hashing_resident_growth", double(peak - residentBefore) / 1024.0, "MiB");
    std::printf("digests %s\n", ours == reference ? "match" : "DIFFER");
    return ours == reference ? 0 : 1;
}
