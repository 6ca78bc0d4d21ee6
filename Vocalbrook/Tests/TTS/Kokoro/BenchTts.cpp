// bench_tts: the Kokoro synthesizer on a 510-phoneme request through seven stage graphs with the
// tensor sizes of 2,000 acoustic frames, beside a bare loop of ONNX Runtime's own Run on the same
// model files and the same inputs, one intra-op thread, timed in this thread's processor time.
// After one warm-up of each, a few turns of
// one synthesis and one bare loop; prints every turn's real-time factors, their ratio (target
// ≤ 1.10) and the synthesizer's share of time spent outside the predictions, and the medians.
//
// Usage: bench_tts [--graphs FOLDER] [--turns N]   (the graphs are made by the build, at bench sizes)

#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedArrays.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedSynthesizer.h"

#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vocalbrook;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_tts: %s\n", what.c_str());
    std::exit(1);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's processor time: with one intra-op thread every prediction runs on it, and time
// the machine's other work takes from it is left out.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// An owned tensor for the bare loop: bytes, shape and element type.
struct Tensor {
    std::vector<std::byte> bytes;
    std::vector<std::int64_t> shape;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;

    Ort::Value value()
    {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        return Ort::Value::CreateTensor(memory, bytes.data(), bytes.size(), shape.data(), shape.size(), type);
    }
};

template <class T>
Tensor tensorOf(const std::vector<T>& values, std::vector<std::int64_t> shape, ONNXTensorElementDataType type)
{
    Tensor tensor{std::vector<std::byte>(values.size() * sizeof(T)), std::move(shape), type};
    std::memcpy(tensor.bytes.data(), values.data(), tensor.bytes.size());
    return tensor;
}

std::vector<float> floatsOf(const Ort::Value& value)
{
    const auto info = value.GetTensorTypeAndShapeInfo();
    const float* data = value.GetTensorData<float>();
    return {data, data + info.GetElementCount()};
}

std::vector<std::int64_t> shapeOf(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetShape(); }

