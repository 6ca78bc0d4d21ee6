// The StyleTTS2 section of bench_styletts2_supertonic_inflect, on stand-ins of the published
// widths (styletts2_bench_graphs.py):
//   250-token chunks through the engine's synthesizer, beside a plain loop in the same run calling
//   ONNX Runtime's Run on the same graphs with the same inputs and the same glue written plainly
//   (target: engine time ÷ plain time ≤ 1.10); the share of the engine's time outside model
//   predictions; peak memory after 1 and after N minutes of audio; 30 s of reference mel beside
//   numpy (time and largest difference).
#include "BenchLines.h"
#include "BenchStyleTts2SupertonicInflect.h"

#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.h"

#include <cblas.h>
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
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vocalbrook;

namespace {

constexpr int kChunkTokens = 250;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_styletts2_supertonic_inflect (StyleTTS2): %s\n", what.c_str());
    std::exit(1);
}

std::vector<std::vector<std::int32_t>> chunks(int count)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> symbol(1, 176);
    std::vector<std::vector<std::int32_t>> all(static_cast<std::size_t>(count));
    for (auto& ids : all) {
        ids.push_back(0);
        while (ids.size() < kChunkTokens) ids.push_back(symbol(random));
    }
    return all;
}

std::vector<float> referenceAudio(double durationSeconds)
{
    std::vector<float> audio(static_cast<std::size_t>(durationSeconds * 24000));
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / 24000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159 * 180 * t) + 0.1 * std::sin(2 * 3.14159 * 1200 * t * (1 + 0.1 * std::sin(t))));
    }
    return audio;
}

// The same graphs through ONNX Runtime directly, with the engine's session settings, and the glue
// between them written as plainly as it can be.
struct Plain {
    Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "bench"};
    Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    std::map<std::string, Ort::Session> sessions;

    void open(const std::string& name, const fs::path& folder)
    {
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(MLModel::intraOpThreadLimit());
        sessions.emplace(name, Ort::Session(env, (folder / "model.onnx").c_str(), options));
    }

    // Views of the caller's lists: nothing is copied on the way in.
    struct Input {
        std::string name;
        std::span<const float> floats;
        std::span<const std::int64_t> ints;
        std::vector<std::int64_t> shape;
    };

    // Outputs in the graph's declared order, as float lists.
    std::vector<std::vector<float>> run(const std::string& model, std::vector<Input>& inputs,
                                        std::vector<std::vector<std::int64_t>>* shapes = nullptr)
    {
        Ort::Session& session = sessions.at(model);
        Ort::AllocatorWithDefaultOptions allocator;
        std::vector<Ort::AllocatedStringPtr> held;
        std::vector<const char*> in, out;
        std::vector<Ort::Value> values;
        for (auto& input : inputs) {
            in.push_back(input.name.c_str());
            if (input.ints.empty()) {
                values.push_back(Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(input.floats.data()), input.floats.size(),
                                                                 input.shape.data(), input.shape.size()));
            } else {
                values.push_back(Ort::Value::CreateTensor<std::int64_t>(cpu, const_cast<std::int64_t*>(input.ints.data()),
                                                                        input.ints.size(), input.shape.data(), input.shape.size()));
            }
        }
        for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
            held.push_back(session.GetOutputNameAllocated(i, allocator));
            out.push_back(held.back().get());
        }
        auto results = session.Run(Ort::RunOptions{nullptr}, in.data(), values.data(), values.size(), out.data(), out.size());
        std::vector<std::vector<float>> lists;
        for (auto& result : results) {
            const auto info = result.GetTensorTypeAndShapeInfo();
            const float* data = result.GetTensorData<float>();
            lists.emplace_back(data, data + info.GetElementCount());
            if (shapes) shapes->push_back(info.GetShape());
        }
        return lists;
    }
};

std::vector<float> alignedProduct(const std::vector<float>& features, int channels, int n, const std::vector<float>& alignment, int frames)
{
    std::vector<float> out(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, channels, frames, n, 1.0F, features.data(), n, alignment.data(),
                frames, 0.0F, out.data(), frames);
    return out;
}

