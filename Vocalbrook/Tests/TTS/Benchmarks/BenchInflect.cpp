// The Inflect section of bench_styletts2_supertonic_inflect, on micro stand-ins of the published
// shapes (inflect_bench_graphs.py):
//   N minutes of speech in 200-symbol chunks through the engine's synthesizer, beside a plain loop
//   in the same run calling ONNX Runtime's Run on the same graphs with the same inputs and noise
//   (target: engine time ÷ plain time ≤ 1.10); the share outside model predictions; peak memory
//   after 1 and after N minutes; the latent noise beside numpy's vectorised SplitMix64.
#include "BenchLines.h"
#include "BenchStyleTts2SupertonicInflect.h"

#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/Inflect/Assets/InflectModelStore.h"
#include "Vocalbrook/TTS/Inflect/Pipeline/InflectSynthesizer.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vocalbrook;

namespace {

constexpr int kChannels = 192;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_styletts2_supertonic_inflect (Inflect): %s\n", what.c_str());
    std::exit(1);
}

std::vector<std::vector<std::int32_t>> chunks(int count)
{
    std::mt19937 random(9);
    std::uniform_int_distribution<int> symbol(1, 177);
    std::vector<std::vector<std::int32_t>> all(static_cast<std::size_t>(count));
    for (auto& ids : all) {
        std::vector<std::int32_t> raw(200);
        for (auto& id : raw) id = symbol(random);
        ids = InflectSymbols::intersperse(raw);
    }
    return all;
}

struct Plain {
    Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "bench"};
    Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    std::map<std::string, Ort::Session> sessions;

    Ort::Session& open(const std::string& name, const fs::path& folder)
    {
        if (auto found = sessions.find(name); found != sessions.end()) return found->second;
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(MLModel::intraOpThreadLimit());
        return sessions.emplace(name, Ort::Session(env, (folder / "model.onnx").c_str(), options)).first->second;
    }
};

std::size_t plainChunk(Plain& plain, const fs::path& repo, const std::vector<std::int32_t>& ids, std::uint64_t seed)
{
    std::vector<std::int64_t> tokens(512, 0);
    std::copy(ids.begin(), ids.end(), tokens.begin());
    std::vector<float> mask(512, 0.0F);
    std::fill_n(mask.begin(), ids.size(), 1.0F);
    const std::int64_t tokenShape[] = {1, 512};
    const std::int64_t maskShape[] = {1, 1, 512};
    Ort::Value encoderInputs[] = {
        Ort::Value::CreateTensor<std::int64_t>(plain.cpu, tokens.data(), tokens.size(), tokenShape, 2),
        Ort::Value::CreateTensor<float>(plain.cpu, mask.data(), mask.size(), maskShape, 3)};
    const char* encoderIn[] = {"tokens", "x_mask"};
    const char* encoderOut[] = {"m_p", "logs_p", "logw"};
    auto encoded = plain.open("encoder", repo / "encoder.mlmodelc")
                       .Run(Ort::RunOptions{nullptr}, encoderIn, encoderInputs, 2, encoderOut, 3);
    const float* means = encoded[0].GetTensorData<float>();
    const float* logScales = encoded[1].GetTensorData<float>();
    const float* logDurations = encoded[2].GetTensorData<float>();
    std::vector<int> durations(ids.size());
    int total = 0;
    for (std::size_t j = 0; j < ids.size(); ++j) {
        durations[j] = std::max(0, static_cast<int>(std::ceil(std::exp(logDurations[j]))));
        total += durations[j];
    }
    const int bucket = *std::find_if(InflectConstants::frameBuckets.begin(), InflectConstants::frameBuckets.end(),
                                     [&](int b) { return b >= total; });
    std::vector<float> latent(static_cast<std::size_t>(kChannels * bucket), 0.0F);
    std::vector<float> frameMask(static_cast<std::size_t>(bucket), 0.0F);
    std::fill_n(frameMask.begin(), total, 1.0F);
    InflectNoise noise(seed);
    for (std::size_t j = 0, t = 0; j < ids.size(); ++j) {
        for (int f = 0; f < durations[j]; ++f, ++t) {
            for (int k = 0; k < kChannels; ++k) {
                const std::size_t prior = static_cast<std::size_t>(k) * 512 + j;
                latent[static_cast<std::size_t>(k * bucket) + t] = means[prior] + 0.667F * (noise.nextGaussian() * std::exp(logScales[prior]));
            }
        }
    }
    const std::int64_t latentShape[] = {1, kChannels, bucket};
    const std::int64_t frameShape[] = {1, 1, bucket};
    Ort::Value synthInputs[] = {
        Ort::Value::CreateTensor<float>(plain.cpu, latent.data(), latent.size(), latentShape, 3),
        Ort::Value::CreateTensor<float>(plain.cpu, frameMask.data(), frameMask.size(), frameShape, 3)};
    const char* synthIn[] = {"z_p", "y_mask"};
    const char* synthOut[] = {"audio"};
    const std::string name = "synthesizer_f" + std::to_string(bucket) + ".mlmodelc";
    auto audio = plain.open(name, repo / name).Run(Ort::RunOptions{nullptr}, synthIn, synthInputs, 2, synthOut, 1);
    const std::size_t count = std::min<std::size_t>(audio[0].GetTensorTypeAndShapeInfo().GetElementCount(),
                                                    static_cast<std::size_t>(total) * 256);
    std::vector<float> samples(audio[0].GetTensorData<float>(), audio[0].GetTensorData<float>() + count);
    InflectSynthesizer::edgeFade(samples);
    for (float& sample : samples) sample = std::clamp(sample, -1.0F, 1.0F);
    return samples.size();
}

}  // namespace

