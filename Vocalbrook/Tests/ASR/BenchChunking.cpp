// Long recordings on the disk-backed road with 1, 2 and 4 chunk workers, in one run: wall time,
// speed-up over one worker, identical transcripts, and the peak anonymous memory of ten minutes
// against that of the full length. Each run prints its stages as the recogniser logs them: the
// conversion (beside the chunks), the time the chunks waited for converted audio, planning, the
// chunks themselves and merging. Each recording is transcribed in a child process forked from the
// same state, so a peak does not carry the heap that earlier runs left behind.
// Usage: bench_chunking [--minutes N] [--workers N]   (default 60; ten minutes is always measured
// first). With --workers only the full length on that many workers runs, in this process: for a profile.
#include "ScriptedAsrModels.h"
#include "TestFixtures.h"
#include "BenchLines.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace vocalbrook;
using Clock = std::chrono::steady_clock;
using numbertext::fixed;

namespace {

using vocalbrook::testing::kFrame;

long anonymousKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// The highest RssAnon seen while it lives, sampled every 10 ms.
class PeakSampler {
public:
    PeakSampler()
        : m_thread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                m_peak = std::max(m_peak.load(), anonymousKilobytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    {
    }
    long peak()
    {
        m_thread.request_stop();
        m_thread.join();
        return std::max(m_peak.load(), anonymousKilobytes());
    }

private:
    std::atomic<long> m_peak{0};
    std::jthread m_thread;
};

// A token every 5 frames, a 1.5 s pause every 20 s, ids cycling below the blank.
std::vector<float> speech(int minutes)
{
    const int frames = minutes * 60 * 16000 / kFrame;
    std::vector<testing::ScriptedToken> script;
    int last = 0;
    for (int frame = 2; frame + 6 < frames; frame += 5) {
        if (frame % 250 < 19) continue;
        script.emplace_back(frame, 1 + static_cast<int>(script.size()) % 4000);
        last = frame;
    }
    script.emplace_back(last + 3, 0);
    return testing::scriptedAudio(frames * kFrame, script);
}

struct Run {
    double seconds = 0.0;
    long peakKilobytes = 0;
    std::string text;
    std::string stages;
};

// Keeps the recogniser's lines on its stages.
class StageLines final : public LogSink {
public:
    bool isEnabled(UnifiedLogType) const override { return true; }
    void write(std::string_view, std::string_view category, UnifiedLogType, std::string_view message) override
    {
        if ((category == "ChunkProcessor" && message.starts_with("Chunked recognition"))
            || (category == "ASR" && message.starts_with("Conversion of the recording"))) {
            const std::lock_guard guard(m_mutex);
            m_text += "  ";
            m_text += message;
            m_text += "\n";
        }
    }
    std::string text() const
    {
        const std::lock_guard guard(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

Run transcribe(const std::filesystem::path& file, const AsrModels& models, int workers)
{
    ASRConfig config = ASRConfig::defaultConfig();
    config.parallelChunkConcurrency = workers;
    AsrManager manager(config, models);
    auto state = TdtDecoderState::make(2);
    if (!state) std::exit(1);
    const auto stages = std::make_shared<StageLines>();
    AppLogger::replaceSink(stages);
    AppLogger::setMinimumLevel(AppLogger::Level::info);
    PeakSampler sampler;
    const auto start = Clock::now();
    auto result = manager.transcribe(file, *state, std::nullopt);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKilobytes = sampler.peak();
    if (!result) {
        std::fprintf(stderr, "transcription failed: %s\n", result.error().userMessage().c_str());
        std::exit(1);
    }
    run.text = std::move(result->text);
    run.stages = stages->text();
    return run;
}

struct FdClose {
    void operator()(const int* fd) const noexcept { ::close(*fd); }
};

bool readAll(int fd, void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void writeAll(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, at, size);
        if (put <= 0) return;
        at += put;
        size -= static_cast<std::size_t>(put);
    }
}

// transcribe() in a forked child, which starts from the parent's heap as it stands, whatever earlier
// runs did to theirs. Running them in turn in one process measured the order of the runs: the
// same ten minutes peaked a third higher after the one- and two-worker runs.
Run transcribeApart(const std::filesystem::path& file, const AsrModels& models, int workers)
{
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) std::exit(1);
    const std::unique_ptr<const int, FdClose> readEnd(&fds[0]);
    const pid_t child = ::fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        const Run run = transcribe(file, models, workers);
        const std::size_t length = run.text.size();
        const std::size_t stagesLength = run.stages.size();
        writeAll(fds[1], &run.seconds, sizeof run.seconds);
        writeAll(fds[1], &run.peakKilobytes, sizeof run.peakKilobytes);
        writeAll(fds[1], &length, sizeof length);
        writeAll(fds[1], run.text.data(), length);
        writeAll(fds[1], &stagesLength, sizeof stagesLength);
        writeAll(fds[1], run.stages.data(), stagesLength);
        std::_Exit(0);
    }
    ::close(fds[1]);
    Run run;
    std::size_t length = 0;
    bool ok = readAll(fds[0], &run.seconds, sizeof run.seconds)
              && readAll(fds[0], &run.peakKilobytes, sizeof run.peakKilobytes)
              && readAll(fds[0], &length, sizeof length);
    if (ok) {
        run.text.resize(length);
        ok = readAll(fds[0], run.text.data(), length) && readAll(fds[0], &length, sizeof length);
    }
    if (ok) {
        run.stages.resize(length);
        ok = readAll(fds[0], run.stages.data(), length);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    int minutes = 60;
    int onlyWorkers = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--minutes") minutes = std::max(10, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--workers") onlyWorkers = std::max(1, std::atoi(argv[i + 1]));
    }
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    // As the application does before its models load.
    MLModel::setIntraOpThreadLimit(intraOpThreadsForChunkWorkers(cores, ASRConfig::defaultConfig().parallelChunkConcurrency));
    MLModel::retainFreedRunMemory();