std::vector<float> shifted(std::vector<float> x, int channels, int frames)
{
    for (int c = 0; c < channels; ++c) {
        float* row = x.data() + static_cast<std::ptrdiff_t>(c) * frames;
        for (int t = frames - 1; t > 0; --t) row[t] = row[t - 1];
    }
    return x;
}

std::size_t plainChunk(Plain& plain, const std::vector<std::int32_t>& ids, const std::vector<float>& mel, int melFrames, std::uint64_t seed)
{
    const int n = static_cast<int>(ids.size());
    const int T = 256;
    std::vector<std::int64_t> tokens(ids.begin(), ids.end());
    const std::vector<std::int64_t> length{n};
    const std::vector<float> zeros(static_cast<std::size_t>(n), 0.0F);
    std::vector<Plain::Input> in{{"tokens", {}, tokens, {1, n}}, {"input_lengths", {}, length, {1}},
                                 {"text_mask", zeros, {}, {1, n}}};
    const auto tEn = plain.run("text_encoder", in)[0];
    std::vector<std::int64_t> padded(T, 0), mask(T, 0);
    std::copy(tokens.begin(), tokens.end(), padded.begin());
    std::fill_n(mask.begin(), n, 1);
    in = {{"tokens", {}, padded, {1, T}}, {"attention_mask", {}, mask, {1, T}}};
    auto bert = plain.run("bert", in);  // d_en, bert_dur
    const int E = 512;
    std::vector<float> dEn(static_cast<std::size_t>(E * n));
    for (int e = 0; e < E; ++e) std::copy_n(bert[0].begin() + e * T, n, dEn.begin() + e * n);
    in = {{"mel", mel, {}, {1, 1, 80, melFrames}}};
    const auto refS = plain.run("ref_encoder", in)[0];
    StyleTTS2NoiseSource noise(seed);
    auto noiseInit = noise.nextGaussianArray(256);
    auto noisesAux = noise.nextGaussianArray(1024);
    in = {{"noise_init", noiseInit, {}, {1, 1, 256}}, {"noises_aux", noisesAux, {}, {4, 1, 1, 256}},
          {"embedding", bert[1], {}, {1, T, 768}}, {"features", refS, {}, {1, 256}}};
    const auto sPred = plain.run("sampler", in)[0];
    std::vector<float> ref(128), s(128);
    for (int i = 0; i < 128; ++i) {
        ref[static_cast<std::size_t>(i)] = 0.3F * sPred[static_cast<std::size_t>(i)] + 0.7F * refS[static_cast<std::size_t>(i)];
        s[static_cast<std::size_t>(i)] = 0.7F * sPred[static_cast<std::size_t>(128 + i)] + 0.3F * refS[static_cast<std::size_t>(128 + i)];
    }
    in = {{"d_en", dEn, {}, {1, E, n}}, {"s", s, {}, {1, 128}}, {"text_mask", zeros, {}, {1, n}}};
    const auto duration = plain.run("duration_predictor", in);  // logits, d
    std::vector<int> durations(static_cast<std::size_t>(n));
    int frames = 0;
    for (int t = 0; t < n; ++t) {
        float sum = 0;
        for (int c = 0; c < 50; ++c) sum += 1.0F / (std::exp(-duration[0][static_cast<std::size_t>(t * 50 + c)]) + 1.0F);
        durations[static_cast<std::size_t>(t)] = std::max(1, static_cast<int>(std::round(sum)));
        frames += durations[static_cast<std::size_t>(t)];
    }
    std::vector<float> alignment(static_cast<std::size_t>(n) * static_cast<std::size_t>(frames), 0.0F);
    for (int t = 0, start = 0; t < n; start += durations[static_cast<std::size_t>(t)], ++t) {
        for (int f = start; f < start + durations[static_cast<std::size_t>(t)]; ++f) alignment[static_cast<std::size_t>(t) * static_cast<std::size_t>(frames) + static_cast<std::size_t>(f)] = 1.0F;
    }
    const int D = 640;
    std::vector<float> dT(static_cast<std::size_t>(D * n));
    for (int t = 0; t < n; ++t)
        for (int c = 0; c < D; ++c) dT[static_cast<std::size_t>(c * n + t)] = duration[1][static_cast<std::size_t>(t * D + c)];
    auto en = shifted(alignedProduct(dT, D, n, alignment, frames), D, frames);
    auto asr = shifted(alignedProduct(tEn, 512, n, alignment, frames), 512, frames);
    in = {{"en", en, {}, {1, D, frames}}, {"s", s, {}, {1, 128}}};
    auto source = plain.run("fused_f0n_har_source", in);  // har_source, N_pred, F0_pred
    const auto l = static_cast<std::int64_t>(source[2].size());
    in = {{"asr", asr, {}, {1, 512, frames}}, {"f0_pred", source[2], {}, {1, l}}, {"n_pred", source[1], {}, {1, l}}, {"ref", ref, {}, {1, 128}}};
    const auto xPre = plain.run("decoder_pre", in)[0];
    in = {{"x_pre", xPre, {}, {1, 512, 2 * frames}}, {"ref", ref, {}, {1, 128}},
          {"har_source", source[0], {}, {1, 1, static_cast<std::int64_t>(source[0].size())}}};
    const auto wave = plain.run("decoder_upsample", in)[0];
    return wave.size() > 50 ? wave.size() - 50 : 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int runStyleTts2Bench(double minutes)
{
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    const fs::path folder = fs::temp_directory_path() / ("bench-styletts2-" + std::to_string(::getpid()));
    const std::string command = "/usr/bin/python3 " + std::string(VOCALBROOK_TTS_BENCHMARK_DIR) + "/styletts2_bench_graphs.py " + folder.string();
    if (std::system(command.c_str()) != 0) fail("could not write the stand-in graphs");
    auto store = std::make_shared<StyleTTS2ModelStore>(folder, MLComputeUnits::cpuOnly);
    if (auto loaded = store->loadIfNeeded(); !loaded) fail(loaded.error().userMessage());
    const StyleTTS2Synthesizer synthesizer(store);
    const auto extractor = StyleTTS2MelExtractor::makeDefault();
    const auto reference = extractor->compute(referenceAudio(3.0));

    // Warm-up, which also loads the 256-token bucket.
    const auto all = chunks(400);
    if (auto warm = synthesizer.synthesize(all[0], reference.mel, reference.frames, 0.3F, 0.7F, 1); !warm) fail(warm.error().userMessage());

    std::printf("StyleTTS2 (%d-token chunks, stand-ins of the published widths)\n", kChunkTokens);
    Plain plain;
    const fs::path repo = folder / "styletts2";
    plain.open("text_encoder", repo / "text_encoder_fp16.mlmodelc");
    plain.open("bert", repo / "bert_fp16_t256.mlmodelc");
    plain.open("ref_encoder", repo / "ref_encoder_fp16.mlmodelc");
    plain.open("sampler", repo / "fused_diffusion_sampler_fp16_t256.mlmodelc");
    plain.open("duration_predictor", repo / "duration_predictor_fp16.mlmodelc");
    plain.open("fused_f0n_har_source", repo / "fused_f0n_har_source.mlmodelc");
    plain.open("decoder_pre", repo / "decoder_pre_fp16.mlmodelc");
    plain.open("decoder_upsample", repo / "decoder_upsample_fp16.mlmodelc");
    plainChunk(plain, all[0], reference.mel, static_cast<int>(reference.frames), 1);  // warm-up

    // Engine and plain loop take turns chunk by chunk, so a change in the machine's load falls on
    // both alike.
    std::size_t next = 0;
    double engineWall = 0, enginePredicted = 0, audioRest = 0, plainWall = 0, plainAudio = 0;
    const auto runTurns = [&](double audioSeconds) {
        while (audioRest < audioSeconds) {
            const std::size_t chunk = next++;
            const auto& ids = all[chunk % all.size()];
            const auto before = MLModel::totalPredictionTime();
            auto start = Clock::now();
            auto samples = synthesizer.synthesize(ids, reference.mel, reference.frames, 0.3F, 0.7F, chunk + 1);
            engineWall += seconds(start);
            enginePredicted += std::chrono::duration<double>(MLModel::totalPredictionTime() - before).count();
            if (!samples) fail(samples.error().userMessage());
            audioRest += static_cast<double>(samples->size()) / 24000.0;
            start = Clock::now();
            plainAudio += static_cast<double>(plainChunk(plain, ids, reference.mel, static_cast<int>(reference.frames), chunk + 1)) / 24000.0;
            plainWall += seconds(start);
        }
    };
    runTurns(60.0);
    const long peakAfterMinute = benchPeakKiB();
    const std::size_t chunksMinute = next;
    runTurns(minutes * 60.0);
    const long peakAfterAll = benchPeakKiB();
    const std::size_t chunksUsed = next;

    const double engineRtf = engineWall / audioRest;
    const double plainRtf = plainWall / plainAudio;
    std::printf("  chunks: %zu (%zu in the first minute), audio: engine %.1f s, plain %.1f s\n", chunksUsed, chunksMinute,
                audioRest, plainAudio);
    std::printf("  real-time factor: engine %.4f, plain %.4f, ratio %.3f (target <= 1.10)\n", engineRtf, plainRtf,
                engineRtf / plainRtf);
    std::printf("  outside predictions: %.1f %%\n", 100.0 * (1.0 - enginePredicted / engineWall));
    const benchlines::Printer bench("styletts2_supertonic_inflect");
    bench.ratio("StyleTTS2_real_time_factor", engineRtf / plainRtf, "plain ONNX Runtime loop", benchlines::atMost(1.10));
    bench.figure("StyleTTS2_outside_predictions", 100.0 * (1.0 - enginePredicted / engineWall), "%");
    bench.figure("StyleTTS2_peak_memory_growth", 100.0 * (static_cast<double>(peakAfterAll) / static_cast<double>(peakAfterMinute) - 1.0), "%");
    std::printf("  peak memory: after 1 min %ld kB, after %.0f min %ld kB (%+.1f %%)\n", peakAfterMinute, minutes,
                peakAfterAll, 100.0 * (static_cast<double>(peakAfterAll) / static_cast<double>(peakAfterMinute) - 1.0));

    // 30 s of reference mel, beside numpy's.
    const auto audio30 = referenceAudio(30.0);
    std::vector<double> times;
    StyleTTS2MelExtractor::Spectrogram mel30;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        mel30 = extractor->compute(audio30);
        times.push_back(seconds(start));
    }
    const fs::path samples = folder / "samples.f32";
    const fs::path twinMel = folder / "mel.f32";
    std::ofstream(samples, std::ios::binary).write(reinterpret_cast<const char*>(audio30.data()),
                                                   static_cast<std::streamsize>(audio30.size() * sizeof(float)));
    const std::string twin = "/usr/bin/python3 " + std::string(VOCALBROOK_STYLETTS2_TEST_DIR) + "/reference_mel_twin.py "
        + samples.string() + " " + twinMel.string() + " > " + (folder / "twin.txt").string();
    if (std::system(twin.c_str()) != 0) fail("the numpy mel failed");
    long twinFrames = 0;
    double twinSeconds = 0;
    std::ifstream(folder / "twin.txt") >> twinFrames >> twinSeconds;
    std::vector<float> expected(static_cast<std::size_t>(80 * twinFrames));
    std::ifstream(twinMel, std::ios::binary).read(reinterpret_cast<char*>(expected.data()),
                                                  static_cast<std::streamsize>(expected.size() * sizeof(float)));
    float worst = 0;
    for (std::size_t i = 0; i < expected.size() && i < mel30.mel.size(); ++i) worst = std::max(worst, std::abs(expected[i] - mel30.mel[i]));
    std::printf("  reference mel, 30 s (%lld frames): engine %.2f ms (median of 5), numpy %.2f ms, largest difference %.2g\n",
                static_cast<long long>(mel30.frames), 1000 * median(times), 1000 * twinSeconds, static_cast<double>(worst));
    bench.ratio("StyleTTS2_reference_mel", median(times) / twinSeconds, "numpy");
    fs::remove_all(folder);
    return 0;
}
