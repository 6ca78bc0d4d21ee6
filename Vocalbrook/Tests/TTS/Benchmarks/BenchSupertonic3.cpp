// Supertonic-3 on stand-in graphs of realistic shapes (supertonic3_bench_graphs.py): the engine
// (chunking, front end, noise, tensors, four models per chunk) beside a plain loop that calls
// ONNX Runtime's Run on the same graphs with the same inputs, prepared before the clock starts.
#include "BenchLines.h"
#include "BenchSupertonic3.h"

#include "Vocalbrook/Shared/SystemInfo.h"
#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vocalbrook/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "Vocalbrook/TTS/Supertonic3/Supertonic3Manager.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vocalbrook;
using Clock = std::chrono::steady_clock;

constexpr int kSteps = 8;
constexpr double kSampleRate = 44100.0;

long peakKiB()
{
    const auto bytes = vocalbrook::SystemInfo::peakResidentMemoryBytes();
    return bytes ? static_cast<long>(*bytes / 1024) : -1;
}

// About 150 words a minute of plain English sentences.
std::string textFor(double minutes)
{
    static const char* sentences[] = {
        "The meeting started a little late because the projector would not connect.",
        "Everyone agreed that the budget needs another look before the end of the month.",
        "Sam will send the notes, and Priya will book the room for next Tuesday.",
        "We talked about hiring, the new office, and how to share the support rota.",
    };
    std::string text;
    const auto words = static_cast<int>(minutes * 150);
    for (int count = 0, i = 0; count < words; ++i) {
        const std::string sentence = sentences[i % 4];
        text += (text.empty() ? "" : " ") + sentence;
        count += static_cast<int>(std::count(sentence.begin(), sentence.end(), ' ')) + 1;
    }
    return text;
}

struct Run {
    double wall = 0;
    double audioSeconds = 0;
};

Run runEngine(const Supertonic3Manager& manager, const Supertonic3VoiceStyle& style, const std::string& text)
{
    const auto start = Clock::now();
    auto audio = manager.synthesize(text, "en", style, kSteps, 1.0f, 0.05f);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!audio) {
        std::fprintf(stderr, "bench_styletts2_supertonic_inflect: %s\n", audio.error().userMessage().c_str());
        return {};
    }
    return {wall, static_cast<double>(audio->samples.size()) / kSampleRate};
}

struct Plain {
    Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "bench"};
    Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    Ort::Session duration{nullptr}, text{nullptr}, estimator{nullptr}, vocoder{nullptr};

    Ort::Session open(const fs::path& model)
    {
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(MLModel::intraOpThreadLimit());
        return Ort::Session(env, model.c_str(), options);
    }

    template <class T>
    Ort::Value tensor(std::vector<T>& data, const std::vector<std::int64_t>& shape)
    {
        return Ort::Value::CreateTensor<T>(cpu, data.data(), data.size(), shape.data(), shape.size());
    }

    static std::vector<Ort::Value> run(Ort::Session& session, const std::vector<const char*>& names, std::vector<Ort::Value>& values,
                                       const char* output)
    {
        return session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output, 1);
    }
};

// One chunk's inputs as the engine builds them.
struct ChunkInputs {
    std::vector<std::int32_t> ids;
    std::vector<float> mask;
    std::vector<float> noise;
    std::vector<float> latentMask;
    std::int64_t length = 0;
    std::int64_t samples = 0;
};

