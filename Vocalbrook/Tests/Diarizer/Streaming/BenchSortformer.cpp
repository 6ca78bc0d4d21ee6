// bench_sortformer [--hours H] [--memory-hours H]
//
// Four tone voices through SortformerDiarizer::processComplete on a WAV file, with the tiny main
// model at the real input shapes. Reports, all from one run:
//   - the real-time factor of the whole run;
//   - the diarizer's own work (the run minus the model's prediction time) beside the package's
//     one-pass log-mel of the same audio, as a ratio (target at most 1.5);
//   - the speaker-cache update's time per step, mean and p99, over an hour of steps;
//   - the peak resident memory of a run over a longer recording (target under 512 MiB), measured
//     before anything else in the process holds audio.

#include "Vocalbrook/Diarizer/Streaming/SortformerDiarizer.h"
#include "Vocalbrook/Shared/AudioMelSpectrogram.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/Shared/SystemInfo.h"
#include "BenchLines.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vocalbrook;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr float tones[] = {250.0f, 600.0f, 1400.0f, 3200.0f};

// Sample i of the script: voices take 4 s turns in a cycle, with 1 s of silence between them.
float sampleAt(std::int64_t i)
{
    const std::int64_t turn = i / (5 * 16000);
    const std::int64_t within = i % (5 * 16000);
    if (within >= 4 * 16000) return 0.0f;
    const float frequency = tones[turn % 4];
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i % 16000) / 16000.0;
    return 0.3f * static_cast<float>(std::sin(phase));
}