    testing::TemporaryFolder folder;
    AudioSourceFactory::setDefaultTemporaryDirectory(folder.path());
    testing::writeScriptedModelSet(folder / "ultra", AsrModelVersion::ultra);
    auto models = AsrModels::loadLocal(folder / "ultra", AsrModelVersion::ultra);
    if (!models) {
        std::fprintf(stderr, "models: %s\n", models.error().userMessage().c_str());
        return 1;
    }
    const auto tenMinutes = folder / "ten.wav";
    const auto full = folder / "full.wav";
    testing::writeFloatWav(full, speech(minutes));
    if (onlyWorkers > 0) {
        const Run run = transcribe(full, *models, onlyWorkers);
        std::printf("%d min, %d workers: %s s\n%s", minutes, onlyWorkers, fixed(run.seconds, 2).c_str(), run.stages.c_str());
        return 0;
    }
    testing::writeFloatWav(tenMinutes, speech(10));

    std::printf("cores %d, intra-op thread limit %d\n", cores, MLModel::intraOpThreadLimit());
    const Run shortRun = transcribeApart(tenMinutes, *models, 4);
    std::printf("10 min, 4 workers: %s s, peak RssAnon %s MiB\n", fixed(shortRun.seconds, 2).c_str(),
                fixed(shortRun.peakKilobytes / 1024.0, 1).c_str());

    // The stages before the chunks, alone: the file converted to the recogniser's rate, then the
    // chunk starts planned over it. In the runs below both go on beside the chunks.
    double conversionSeconds = 0.0;
    double planningSeconds = 0.0;
    {
        const auto started = Clock::now();
        auto source = AudioSourceFactory().makeDiskBackedSource(full, 16000);
        if (!source) return 1;
        conversionSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        const auto planned = Clock::now();
        const ChunkProcessor processor(source->source, source->source.sampleCount());
        const auto layout = processor.chunkLayout(false, AsrModelVersion::ultra);
        if (!processor.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                 layout.warmupPrefixSamples > 0)
            || !processor.speechEndSamples()) {
            return 1;
        }
        planningSeconds = std::chrono::duration<double>(Clock::now() - planned).count();
        source->source.cleanup();
        std::printf("%d min stages before the chunks: conversion %s s, planning %s s\n", minutes,
                    fixed(conversionSeconds, 2).c_str(), fixed(planningSeconds, 2).c_str());
    }