Tensor asFloat32(const Ort::Value& value)
{
    return tensorOf(floatsOf(value), shapeOf(value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

Tensor asFloat16(const Ort::Value& value)
{
    const auto floats = floatsOf(value);
    std::vector<std::uint16_t> halves(floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i) halves[i] = floatToHalf(floats[i]);
    return tensorOf(halves, shapeOf(value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
}

Tensor halvesOf(const std::vector<float>& floats, std::vector<std::int64_t> shape)
{
    std::vector<std::uint16_t> halves(floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i) halves[i] = floatToHalf(floats[i]);
    return tensorOf(halves, std::move(shape), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
}

// One stage for the bare loop: its session and its inputs by name, made ready before timing.
struct BareStage {
    Ort::Session session{nullptr};
    std::vector<std::string> inputNames;
    std::vector<Tensor> inputs;
    std::vector<std::string> outputNames;

    std::vector<Ort::Value> run()
    {
        std::vector<Ort::Value> values;
        for (auto& tensor : inputs) values.push_back(tensor.value());
        std::vector<const char*> in;
        for (const auto& name : inputNames) in.push_back(name.c_str());
        std::vector<const char*> out;
        for (const auto& name : outputNames) out.push_back(name.c_str());
        return session.Run(Ort::RunOptions{nullptr}, in.data(), values.data(), values.size(), out.data(), out.size());
    }
};

Ort::Session sessionFor(Ort::Env& environment, const fs::path& folder)
{
    // The model layer's own session settings, with its thread limit of one.
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.SetExecutionMode(ORT_SEQUENTIAL);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
    return Ort::Session(environment, (folder / "model.onnx").c_str(), options);
}

// The stage inputs the synthesizer hands over, computed once through the stages themselves.
std::vector<BareStage> bareStages(Ort::Env& environment, const fs::path& graphs, const std::vector<std::int32_t>& ids,
                                  const std::vector<float>& styleS, const std::vector<float>& styleTimbre, float speed)
{
    std::vector<BareStage> stages(7);
    for (std::size_t i = 0; i < 7; ++i) stages[i].session = sessionFor(environment, graphs / bundleName(allDozuraZedStages[i]));
    const auto length = static_cast<std::int64_t>(ids.size());
    const std::vector<std::int64_t> ids64(ids.begin(), ids.end());
    const std::vector<std::int64_t> ones(ids.size(), 1);

    auto& albert = stages[0];
    albert.inputNames = {"input_ids", "attention_mask"};
    albert.inputs = {tensorOf(ids64, {1, length}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64),
                     tensorOf(ones, {1, length}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)};
    albert.outputNames = {"bert_dur"};
    auto out = albert.run();

    auto& post = stages[1];
    post.inputNames = {"bert_dur", "input_ids", "style_s", "speed", "attention_mask"};
    post.inputs = {asFloat16(out[0]), albert.inputs[0], halvesOf(styleS, {1, 128}), halvesOf({speed}, {1}),
                   albert.inputs[1]};
    post.outputNames = {"duration", "d", "t_en"};
    out = post.run();
    const auto frames = DozuraZedSynthesizer::predictedDurations(floatsOf(out[0]));
    if (!frames) fail("the duration graph gave non-finite durations");
    const std::vector<std::int64_t> frames64(frames->begin(), frames->end());

    auto& alignment = stages[2];
    alignment.inputNames = {"pred_dur", "d", "t_en"};
    alignment.inputs = {tensorOf(frames64, {1, static_cast<std::int64_t>(frames64.size())},
                                 ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64),
                        asFloat16(out[1]), asFloat16(out[2])};
    alignment.outputNames = {"en", "asr"};
    out = alignment.run();
    Tensor asr = asFloat16(out[1]);

    auto& prosody = stages[3];
    prosody.inputNames = {"en", "style_s"};
    prosody.inputs = {asFloat16(out[0]), post.inputs[2]};
    prosody.outputNames = {"F0", "N"};
    out = prosody.run();
    Tensor f0For16 = asFloat16(out[0]);
    Tensor energy16 = asFloat16(out[1]);

    auto& noise = stages[4];
    noise.inputNames = {"F0_curve", "style_timbre"};
    noise.inputs = {asFloat32(out[0]), tensorOf(styleTimbre, {1, 128}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)};
    noise.outputNames = {"x_source_0", "x_source_1"};
    out = noise.run();

    auto& vocoder = stages[5];
    vocoder.inputNames = {"asr", "F0_curve", "N_pred", "x_source_0", "x_source_1", "style_timbre"};
    vocoder.inputs = {asr, f0For16, energy16, asFloat16(out[0]), asFloat16(out[1]), halvesOf(styleTimbre, {1, 128})};
    vocoder.outputNames = {"x_pre"};
    out = vocoder.run();

    auto& tail = stages[6];
    tail.inputNames = {"x_pre"};
    tail.inputs = {asFloat32(out[0])};
    tail.outputNames = {"audio"};
    return stages;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path graphs = VOCALBROOK_KOKORO_BENCH_GRAPHS;
    int rounds = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--graphs") graphs = argv[i + 1];
        else if (std::string(argv[i]) == "--turns") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    MLModel::setIntraOpThreadLimit(1);

    // 510 phonemes between the boundary ids; the bench graphs give ids 16 four frames and ids 12
    // three, so the durations come to exactly 2,000 frames.
    std::vector<std::int32_t> ids = {0};
    for (int i = 0; i < 510; ++i) ids.push_back(i % 12 == 5 && i < 500 ? 12 : 16);
    ids.push_back(0);
    const std::vector<float> styleS(128, 0.01F);
    const std::vector<float> styleTimbre(128, -0.02F);
    const float speed = 1.0F;

    DozuraZedModelMap models;
    for (const auto stage : allDozuraZedStages) {
        auto model = MLModel::load(graphs / bundleName(stage), {MLComputeUnits::cpuOnly});
        if (!model) fail(model.error().userMessage());
        models.stages[stage] = *model;
    }
    Ort::Env environment(ORT_LOGGING_LEVEL_ERROR, "bench_tts");
    auto bare = bareStages(environment, graphs, ids, styleS, styleTimbre, speed);

    auto synthesize = [&] {
        auto result = DozuraZedSynthesizer::synthesize(ids, styleS, styleTimbre, speed, models);
        if (!result) fail(userMessage(result.error()));
        return std::move(*result);
    };
    auto bareLoop = [&] {
        std::size_t samples = 0;
        for (auto& stage : bare) samples = stage.run().front().GetTensorTypeAndShapeInfo().GetElementCount();
        return samples;
    };

    (void)synthesize();
    (void)bareLoop();

    // Turns of one synthesis and one bare loop each, so a busy machine weighs on both alike.
    struct Turn {
        double synth = 0;  // processor seconds
        double bare = 0;
        double synthWall = 0;
        double predictions = 0;  // wall seconds inside the model layer
    };
    std::vector<Turn> turns;
    DozuraZedSynthesisResult result;
    std::size_t bareSamples = 0;
    for (int turn = 0; turn < rounds; ++turn) {
        Turn t;
        const auto predictionsBefore = MLModel::totalPredictionTime();
        const auto start = Clock::now();
        double cpu = threadSeconds();
        result = synthesize();
        t.synth = threadSeconds() - cpu;
        t.synthWall = secondsSince(start);
        t.predictions = std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionsBefore).count();
        cpu = threadSeconds();
        bareSamples = bareLoop();
        t.bare = threadSeconds() - cpu;
        turns.push_back(t);
    }

    const double audioSeconds = result.durationSeconds();
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("Kokoro synthesizer, %lld ids (510 phonemes), %lld frames, %zu samples (%.2f s of audio); "
                "bare loop %zu samples; one intra-op thread\n",
                static_cast<long long>(result.encoderTokens), static_cast<long long>(result.acousticFrames),
                result.samples.size(), audioSeconds, bareSamples);
    std::vector<double> ratios;
    std::vector<double> outside;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const Turn& t = turns[i];
        ratios.push_back(t.synth / t.bare);
        outside.push_back(100.0 * (t.synthWall - t.predictions) / t.synthWall);
        std::printf("  turn %zu: synthesizer %.1f ms (RTF %.5f), bare loop %.1f ms (RTF %.5f), ratio %.3f, "
                    "outside predictions %.1f %% of its wall time\n",
                    i + 1, t.synth * 1000, t.synth / audioSeconds, t.bare * 1000, t.bare / audioSeconds, ratios.back(),
                    outside.back());
    }
    const auto median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    std::vector<double> synthTimes;
    std::vector<double> bareTimes;
    for (const Turn& t : turns) {
        synthTimes.push_back(t.synth);
        bareTimes.push_back(t.bare);
    }
    std::printf("  median: synthesizer RTF %.5f, bare loop RTF %.5f, ratio %.3f (target <= 1.10), "
                "outside predictions %.1f %%\n",
                median(synthTimes) / audioSeconds, median(bareTimes) / audioSeconds, median(ratios), median(outside));
    std::printf("  last stage times (ms): albert %.1f, postAlbert %.1f, alignment %.1f, prosody %.1f, noise %.1f, "
                "vocoder %.1f, tail %.1f\n",
                result.timings.albert, result.timings.postAlbert, result.timings.alignment, result.timings.prosody,
                result.timings.noise, result.timings.vocoder, result.timings.tail);
    std::printf("  load average %.2f\n", load[0]);
    return 0;
}