Run runPlain(Plain& plain, std::vector<ChunkInputs>& chunks, const Supertonic3VoiceStyle& style)
{
    std::vector<float> ttl = style.ttlValues;
    std::vector<float> dp = style.dpValues;
    std::vector<float> total{static_cast<float>(kSteps)};
    Run run;
    // Kept as a caller would keep it, in one buffer sized from the prepared inputs: the plain
    // loop never copies its audio twice.
    std::vector<float> audio;
    std::size_t capacity = 0;
    for (const ChunkInputs& chunk : chunks) capacity += static_cast<std::size_t>(chunk.samples) + 2205;
    const auto start = Clock::now();
    audio.reserve(capacity);
    for (ChunkInputs& chunk : chunks) {
        const std::int64_t T = static_cast<std::int64_t>(chunk.ids.size());
        std::vector<Ort::Value> durationInputs;
        durationInputs.push_back(plain.tensor(chunk.ids, {1, T}));
        durationInputs.push_back(plain.tensor(chunk.mask, {1, 1, T}));
        durationInputs.push_back(plain.tensor(dp, {1, 8, 16}));
        Plain::run(plain.duration, {"text_ids", "text_mask", "style_dp"}, durationInputs, "duration");

        std::vector<Ort::Value> textInputs;
        textInputs.push_back(plain.tensor(chunk.ids, {1, T}));
        textInputs.push_back(plain.tensor(chunk.mask, {1, 1, T}));
        textInputs.push_back(plain.tensor(ttl, {1, 50, 256}));
        auto textEmb = Plain::run(plain.text, {"text_ids", "text_mask", "style_ttl"}, textInputs, "text_emb");

        std::vector<float> latent = chunk.noise;
        for (int step = 0; step < kSteps; ++step) {
            std::vector<float> current{static_cast<float>(step)};
            std::vector<Ort::Value> inputs;
            inputs.push_back(plain.tensor(latent, {1, 144, chunk.length}));
            inputs.push_back(std::move(textEmb[0]));
            inputs.push_back(plain.tensor(ttl, {1, 50, 256}));
            inputs.push_back(plain.tensor(chunk.latentMask, {1, 1, chunk.length}));
            inputs.push_back(plain.tensor(chunk.mask, {1, 1, T}));
            inputs.push_back(plain.tensor(current, {1}));
            inputs.push_back(plain.tensor(total, {1}));
            auto out = Plain::run(plain.estimator,
                                  {"noisy_latent", "text_emb", "style_ttl", "latent_mask", "text_mask", "current_step", "total_step"},
                                  inputs, "denoised_latent");
            textEmb[0] = std::move(inputs[1]);
            const float* values = out[0].GetTensorData<float>();
            std::copy(values, values + latent.size(), latent.begin());
        }
        std::vector<Ort::Value> vocoderInputs;
        vocoderInputs.push_back(plain.tensor(latent, {1, 144, chunk.length}));
        auto wav = Plain::run(plain.vocoder, {"latent"}, vocoderInputs, "wav");
        const auto produced = static_cast<std::int64_t>(wav[0].GetTensorTypeAndShapeInfo().GetElementCount());
        const float* samples = wav[0].GetTensorData<float>();
        if (!audio.empty()) audio.insert(audio.end(), 2205, 0.0f);
        audio.insert(audio.end(), samples, samples + std::min(produced, chunk.samples));
    }
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.audioSeconds = static_cast<double>(audio.size()) / kSampleRate;
    return run;
}

}  // namespace