    std::optional<Run> reference;
    bool identical = true;
    long peak = 0;
    for (const int workers : {1, 2, 4}) {
        const Run run = transcribeApart(full, *models, workers);
        if (!reference) reference = run;
        identical = identical && run.text == reference->text;
        peak = std::max(peak, run.peakKilobytes);
        std::printf("%d min, %d worker%s: %s s, speed-up %sx, peak RssAnon %s MiB\n", minutes, workers,
                    workers == 1 ? "" : "s", fixed(run.seconds, 2).c_str(),
                    fixed(reference->seconds / run.seconds, 2).c_str(), fixed(run.peakKilobytes / 1024.0, 1).c_str());
        std::printf("%s", run.stages.c_str());
        const benchlines::Printer bench("chunking");
        // The stages as figures too, read back from the recogniser's line.
        const std::string prefix = std::to_string(minutes) + "_min_" + std::to_string(workers) + "_workers_";
        if (const auto at = run.stages.find("waited for audio "); at != std::string::npos) {
            double waited = 0, planning = 0, chunks = 0, busy = 0, onCore = 0, merging = 0;
            long faults = 0;
            if (std::sscanf(run.stages.c_str() + at,
                            "waited for audio %lfs, planning %lfs, chunks %lfs (workers busy %lfs, on a core %lfs, "
                            "%ld page faults), merging %lfs",
                            &waited, &planning, &chunks, &busy, &onCore, &faults, &merging)
                == 7) {
                bench.figure(prefix + "waited_for_audio", waited, "s");
                bench.figure(prefix + "planning", planning, "s");
                bench.figure(prefix + "chunks", chunks, "s");
                bench.figure(prefix + "workers_busy", busy, "s");
                bench.figure(prefix + "workers_on_a_core", onCore, "s");
                bench.figure(prefix + "merging", merging, "s");
            }
        }
        bench.figure(std::to_string(minutes) + "_min_" + std::to_string(workers) + "_workers", run.seconds, "s");
        if (workers > 1) {
            bench.ratio(std::to_string(minutes) + "_min_" + std::to_string(workers) + "_workers_speedup",
                        reference->seconds / run.seconds, "1 worker", workers == 4 ? std::optional(benchlines::atLeast(2.5)) : std::nullopt);
        }
    }
    std::printf("transcripts identical: %s\n", identical ? "yes" : "no");
    benchlines::Printer("chunking").figure("transcripts_identical", identical ? 1 : 0, "bool", benchlines::atLeast(1),
                                          "1 worker's transcript");

    // The array road of ten minutes: chunk decoding alone, without the serial file conversion.
    {
        const std::vector<float> samples = speech(10);
        double single = 0.0;
        for (const int workers : {1, 4}) {
            ASRConfig config = ASRConfig::defaultConfig();
            config.parallelChunkConcurrency = workers;
            AsrManager manager(config, *models);
            auto state = TdtDecoderState::make(2);
            if (!state) return 1;
            const auto start = Clock::now();
            if (!manager.transcribe(samples, *state, std::nullopt)) return 1;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (workers == 1) single = seconds;
            std::printf("10 min in memory, %d worker%s: %s s, speed-up %sx\n", workers, workers == 1 ? "" : "s",
                        fixed(seconds, 2).c_str(), fixed(single / seconds, 2).c_str());
            if (workers > 1) {
                benchlines::Printer("chunking").ratio("10_min_in_memory_4_workers_speedup", single / seconds, "1 worker");
            }
        }
    }
    std::printf("peak RssAnon %d min / 10 min (4 workers): %s\n", minutes,
                fixed(static_cast<double>(peak) / static_cast<double>(shortRun.peakKilobytes), 3).c_str());
    benchlines::Printer("chunking").ratio("peak_rss_anon", static_cast<double>(peak) / static_cast<double>(shortRun.peakKilobytes),
                                         "10 min on 4 workers");
    return identical ? 0 : 1;
}
