// The LuxTts and NeuTts engines, run by hand on stand-in graphs with the real shapes.
// LuxTts: a synthesis of 555 generated frames (the large vocoder) from a 5 s prompt, beside a plain
//   loop in the same run that makes the same features and noise and calls ONNX Runtime's Run on
//   the same graphs with the same inputs
//   (target: engine time ÷ plain time ≤ 1.10); real-time factor; the share of the engine's time
//   outside model predictions; peak memory; the 5 s prompt's mel beside numpy's; loading a
//   140,000-line synthetic lexicon into the English front end, words per second.
// NeuTts: 1,279 tokens over 220,000 logits after a 768-id prompt, beside a plain Run loop on the
//   same graphs (target ≤ 1.10); sampling per token (target ≤ 1 ms); seeding; peak memory.
// Usage: bench_luxtts_neutts [--runs N] [--section luxtts|neutts]   (default 7 runs, both sections)
#include "BenchLines.h"
#include "Vocalbrook/Shared/SystemInfo.h"
#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/LuxTts/Assets/LuxTtsModelStore.h"
#include "Vocalbrook/TTS/LuxTts/LuxTtsConstants.h"
#include "Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"
#include "Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSolver.h"
#include "Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"
#include "BenchNeuTtsSection.h"
#include "LuxTtsLexiconBench.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vocalbrook;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long peakKiB()
{
    const auto bytes = vocalbrook::SystemInfo::peakResidentMemoryBytes();
    return bytes ? static_cast<long>(*bytes / 1024) : -1;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_luxtts_neutts: %s\n", what.c_str());
    std::exit(1);
}

// Runs a program and returns its standard output.
std::string capture(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) fail("cannot run " + arguments[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(arguments[1] + " failed");
    return output;
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// ---- LuxTts ----

namespace luxtts {

namespace C = LuxTtsConstants;
const std::string testDir = VOCALBROOK_LUXTTS_TEST_DIR;

std::vector<float> prompt(std::size_t count)
{
    std::vector<float> samples(count);
    std::uint32_t state = 99;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525U + 1013904223U;
        const double t = static_cast<double>(i) / 24000.0;
        samples[i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 180.0 * t)
                                        + (static_cast<double>(state >> 8U) / 16777216.0 - 0.5) * 0.05);
    }
    return samples;
}

// The same predictions through ONNX Runtime directly, with the model layer's session settings,
// on inputs made before the clock starts.
struct Plain {
    Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "bench"};
    Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    Ort::Session encoder{nullptr}, decoder{nullptr}, vocoder{nullptr};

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

    // The whole synthesis written plainly: prompt features, conditions and noise as the engine
    // makes them, then the six predictions. Returns the samples' count, so no work is dropped.
    std::size_t synthesize(const std::vector<float>& samples, std::vector<std::int32_t>& tokens, std::int64_t N, double speed,
                           std::size_t promptIds, std::size_t textIds)
    {
        const auto mel = LuxTtsMelExtractor().extract(samples);
        const auto P = static_cast<std::int64_t>(mel.size());
        const std::int64_t F = *LuxTtsSolver::featuresLength(P, static_cast<std::int64_t>(promptIds),
                                                             static_cast<std::int64_t>(textIds), speed);
        const std::int64_t G = F - P;
        std::vector<float> tokenMask(256, 0.0F);
        std::fill(tokenMask.begin() + N, tokenMask.end(), 1.0F);
        std::vector<float> textCondition(1024 * 100, 0.0F), speechCondition(1024 * 100, 0.0F), frameMask(1024, 0.0F);
        for (std::int64_t f = 0; f < P; ++f)
            for (int c = 0; c < 100; ++c)
                speechCondition[static_cast<std::size_t>(f * 100 + c)] = 0.1F * mel[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)];
        std::fill(frameMask.begin() + F, frameMask.end(), 1.0F);
        const auto map = LuxTtsSolver::tokensIndex(N, F).value();
        auto state = LuxTtsSynthesizer::initialNoise(42, static_cast<std::size_t>(F * 100));

        const char* encoderIn[] = {"tokens", "padding_mask"};
        const char* encoderOut[] = {"token_embeds"};
        Ort::Value encoderInputs[] = {tensor(tokens, {1, 256}), tensor(tokenMask, {1, 256})};
        auto embeds = encoder.Run(Ort::RunOptions{nullptr}, encoderIn, encoderInputs, 2, encoderOut, 1);
        const float* rows = embeds[0].GetTensorData<float>();
        for (std::int64_t f = 0; f < F; ++f) std::copy_n(rows + map[static_cast<std::size_t>(f)] * 100, 100, textCondition.data() + f * 100);

        std::vector<float> x(1024 * 100, 0.0F), t(1, 0.0F), guidance(1, C::guidanceScale);
        const auto grid = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
        const char* decoderIn[] = {"t", "x", "text_condition", "speech_condition", "guidance_scale", "padding_mask"};
        const char* decoderOut[] = {"v"};
        for (int k = 0; k < C::numSteps; ++k) {
            t[0] = static_cast<float>(grid[static_cast<std::size_t>(k)]);
            std::ranges::copy(state, x.begin());
            Ort::Value inputs[] = {tensor(t, {1}), tensor(x, {1, 1024, 100}), tensor(textCondition, {1, 1024, 100}),
                                   tensor(speechCondition, {1, 1024, 100}), tensor(guidance, {1}), tensor(frameMask, {1, 1024})};
            auto v = decoder.Run(Ort::RunOptions{nullptr}, decoderIn, inputs, 6, decoderOut, 1);
            LuxTtsSolver::anchorEulerUpdateInPlace(state, std::span(v[0].GetTensorData<float>(), state.size()), t[0],
                                                   static_cast<float>(grid[static_cast<std::size_t>(k) + 1]), k == 3);
        }
        const std::int64_t B = 555;
        std::vector<float> vocoderMel(static_cast<std::size_t>(100 * B), std::log(C::logMelFloor));
        for (int c = 0; c < 100; ++c)
            for (std::int64_t j = 0; j < G; ++j)
                vocoderMel[static_cast<std::size_t>(c * B + j)] = 10.0F * state[static_cast<std::size_t>((P + j) * 100 + c)];
        const char* vocoderIn[] = {"mel"};
        const char* vocoderOut[] = {"audio"};
        Ort::Value vocoderInputs[] = {tensor(vocoderMel, {1, 100, B})};
        auto audio = vocoder.Run(Ort::RunOptions{nullptr}, vocoderIn, vocoderInputs, 1, vocoderOut, 1);
        const auto count = std::min<std::size_t>(audio[0].GetTensorTypeAndShapeInfo().GetElementCount(),
                                                 static_cast<std::size_t>((G - 1) * 512));
        std::vector<float> output(audio[0].GetTensorData<float>(), audio[0].GetTensorData<float>() + count);
        for (auto& s : output) s = std::clamp(s, -1.0F, 1.0F);
        return output.size();
    }
};