int runInflectBench(double minutes)
{
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    const fs::path folder = fs::temp_directory_path() / ("bench-inflect-" + std::to_string(::getpid()));
    const std::string command = "/usr/bin/python3 " + std::string(VOCALBROOK_TTS_BENCHMARK_DIR) + "/inflect_bench_graphs.py " + folder.string();
    if (std::system(command.c_str()) != 0) fail("could not write the stand-in graphs");
    auto store = std::make_shared<InflectModelStore>(InflectVariant::micro, folder, MLComputeUnits::cpuOnly);
    if (auto loaded = store->loadIfNeeded(); !loaded) fail(loaded.error().userMessage());
    const InflectSynthesizer synthesizer(store, InflectVariant::micro);
    const auto all = chunks(200);
    if (auto warm = synthesizer.synthesize(all[0], 0.667F, 1.0F, 1); !warm) fail(warm.error().userMessage());

    std::printf("Inflect micro (200-symbol chunks, stand-ins of the published shapes)\n");
    Plain plain;
    const fs::path repo = folder / "inflect-v2-coreml/micro";
    plainChunk(plain, repo, all[0], 1);  // warm-up
    // Engine and plain loop take turns chunk by chunk, so a change in the machine's load falls on
    // both alike.
    std::size_t next = 0;
    double wall = 0, audio = 0, predicted = 0, plainWall = 0, plainAudio = 0;
    const auto runTurns = [&](double audioSeconds) {
        while (audio < audioSeconds) {
            const std::size_t chunk = next++;
            const auto& ids = all[chunk % all.size()];
            const auto before = MLModel::totalPredictionTime();
            auto start = Clock::now();
            auto samples = synthesizer.synthesize(ids, 0.667F, 1.0F, chunk + 1);
            wall += seconds(start);
            predicted += std::chrono::duration<double>(MLModel::totalPredictionTime() - before).count();
            if (!samples) fail(samples.error().userMessage());
            audio += static_cast<double>(samples->size()) / 24000.0;
            start = Clock::now();
            plainAudio += static_cast<double>(plainChunk(plain, repo, ids, chunk + 1)) / 24000.0;
            plainWall += seconds(start);
        }
    };
    runTurns(60.0);
    const long peakAfterMinute = benchPeakKiB();
    runTurns(minutes * 60.0);
    const long peakAfterAll = benchPeakKiB();
    const std::size_t used = next;
    std::printf("  chunks: %zu, audio: engine %.1f s, plain %.1f s\n", used, audio, plainAudio);
    std::printf("  real-time factor: engine %.4f, plain %.4f, ratio %.3f (target <= 1.10)\n", wall / audio, plainWall / plainAudio,
                (wall / audio) / (plainWall / plainAudio));
    std::printf("  outside predictions: %.1f %%\n", 100.0 * (1.0 - predicted / wall));
    const benchlines::Printer bench("styletts2_supertonic_inflect");
    bench.ratio("Inflect_real_time_factor", (wall / audio) / (plainWall / plainAudio), "plain ONNX Runtime loop", benchlines::atMost(1.10));
    bench.figure("Inflect_outside_predictions", 100.0 * (1.0 - predicted / wall), "%");
    std::printf("  peak memory: after 1 min %ld kB, after %.0f min %ld kB (%+.1f %%)\n", peakAfterMinute, minutes, peakAfterAll,
                100.0 * (static_cast<double>(peakAfterAll) / static_cast<double>(peakAfterMinute) - 1.0));

    // The latent noise beside numpy's vectorised SplitMix64.
    constexpr int draws = 10'000'000;
    std::vector<float> mine(draws);
    const auto start = Clock::now();
    InflectNoise noise(12345);
    for (float& value : mine) value = noise.nextGaussian();
    const double mineSeconds = seconds(start);
    const std::string twin = "/usr/bin/python3 " + std::string(VOCALBROOK_INFLECT_TEST_DIR) + "/inflect_noise_twin.py 12345 "
        + std::to_string(draws) + " " + (folder / "noise.f32").string() + " > " + (folder / "noise.txt").string();
    if (std::system(twin.c_str()) != 0) fail("the numpy noise failed");
    double twinSeconds = 0;
    std::ifstream(folder / "noise.txt") >> twinSeconds;
    std::vector<float> expected(draws);
    std::ifstream(folder / "noise.f32", std::ios::binary).read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(draws * sizeof(float)));
    float worst = 0;
    for (int i = 0; i < draws; ++i) worst = std::max(worst, std::abs(mine[static_cast<std::size_t>(i)] - expected[static_cast<std::size_t>(i)]));
    std::printf("  latent noise, %d draws: engine %.1f ms, numpy %.1f ms, largest difference %.2g (target <= 1e-6)\n", draws,
                1000 * mineSeconds, 1000 * twinSeconds, static_cast<double>(worst));
    bench.ratio("Inflect_latent_noise", mineSeconds / twinSeconds, "numpy");
    bench.figure("Inflect_latent_noise_largest_difference", static_cast<double>(worst), "-", benchlines::atMost(1e-6));
    fs::remove_all(folder);
    return 0;
}