int runSupertonic3Bench(double minutes)
{
    char pattern[] = "/tmp/bench-supertonic3-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path repository = root / "supertonic-3";
    const std::string command = "/usr/bin/python3 " + std::string(VOCALBROOK_TTS_BENCHMARK_DIR) + "/supertonic3_bench_graphs.py "
        + repository.string();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_styletts2_supertonic_inflect: could not write the stand-in graphs\n");
        return 1;
    }

    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::fp16Dynamic());
    if (auto ready = manager.initialize(); !ready) {
        std::fprintf(stderr, "bench_styletts2_supertonic_inflect: %s\n", ready.error().userMessage().c_str());
        return 1;
    }
    const Supertonic3VoiceStyle style{"bench", std::vector<float>(12800, 0.01f), {1, 50, 256}, std::vector<float>(128, 0.01f), {1, 8, 16}};

    runEngine(manager, style, textFor(0.2));  // warm-up
    const Run minute = runEngine(manager, style, textFor(1));
    const long peakAfterMinute = peakKiB();
    const std::string text = textFor(minutes);
    const auto predictionBefore = MLModel::totalPredictionTime();
    const Run engine = runEngine(manager, style, text);
    const double predicted = std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionBefore).count();
    const long peakAfterAll = peakKiB();
    if (engine.wall <= 0 || minute.wall <= 0) return 1;

    // The plain loop's inputs: the same chunks, ids, masks and a latent of the same length.
    std::vector<ChunkInputs> chunks;
    std::mt19937 generator(1);
    std::normal_distribution<float> gaussian;
    // The stand-in index maps every scalar below 12,288 to itself.
    std::vector<std::int64_t> index(12288);
    for (std::size_t v = 0; v < index.size(); ++v) index[v] = static_cast<std::int64_t>(v % 12288);
    const Supertonic3UnicodeProcessor processor(index);
    for (const std::string& piece : Supertonic3TextChunker::chunk(text, 70)) {
        auto encoded = processor.encode({piece}, {"en"});
        if (!encoded) return 1;
        ChunkInputs chunk;
        for (const std::int64_t id : encoded->ids[0]) chunk.ids.push_back(static_cast<std::int32_t>(id));
        chunk.mask = encoded->mask[0][0];
        float unmasked = 0;
        for (const float m : chunk.mask) unmasked += m;
        const float seconds = std::max(unmasked * 0.06f, 0.05f);
        chunk.samples = static_cast<std::int64_t>(seconds * static_cast<float>(kSampleRate));
        chunk.length = (chunk.samples + 3071) / 3072;
        chunk.noise.resize(static_cast<std::size_t>(144 * chunk.length));
        for (float& value : chunk.noise) value = gaussian(generator);
        chunk.latentMask.assign(static_cast<std::size_t>(chunk.length), 1.0f);
        chunks.push_back(std::move(chunk));
    }
    Plain plain;
    plain.duration = plain.open(repository / "DurationPredictor.mlmodelc/model.onnx");
    plain.text = plain.open(repository / "TextEncoder.mlmodelc/model.onnx");
    plain.estimator = plain.open(repository / "VectorEstimator.mlmodelc/model.onnx");
    plain.vocoder = plain.open(repository / "Vocoder.mlmodelc/model.onnx");
    const Run reference = runPlain(plain, chunks, style);

    const double engineFactor = engine.wall / engine.audioSeconds;
    const double plainFactor = reference.wall / reference.audioSeconds;
    std::printf("supertonic-3: %zu chunks, %.1f min of audio (plain %.1f min), %d flow steps\n", chunks.size(),
                engine.audioSeconds / 60, reference.audioSeconds / 60, kSteps);
    std::printf("supertonic-3 real-time factor: engine %.4f, plain %.4f, ratio %.3f (target <= 1.10)\n", engineFactor,
                plainFactor, engineFactor / plainFactor);
    std::printf("supertonic-3 outside predictions: %.1f %%\n", 100.0 * (1.0 - predicted / engine.wall));
    const benchlines::Printer bench("styletts2_supertonic_inflect");
    bench.ratio("Supertonic3_real_time_factor", engineFactor / plainFactor, "plain ONNX Runtime loop", benchlines::atMost(1.10));
    bench.figure("Supertonic3_outside_predictions", 100.0 * (1.0 - predicted / engine.wall), "%");
    // The engine returns the whole recording, so its peak grows with the audio it hands back.
    const double audioKiB = engine.audioSeconds * kSampleRate * sizeof(float) / 1024.0;
    std::printf("supertonic-3 peak memory: after 1 min %ld kB, after %.0f min %ld kB (%+.1f %%); the returned audio is "
                "%.0f kB, growth beyond it %+.1f %%\n",
                peakAfterMinute, minutes, peakAfterAll,
                100.0 * (static_cast<double>(peakAfterAll) / static_cast<double>(peakAfterMinute) - 1.0), audioKiB,
                100.0 * ((static_cast<double>(peakAfterAll) - audioKiB) / static_cast<double>(peakAfterMinute) - 1.0));
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