void run(int runs)
{
    std::printf("== LuxTts ==\n");
    const fs::path folder = fs::temp_directory_path() / ("bench_luxtts_" + std::to_string(::getpid()));
    capture({"/usr/bin/python3", testDir + "/make_luxtts_pack.py", (folder / "luxtts").string(), "--vocoder-samples", "real"});
    auto store = std::make_shared<LuxTtsModelStore>(folder, "gpu", std::nullopt);
    if (auto loaded = store->loadIfNeeded(); !loaded) fail(describe(loaded.error()));
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), store);

    // A 5 s prompt (469 frames), 100 prompt ids and 119 text ids: 559 frames at speed 1; the
    // speed is raised until the estimate is the large vocoder's 555.
    const auto samples = prompt(120'000);
    std::vector<std::int64_t> promptIds(100), textIds(119);
    for (std::size_t i = 0; i < promptIds.size(); ++i) promptIds[i] = 1 + static_cast<std::int64_t>(i % 60);
    for (std::size_t i = 0; i < textIds.size(); ++i) textIds[i] = 1 + static_cast<std::int64_t>((i * 7) % 60);
    float speed = 1.0F;
    for (; speed < 1.1F; speed += 0.0001F) {
        const auto F = LuxTtsSolver::featuresLength(469, 100, 119, static_cast<double>(speed));
        if (F && *F - 469 == 555) break;
    }

    const std::int64_t N = 219;
    std::vector<std::int32_t> tokens(256, 0);
    for (std::size_t i = 0; i < 100; ++i) tokens[i] = static_cast<std::int32_t>(promptIds[i]);
    for (std::size_t i = 0; i < 119; ++i) tokens[100 + i] = static_cast<std::int32_t>(textIds[i]);
    // The prompt's rms is above 0.1, so neither side scales it.
    const auto plainRun = [&](Plain& plain) { return plain.synthesize(samples, tokens, N, static_cast<double>(speed), 100, 119); };

    Plain plain;
    plain.encoder = plain.open(folder / "luxtts/gpu/TextEncoder.mlmodelc/model.onnx");
    plain.decoder = plain.open(folder / "luxtts/gpu/FmDecoder.mlmodelc/model.onnx");
    plain.vocoder = plain.open(folder / "luxtts/vocoder/Vocoder555.mlmodelc/model.onnx");

    // One warm-up each: the vocoder loads on first use.
    auto warm = synthesizer.synthesize(promptIds, textIds, samples, speed, 42);
    if (!warm) fail(warm.error().description());
    if (warm->generatedFrames != 555) fail("expected 555 generated frames, got " + std::to_string(warm->generatedFrames));
    plainRun(plain);

    std::vector<double> engineTimes, plainTimes, outsideShares;
    std::size_t produced = 0;
    for (int r = 0; r < runs; ++r) {
        const auto predictedBefore = MLModel::totalPredictionTime();
        const auto start = Clock::now();
        auto result = synthesizer.synthesize(promptIds, textIds, samples, speed, 42);
        const double engine = seconds(start);
        if (!result) fail(result.error().description());
        produced = result->samples.size();
        const double predicted = std::chrono::duration<double>(MLModel::totalPredictionTime() - predictedBefore).count();
        engineTimes.push_back(engine);
        outsideShares.push_back((engine - predicted) / engine);

        const auto plainStart = Clock::now();
        if (plainRun(plain) != result->samples.size()) fail("the plain loop made another length");
        plainTimes.push_back(seconds(plainStart));
        std::printf("run %d: engine %.4f s, plain %.4f s, ratio %.3f, outside predictions %.1f %%\n", r + 1, engine,
                    plainTimes.back(), engine / plainTimes.back(), 100.0 * outsideShares.back());
    }
    const double audioSeconds = static_cast<double>(produced) / 48000.0;
    std::printf("generated frames 555, samples %zu (%.2f s of audio)\n", produced, audioSeconds);
    std::printf("median: engine %.4f s (real-time factor %.4f), plain %.4f s (real-time factor %.4f)\n", median(engineTimes),
                median(engineTimes) / audioSeconds, median(plainTimes), median(plainTimes) / audioSeconds);
    std::printf("median ratio engine / plain: %.3f (target <= 1.10); outside predictions %.1f %%\n",
                median(engineTimes) / median(plainTimes), 100.0 * median(outsideShares));
    const benchlines::Printer bench("luxtts_neutts");
    bench.ratio("LuxTts_engine", median(engineTimes) / median(plainTimes), "plain ONNX Runtime loop", benchlines::atMost(1.10));
    bench.figure("LuxTts_outside_predictions", 100.0 * median(outsideShares), "%");

    // The 5 s prompt's mel beside numpy's best (tables made once, one batched FFT).
    std::vector<double> melTimes;
    for (int r = 0; r < 5; ++r) {
        LuxTtsMelExtractor extractor;
        const auto start = Clock::now();
        const auto frames = extractor.extract(samples);
        melTimes.push_back(seconds(start));
        if (frames.size() != 469) fail("mel frames");
    }
    const fs::path raw = folder / "prompt.f32";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const double numpyTime = std::stod(capture({"/usr/bin/python3", testDir + "/luxtts_twin.py", "meltime", raw.string(), "-"}));
    std::printf("5 s prompt mel: engine %.5f s, numpy %.5f s, ratio %.3f (medians of five)\n", median(melTimes), numpyTime,
                median(melTimes) / numpyTime);
    std::printf("peak memory: %ld KiB\n", peakKiB());
    bench.ratio("LuxTts_prompt_mel", median(melTimes) / numpyTime, "numpy");

    const auto lexicon = testing::benchLuxTtsLexiconLoad(folder, 140'000, 5);
    if (lexicon.words == 0) fail("the front end did not load the synthetic lexicon");
    for (std::size_t r = 0; r < lexicon.loadSeconds.size(); ++r)
        std::printf("lexicon run %zu: load %.4f s, plain inflate-and-split %.4f s\n", r + 1, lexicon.loadSeconds[r],
                    lexicon.referenceSeconds[r]);
    std::printf("lexicon: %zu words (%zu compressed bytes), median load %.4f s = %.0f words/s, ratio to plain %.3f\n",
                lexicon.words, lexicon.compressedBytes, lexicon.medianLoadSeconds, lexicon.wordsPerSecond, lexicon.ratio);
    bench.ratio("LuxTts_lexicon_load", lexicon.ratio, "plain inflate-and-split");
    fs::remove_all(folder);
}

}  // namespace luxtts

}  // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    std::string section;  // empty: both
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--section") section = argv[i + 1];
    }
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    MLModel::retainFreedRunMemory();  // as the application does
    std::ifstream load("/proc/loadavg");
    std::string loadAverage;
    std::getline(load, loadAverage);
    std::printf("load average: %s\n", loadAverage.c_str());
    if (section.empty() || section == "luxtts") luxtts::run(runs);
    if (section.empty() || section == "neutts") vocalbrook::bench::runNeuTtsSection(runs);
    return 0;
}