void put32(std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
void put16(std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }

// A 16 kHz mono float WAV written block by block, never whole in memory.
void writeWav(const fs::path& path, std::int64_t samples)
{
    std::ofstream out(path, std::ios::binary);
    const auto bytes = static_cast<std::uint32_t>(samples * 4);
    out.write("RIFF", 4);
    put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 3);
    put16(out, 1);
    put32(out, 16000);
    put32(out, 64000);
    put16(out, 4);
    put16(out, 32);
    out.write("data", 4);
    put32(out, bytes);
    std::vector<float> block(16000);
    for (std::int64_t at = 0; at < samples; at += 16000) {
        const std::int64_t n = std::min<std::int64_t>(16000, samples - at);
        for (std::int64_t k = 0; k < n; ++k) block[static_cast<std::size_t>(k)] = sampleAt(at + k);
        out.write(reinterpret_cast<const char*>(block.data()), n * 4);
    }
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<SortformerDiarizer> makeDiarizer()
{
    auto diarizer = std::make_unique<SortformerDiarizer>(SortformerConfig::defaultConfig(),
                                                         DiarizerTimelineConfig::sortformerDefault);
    auto models = SortformerModels::load(SortformerConfig::defaultConfig(),
                                         fs::path(VOCALBROOK_SORTFORMER_GRAPHS) / "Sortformer_v2.1.mlmodelc");
    if (!models || !diarizer->initialize(std::move(*models))) {
        std::fprintf(stderr, "cannot load the test model\n");
        std::exit(1);
    }
    return diarizer;
}

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("sortformer", VOCALBROOK_SORTFORMER_GRAPHS, "stand-in graph folder");
    double hours = 1.0;
    double memoryHours = 4.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--hours") == 0) hours = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--memory-hours") == 0) memoryHours = std::atof(argv[i + 1]);
    }
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    char pattern[] = "/tmp/bench-sortformer-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;

    // Peak memory first, while nothing else in the process holds audio.
    {
        const fs::path longFile = folder / "long.wav";
        writeWav(longFile, static_cast<std::int64_t>(memoryHours * 3600.0 * 16000.0));
        auto diarizer = makeDiarizer();
        const auto before = SystemInfo::peakResidentMemoryBytes().value_or(0);
        const auto timeline = diarizer->processComplete(longFile, std::nullopt, true, {});
        const auto peak = SystemInfo::peakResidentMemoryBytes().value_or(0);
        if (!timeline) return 1;
        std::printf("peak memory, %.1f h: %.1f MiB (before the run %.1f MiB; target under 512 MiB)\n", memoryHours,
                    static_cast<double>(peak) / 1048576.0, static_cast<double>(before) / 1048576.0);
        benchlines::Printer("sortformer").figure("peak_memory", static_cast<double>(peak) / 1048576.0, "MiB", benchlines::below(512));
        fs::remove(longFile);
    }

    const auto samples = static_cast<std::int64_t>(hours * 3600.0 * 16000.0);
    const fs::path file = folder / "hour.wav";
    writeWav(file, samples);
    auto diarizer = makeDiarizer();
    const auto modelBefore = MLModel::totalPredictionTime();
    const auto start = Clock::now();
    const auto timeline = diarizer->processComplete(file, std::nullopt, true, {});
    const double total = secondsSince(start);
    if (!timeline) return 1;
    const double model = std::chrono::duration<double>(MLModel::totalPredictionTime() - modelBefore).count();
    const double own = total - model;
    std::int64_t segments = 0;
    for (const auto& [slot, record] : (*timeline)->speakers()) segments += static_cast<std::int64_t>(record->finalizedSegmentCount());

    // The reference: the package's one-pass log-mel of the same audio, in the same run.
    std::vector<float> audio(static_cast<std::size_t>(samples));
    for (std::int64_t i = 0; i < samples; ++i) audio[static_cast<std::size_t>(i)] = sampleAt(i);
    AudioMelSpectrogram mel(sortformerMelConfiguration());
    const auto melStart = Clock::now();
    const auto frames = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const double melSeconds = secondsSince(melStart);
    audio = {};

    // The speaker-cache update per step over an hour of steps (7,500 at 0.48 s).
    const auto config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<double> stepTimes;
    const int steps = static_cast<int>(hours * 7500.0);
    std::vector<float> chunk(14 * 512);
    for (auto& v : chunk) v = uniform(rng);
    for (int step = 0; step < steps; ++step) {
        const std::int64_t lc = step == 0 ? 0 : 1;
        const std::size_t frameCount = static_cast<std::size_t>(state.spkcacheLength + state.fifoLength + lc + 13);
        std::vector<float> preds(frameCount * 4);
        for (auto& v : preds) v = uniform(rng);
        const auto t0 = Clock::now();
        const auto updated =
            updater.streamingUpdate(state, std::span<const float>(chunk).first(static_cast<std::size_t>((lc + 13) * 512)),
                                    preds, lc, 7);
        stepTimes.push_back(secondsSince(t0));
        if (!updated) return 1;
    }
    std::sort(stepTimes.begin(), stepTimes.end());
    double mean = 0.0;
    for (const double t : stepTimes) mean += t;
    mean /= static_cast<double>(stepTimes.size());
    const double p99 = stepTimes[std::min(stepTimes.size() - 1, stepTimes.size() * 99 / 100)];

    const double audioSeconds = static_cast<double>(samples) / 16000.0;
    std::printf("audio %.0f s: run %.2f s, real-time factor %.5f, %lld segments, %d mel frames\n", audioSeconds, total,
                total / audioSeconds, static_cast<long long>(segments), frames.melLength);
    std::printf("model %.2f s; diarizer's own work %.2f s; one-pass log-mel %.2f s; ratio %.3f (target at most 1.5)\n",
                model, own, melSeconds, own / melSeconds);
    std::printf("speaker-cache update per step: mean %.1f us, p99 %.1f us over %d steps\n", mean * 1e6, p99 * 1e6, steps);
    const benchlines::Printer bench("sortformer");
    bench.figure("real_time_factor", total / audioSeconds, "x_real_time");
    bench.ratio("own_work", own / melSeconds, "one-pass log-mel", benchlines::atMost(1.5));
    bench.figure("speaker_cache_update_p99", p99 * 1e6, "us");
    fs::remove_all(folder);
    return 0;
}
