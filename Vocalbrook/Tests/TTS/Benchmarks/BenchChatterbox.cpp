// The Chatterbox engines, run by hand, on stand-in repositories with the real state and output
// sizes (make_chatterbox_pack.py):
//   a multilingual synthesis filling most of the flow bucket through the engine, beside a plain
//   loop in the same run calling ONNX Runtime's Run on the same graphs with the same tokens (the
//   same sampler, analyser and seed), its key/value buffers held and updated by hand: both
//   real-time factors and their ratio (target ≤ 1.15), the engine's share outside predictions,
//   its host time per token, the analyser and sampling per token (target ≤ 0.5 ms), the state
//   seeding time, peak memory growth of one synthesis against state plus prefill outputs
//   (target ≤ 1.3 ×), and the 4.32 million vocoder noise values beside numpy's vectorised
//   SplitMix64 (equal within 1e-6, C++ not slower). Nano at both capacities likewise.
// Usage: bench_chatterbox [--runs N]   (default 3)
#include "BenchLines.h"
#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/TTS/Chatterbox/ChatterboxModels.h"
#include "Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"
#include "Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vocalbrook;

namespace {

const std::string scripts = VOCALBROOK_CHATTERBOX_TEST_DIR;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

const std::string multilingualText()
{
    // About 200 text ids: the attention walk gives some 400 speech tokens, most of the flow bucket.
    std::string text;
    for (int i = 0; i < 15; ++i) text += "the quick fox ";
    return text;
}

const std::string nanoText = "the thin cat sat on the mat";

// The child's side of the memory measurement: load, one synthesis, print the peak's growth in MiB.
int memoryProbe(const std::string& name, const fs::path& folder)
{
    long before = 0;
    if (name == "multilingual") {
        auto loaded = ChatterboxModels::load(folder);
        if (!loaded) return 1;
        const ChatterboxSynthesizer synthesizer(std::make_shared<const ChatterboxModels>(std::move(*loaded)));
        before = statusKiB("VmRSS:");
        if (!synthesizer.synthesize(multilingualText(), "en", {}, 5)) return 1;
    } else {
        const auto capacity = name == "nano extended" ? ChatterboxNanoOutputCapacity::extended : ChatterboxNanoOutputCapacity::standard;
        auto loaded = ChatterboxNanoModels::load(folder, capacity);
        if (!loaded) return 1;
        const ChatterboxNanoSynthesizer synthesizer(std::make_shared<const ChatterboxNanoModels>(std::move(*loaded)));
        before = statusKiB("VmRSS:");
        if (!synthesizer.synthesize(nanoText, {}, 5)) return 1;
    }
    std::printf("%.1f\n", static_cast<double>(statusKiB("VmHWM:") - before) / 1024.0);
    return 0;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_chatterbox: %s\n", what.c_str());
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Plain {
    Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "bench"};
    Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);

    Ort::Session open(const fs::path& folder)
    {
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(MLModel::intraOpThreadLimit());
        return Ort::Session(env, (folder / "model.onnx").c_str(), options);
    }

    template <class T>
    Ort::Value tensor(T* data, std::size_t count, const std::vector<std::int64_t>& shape)
    {
        return Ort::Value::CreateTensor<T>(cpu, data, count, shape.data(), shape.size());
    }
    Ort::Value half(std::uint16_t* data, std::size_t count, const std::vector<std::int64_t>& shape)
    {
        return Ort::Value::CreateTensor(cpu, data, count * 2, shape.data(), shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
    }

    static std::vector<Ort::Value> run(Ort::Session& session, const std::vector<std::string>& inNames, std::vector<Ort::Value>& in,
                                       const std::vector<std::string>& outNames)
    {
        std::vector<const char*> inputs, outputs;
        for (const auto& name : inNames) inputs.push_back(name.c_str());
        for (const auto& name : outNames) outputs.push_back(name.c_str());
        return session.Run(Ort::RunOptions{nullptr}, inputs.data(), in.data(), in.size(), outputs.data(), outputs.size());
    }
};

std::vector<float> floatsOf(const Ort::Value& value)
{
    const auto info = value.GetTensorTypeAndShapeInfo();
    const auto count = info.GetElementCount();
    std::vector<float> out(count);
    if (info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
        const auto* halves = static_cast<const std::uint16_t*>(value.GetTensorRawData());
        for (std::size_t i = 0; i < count; ++i) out[i] = halfToFloat(halves[i]);
    } else {
        std::copy_n(value.GetTensorData<float>(), count, out.begin());
    }
    return out;
}

struct PlainResult {
    double wall = 0;
    double decisions = 0;  // analyser and sampling
    std::int64_t steps = 0;
    std::int64_t tokens = 0;
    std::size_t samples = 0;
};

// Flow and vocoder by hand, with the engine's noise order.
std::size_t plainFlowVocoder(Plain& plain, Ort::Session& flow, Ort::Session& vocoder, const ChatterboxTables::Voice& voice,
                             const std::vector<std::int64_t>& speech, std::int64_t bucket, std::int64_t frames, SplitMix64& rng)
{
    const auto p = static_cast<std::int64_t>(voice.promptTokens.size());
    const auto total = p + static_cast<std::int64_t>(speech.size());
    std::vector<std::int32_t> tokens(static_cast<std::size_t>(bucket), 0);
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokens.begin());
    for (std::size_t i = 0; i < speech.size(); ++i) tokens[static_cast<std::size_t>(p) + i] = static_cast<std::int32_t>(speech[i]);
    std::int32_t tokenLen = static_cast<std::int32_t>(total), promptLen = static_cast<std::int32_t>(p);
    std::vector<float> feat(static_cast<std::size_t>(frames * 80), 0.0F);
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), feat.begin());
    std::vector<float> embedding(voice.embedding);
    std::vector<float> z(static_cast<std::size_t>(80 * frames), 0.0F);
    for (std::int64_t c = 0; c < 80; ++c)
        for (std::int64_t f = 0; f < 2 * total; ++f) z[static_cast<std::size_t>(c * frames + f)] = static_cast<float>(rng.nextGaussian());
    std::vector<Ort::Value> in;
    in.push_back(plain.tensor(tokens.data(), tokens.size(), {1, bucket}));
    in.push_back(plain.tensor(&tokenLen, 1, {1}));
    in.push_back(plain.tensor(&promptLen, 1, {1}));
    in.push_back(plain.tensor(feat.data(), feat.size(), {1, frames, 80}));
    in.push_back(plain.tensor(embedding.data(), embedding.size(), {1, 192}));
    in.push_back(plain.tensor(z.data(), z.size(), {1, 80, frames}));
    auto mel = Plain::run(flow, {"tokens", "token_len", "prompt_len", "prompt_feat", "embedding", "z"}, in, {"mel"});
    const auto flowMel = floatsOf(mel[0]);
    const auto melFrames = 2 * static_cast<std::int64_t>(speech.size());
    std::vector<float> vocoderMel(static_cast<std::size_t>(80 * frames), 0.0F);
    for (std::int64_t c = 0; c < 80; ++c)
        std::copy_n(flowMel.begin() + c * frames + 2 * p, melFrames, vocoderMel.begin() + c * frames);
    std::vector<float> phases(9, 0.0F);
    for (std::size_t k = 1; k < 9; ++k) {
        const auto u = static_cast<float>(rng.nextUniform());
        phases[k] = (u + u) * 3.1415925F - 3.1415925F;
    }
    std::vector<float> noise(static_cast<std::size_t>(9 * frames * 480));
    for (auto& value : noise) value = static_cast<float>(rng.nextGaussian());
    std::vector<Ort::Value> vin;
    vin.push_back(plain.tensor(vocoderMel.data(), vocoderMel.size(), {1, 80, frames}));
    vin.push_back(plain.tensor(phases.data(), phases.size(), {1, 9, 1}));
    vin.push_back(plain.tensor(noise.data(), noise.size(), {1, 9, frames * 480}));
    auto audio = Plain::run(vocoder, {"mel", "phase_vec", "noise"}, vin, {"audio"});
    return std::min<std::size_t>(audio[0].GetTensorTypeAndShapeInfo().GetElementCount(), static_cast<std::size_t>(melFrames * 480));
}

// Key/value buffers by hand: seeded from the prefill's fp16 outputs, one row written per step.
struct Buffers {
    std::vector<std::vector<std::uint16_t>> k, v;
    std::int64_t batch, heads, context, elements;

    Buffers(std::int64_t layers, std::int64_t batch, std::int64_t heads, std::int64_t context)
        : batch(batch), heads(heads), context(context), elements(batch * heads * context * 64)
    {
        k.assign(static_cast<std::size_t>(layers), std::vector<std::uint16_t>(static_cast<std::size_t>(elements)));
        v = k;
    }
    void seed(const Ort::Value& kvK, const Ort::Value& kvV)
    {
        const auto* keys = static_cast<const std::uint16_t*>(kvK.GetTensorRawData());
        const auto* values = static_cast<const std::uint16_t*>(kvV.GetTensorRawData());
        for (std::size_t l = 0; l < k.size(); ++l) {
            std::memcpy(k[l].data(), keys + static_cast<std::int64_t>(l) * elements, static_cast<std::size_t>(elements) * 2);
            std::memcpy(v[l].data(), values + static_cast<std::int64_t>(l) * elements, static_cast<std::size_t>(elements) * 2);
        }
    }
    void write(std::vector<std::uint16_t>& buffer, const Ort::Value& row, std::int64_t position)
    {
        const auto* from = static_cast<const std::uint16_t*>(row.GetTensorRawData());
        for (std::int64_t bh = 0; bh < batch * heads; ++bh)
            std::memcpy(buffer.data() + (bh * context + position) * 64, from + bh * 64, 128);
    }
};

PlainResult plainMultilingual(Plain& plain, std::map<std::string, Ort::Session>& sessions, const ChatterboxModels& models,
                              const std::string& text, std::uint64_t seed)
{
    namespace C = ChatterboxConstants;
    const auto start = Clock::now();
    PlainResult result;
    std::vector<std::int64_t> ids{C::startTextToken};
    for (const auto id : models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), "en")) ids.push_back(id);
    ids.push_back(C::stopTextToken);
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = models.voice.condEmb.rows, length = c + n + 2;
    const auto& t = models.tables;
    std::vector<float> embeds(2 * 256 * 1024, 0.0F);
    for (std::int64_t b = 0; b < 2; ++b) {
        float* out = embeds.data() + b * 256 * 1024;
        out = std::copy(models.voice.condEmb.values.begin(), models.voice.condEmb.values.end(), out);
        for (std::int64_t k = 0; k < n; ++k, out += 1024)
            for (std::int64_t j = 0; j < 1024; ++j)
                out[j] = (b == 0 ? t.textEmb.values[static_cast<std::size_t>(ids[static_cast<std::size_t>(k)] * 1024 + j)] : 0.0F)
                    + t.textPos.values[static_cast<std::size_t>(k * 1024 + j)];
        for (int twice = 0; twice < 2; ++twice, out += 1024)
            for (std::int64_t j = 0; j < 1024; ++j)
                out[j] = t.speechEmb.values[static_cast<std::size_t>(C::startSpeechToken * 1024 + j)] + t.speechPos.values[static_cast<std::size_t>(j)];
    }
    std::int32_t inputLen = static_cast<std::int32_t>(length);
    std::vector<Ort::Value> in;
    in.push_back(plain.tensor(embeds.data(), embeds.size(), {2, 256, 1024}));
    in.push_back(plain.tensor(&inputLen, 1, {1}));
    auto prefill = Plain::run(sessions.at("prefill"), {"inputs_embeds", "input_len"}, in, {"logits", "align_attn", "kv_k", "kv_v"});
    Buffers buffers(30, 2, 16, 1024);
    buffers.seed(prefill[2], prefill[3]);
    auto logits = floatsOf(prefill[0]);
    const auto align = floatsOf(prefill[1]);
    std::vector<std::vector<float>> rows;
    for (std::int64_t r = 0; r < 2; ++r) {
        std::vector<float> row(static_cast<std::size_t>(length));
        for (std::int64_t i = 0; i < length; ++i)
            row[static_cast<std::size_t>(i)] = ((0.0F + align[static_cast<std::size_t>(i + 1024 * r)]) + align[static_cast<std::size_t>(2048 + i + 1024 * r)]
                                                + align[static_cast<std::size_t>(4096 + i + 1024 * r)]) / 3.0F;
        rows.push_back(std::move(row));
    }
    prefill.clear();
    SplitMix64 rng(seed);
    ChatterboxAlignmentAnalyzer analyzer(c, c + n, C::stopSpeechToken);
    const std::int64_t maxNew = ChatterboxSynthesizer::budget(length);
    std::vector<std::int64_t> generated{C::startSpeechToken}, speech;
    std::vector<float> guided(8194), x(2 * 1024);
    std::int32_t curLen = 0;
    std::vector<std::string> names{"inputs_embeds", "cur_len"}, outNames{"logits", "align_attn"};
    for (int l = 0; l < 30; ++l) {
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            names.push_back(kind + std::to_string(l) + "_in");
            outNames.push_back(kind + std::to_string(l) + "_new");
        }
    }
    const ChatterboxSampling::Settings settings{C::temperature, C::repetitionPenalty, C::minP, C::topP};
    for (std::int64_t k = 0;; ++k) {
        const auto decideStart = Clock::now();
        for (std::size_t i = 0; i < 8194; ++i) guided[i] = logits[i] + C::cfgWeight * (logits[i] - logits[8194 + i]);
        analyzer.step(guided, rows, generated.back());
        const auto token = ChatterboxSampling::sample(guided, generated, settings, rng);
        result.decisions += seconds(decideStart);
        generated.push_back(token);
        if (token == C::stopSpeechToken) {
            result.steps = k + 1;
            break;
        }
        if (token < C::speechVocabSize) speech.push_back(token);
        for (std::int64_t j = 0; j < 1024; ++j)
            x[static_cast<std::size_t>(j)] = x[static_cast<std::size_t>(1024 + j)] =
                t.speechEmb.values[static_cast<std::size_t>(token * 1024 + j)] + t.speechPos.values[static_cast<std::size_t>((k + 1) * 1024 + j)];
        curLen = static_cast<std::int32_t>(length + k);
        std::vector<Ort::Value> step;
        step.push_back(plain.tensor(x.data(), x.size(), {2, 1, 1024}));
        step.push_back(plain.tensor(&curLen, 1, {1}));
        for (int l = 0; l < 30; ++l) {
            step.push_back(plain.half(buffers.k[static_cast<std::size_t>(l)].data(), static_cast<std::size_t>(buffers.elements), {2, 16, 1024, 64}));
            step.push_back(plain.half(buffers.v[static_cast<std::size_t>(l)].data(), static_cast<std::size_t>(buffers.elements), {2, 16, 1024, 64}));
        }
        auto out = Plain::run(sessions.at("decode"), names, step, outNames);
        for (int l = 0; l < 30; ++l) {
            buffers.write(buffers.k[static_cast<std::size_t>(l)], out[static_cast<std::size_t>(2 + 2 * l)], curLen);
            buffers.write(buffers.v[static_cast<std::size_t>(l)], out[static_cast<std::size_t>(3 + 2 * l)], curLen);
        }
        logits = floatsOf(out[0]);
        const auto a = floatsOf(out[1]);
        std::vector<float> row(static_cast<std::size_t>(length + k + 1));
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = (a[i] + a[1024 + i] + a[2048 + i]) / 3.0F;
        rows.assign(1, std::move(row));
        if (k + 1 == maxNew) {
            result.steps = maxNew;
            break;
        }
    }
    result.tokens = static_cast<std::int64_t>(speech.size());
    result.samples = plainFlowVocoder(plain, sessions.at("flow"), sessions.at("vocoder"), models.voice, speech, 500, 1000, rng);
    result.wall = seconds(start);
    return result;
}

PlainResult plainNano(Plain& plain, std::map<std::string, Ort::Session>& sessions, const ChatterboxNanoModels& models,
                      const std::string& text, std::uint64_t seed, std::int64_t bucket)
{
    namespace N = ChatterboxNanoConstants;
    const auto start = Clock::now();
    PlainResult result;
    const auto ids = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const std::int64_t c = models.voice.condEmb.rows, length = c + static_cast<std::int64_t>(ids.size()) + 1;
    const auto& t = models.tables;
    std::vector<float> embeds(512 * 768, 0.0F);
    float* out = std::copy(models.voice.condEmb.values.begin(), models.voice.condEmb.values.end(), embeds.data());
    for (const auto id : ids) out = std::copy_n(t.textEmb.values.begin() + id * 768, 768, out);
    std::copy_n(t.speechEmb.values.begin() + N::startSpeechToken * 768, 768, out);
    std::int32_t inputLen = static_cast<std::int32_t>(length);
    std::vector<Ort::Value> in;
    in.push_back(plain.tensor(embeds.data(), embeds.size(), {1, 512, 768}));
    in.push_back(plain.tensor(&inputLen, 1, {1}));
    auto prefill = Plain::run(sessions.at("prefill"), {"inputs_embeds", "input_len"}, in, {"logits", "kv_k", "kv_v"});
    Buffers buffers(12, 1, 12, 1536);
    buffers.seed(prefill[1], prefill[2]);
    auto logits = floatsOf(prefill[0]);
    prefill.clear();
    SplitMix64 rng(seed);
    const std::int64_t maxSteps = std::min<std::int64_t>(1535 - length, 1000);
    std::vector<std::int64_t> every, speech;
    const std::vector<std::int64_t> opening{N::startSpeechToken};
    std::vector<float> x(768);
    std::int32_t curLen = 0;
    std::vector<std::string> names{"inputs_embeds", "cur_len"}, outNames{"logits"};
    for (int l = 0; l < 12; ++l) {
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            names.push_back(kind + std::to_string(l) + "_in");
            outNames.push_back(kind + std::to_string(l) + "_new");
        }
    }
    for (std::int64_t k = 0;; ++k) {
        const auto decideStart = Clock::now();
        const auto token = ChatterboxSampling::sampleNano(logits, every.empty() ? opening : every, {N::temperature, N::topK, N::topP, N::repetitionPenalty}, rng);
        result.decisions += seconds(decideStart);
        every.push_back(token);
        if (token == N::stopSpeechToken) {
            result.steps = k + 1;
            break;
        }
        if (token < N::speechVocabSize) speech.push_back(token);
        std::copy_n(t.speechEmb.values.begin() + token * 768, 768, x.begin());
        curLen = static_cast<std::int32_t>(length + k);
        std::vector<Ort::Value> step;
        step.push_back(plain.tensor(x.data(), x.size(), {1, 1, 768}));
        step.push_back(plain.tensor(&curLen, 1, {1}));
        for (int l = 0; l < 12; ++l) {
            step.push_back(plain.half(buffers.k[static_cast<std::size_t>(l)].data(), static_cast<std::size_t>(buffers.elements), {1, 12, 1536, 64}));
            step.push_back(plain.half(buffers.v[static_cast<std::size_t>(l)].data(), static_cast<std::size_t>(buffers.elements), {1, 12, 1536, 64}));
        }
        auto outputs = Plain::run(sessions.at("decode"), names, step, outNames);
        for (int l = 0; l < 12; ++l) {
            buffers.write(buffers.k[static_cast<std::size_t>(l)], outputs[static_cast<std::size_t>(1 + 2 * l)], curLen);
            buffers.write(buffers.v[static_cast<std::size_t>(l)], outputs[static_cast<std::size_t>(2 + 2 * l)], curLen);
        }
        logits = floatsOf(outputs[0]);
        if (k + 1 == maxSteps) {
            result.steps = maxSteps;
            break;
        }
    }
    speech.insert(speech.end(), 3, N::silenceToken);
    result.tokens = static_cast<std::int64_t>(speech.size());
    result.samples = plainFlowVocoder(plain, sessions.at("flow"), sessions.at("vocoder"), models.voice, speech, bucket, 2 * bucket, rng);
    result.wall = seconds(start);
    return result;
}

struct EngineRun {
    double wall = 0;
    double predicted = 0;
    std::int64_t steps = 0;
    std::int64_t tokens = 0;
    std::size_t samples = 0;
};

template <class Synthesize>
EngineRun engineRun(Synthesize&& synthesize)
{
    EngineRun run;
    const auto predictionBefore = MLModel::totalPredictionTime();
    const auto start = Clock::now();
    const auto result = synthesize();
    run.wall = seconds(start);
    run.predicted = std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionBefore).count();
    if (!result) fail(describe(result.error()));
    run.steps = result->steps;
    run.tokens = result->tokenCount;
    run.samples = result->samples.size();
    return run;
}

void report(const char* name, int runs, const std::function<EngineRun()>& engine, const std::function<PlainResult()>& plain,
            double stateAndPrefillMiB, const fs::path& probeFolder)
{
    std::vector<double> ratios;
    std::vector<double> decisionMs;
    for (int i = 0; i < runs; ++i) {
        const auto e = engine();
        const auto p = plain();
        const double audio = static_cast<double>(e.samples) / 24000.0;
        const double plainAudio = static_cast<double>(p.samples) / 24000.0;
        const double ratio = (e.wall / audio) / (p.wall / plainAudio);
        ratios.push_back(ratio);
        decisionMs.push_back(1000.0 * p.decisions / static_cast<double>(std::max<std::int64_t>(p.steps, 1)));
        std::printf("%s run %d: %lld steps, %lld tokens (plain %lld, %lld), %.2f s audio; RTF engine %.4f plain %.4f ratio %.3f "
                    "(target <= 1.15); outside predictions %.1f %%, host %.3f ms/token; analyser+sampling %.3f ms/token (target <= 0.5)\n",
                    name, i + 1, static_cast<long long>(e.steps), static_cast<long long>(e.tokens), static_cast<long long>(p.steps),
                    static_cast<long long>(p.tokens), audio, e.wall / audio, p.wall / plainAudio, ratio,
                    100.0 * (1.0 - e.predicted / e.wall), 1000.0 * (e.wall - e.predicted) / static_cast<double>(std::max<std::int64_t>(e.steps, 1)),
                    1000.0 * p.decisions / static_cast<double>(std::max<std::int64_t>(p.steps, 1)));
    }
    std::printf("%s median ratio %.3f\n", name, median(ratios));
    const benchlines::Printer bench("chatterbox");
    bench.ratio(std::string(name) + "_engine", median(ratios), "plain ONNX Runtime loop", benchlines::atMost(1.15));
    bench.figure(std::string(name) + "_analyser_and_sampling_per_token", median(decisionMs), "ms", benchlines::atMost(0.5));
    // Peak memory of one synthesis in a fresh process, so no earlier run's memory is reused.
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --memory-probe \"" + std::string(name) + "\" " + probeFolder.string();
    FILE* probe = ::popen(command.c_str(), "r");
    double growthMiB = -1;
    if (probe == nullptr || std::fscanf(probe, "%lf", &growthMiB) != 1) growthMiB = -1;
    if (probe != nullptr) ::pclose(probe);
    std::printf("%s peak growth of one synthesis %.0f MiB = %.2f x state + prefill outputs (%.0f MiB; target <= 1.3)\n", name, growthMiB,
                growthMiB / stateAndPrefillMiB, stateAndPrefillMiB);
    bench.ratio(std::string(name) + "_peak_growth", growthMiB / stateAndPrefillMiB, "state and prefill outputs", benchlines::atMost(1.3));
}

void noiseBeside(const fs::path& folder)
{
    const std::size_t count = 4'320'000;
    std::vector<float> values(count);
    std::vector<double> cppTimes;
    for (int i = 0; i < 3; ++i) {
        SplitMix64 rng(42);
        const auto start = Clock::now();
        for (auto& value : values) value = static_cast<float>(rng.nextGaussian());
        cppTimes.push_back(seconds(start));
    }
    const auto file = folder / "numpy_noise.f32";
    const std::string command = "/usr/bin/python3 -c \"import sys, time; sys.path.insert(0, '" + scripts
        + "'); import chatterbox_twin as t; times = []\nfor _ in range(3):\n  s = time.perf_counter(); g = t.SplitMix(42).gaussians("
        + std::to_string(count) + "); times.append(time.perf_counter() - s)\ng.astype('<f4').tofile('" + file.string()
        + "'); print(sorted(times)[1])\" > " + (folder / "numpy_time.txt").string();
    if (std::system(command.c_str()) != 0) fail("numpy noise");
    std::ifstream timeFile(folder / "numpy_time.txt");
    double numpySeconds = 0;
    timeFile >> numpySeconds;
    std::ifstream in(file, std::ios::binary);
    std::vector<float> reference(count);
    in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(count * sizeof(float)));
    double worst = 0;
    for (std::size_t i = 0; i < count; ++i) worst = std::max(worst, static_cast<double>(std::abs(values[i] - reference[i])));
    std::printf("noise 4.32M Gaussians: C++ %.1f / %.1f / %.1f ms (median %.1f), numpy median %.1f ms, ratio %.2f (C++ not slower: %s); "
                "largest difference %.2g (within 1e-6: %s)\n",
                1000 * cppTimes[0], 1000 * cppTimes[1], 1000 * cppTimes[2], 1000 * median(cppTimes), 1000 * numpySeconds,
                median(cppTimes) / numpySeconds, median(cppTimes) <= numpySeconds ? "yes" : "no", worst, worst <= 1e-6 ? "yes" : "no");
    const benchlines::Printer bench("chatterbox");
    bench.ratio("noise", median(cppTimes) / numpySeconds, "numpy", benchlines::atMost(1.0));
    bench.figure("noise_largest_difference", worst, "-", benchlines::atMost(1e-6));
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    HFClient::setOfflineMode(true);
    if (argc == 4 && std::string(argv[1]) == "--memory-probe") return memoryProbe(argv[2], argv[3]);
    const fs::path folder = fs::temp_directory_path() / ("bench-chatterbox-" + std::to_string(::getpid()));
    for (const std::string kind : {"multilingual", "nano"}) {
        const std::string command = "/usr/bin/python3 " + scripts + "/make_chatterbox_pack.py " + folder.string() + " --kind " + kind
            + " --nano-eos-at 420";
        if (std::system(command.c_str()) != 0) fail("could not write the stand-in packs");
    }
    double loadAverage[3] = {0, 0, 0};
    if (getloadavg(loadAverage, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", loadAverage[0], loadAverage[1], loadAverage[2]);

    noiseBeside(folder);

    Plain plain;
    {
        auto loaded = ChatterboxModels::load(folder);
        if (!loaded) fail(describe(loaded.error()));
        const auto models = std::make_shared<const ChatterboxModels>(std::move(*loaded));
        std::map<std::string, Ort::Session> sessions;
        const auto repo = folder / "chatterbox-multilingual";
        sessions.emplace("prefill", plain.open(repo / "T3-Prefill-T256-M1024-fp16.mlmodelc"));
        sessions.emplace("decode", plain.open(repo / "T3-Decode-M1024-fp16-stateful.mlmodelc"));
        sessions.emplace("flow", plain.open(repo / "Flow-N500-fp16.mlmodelc"));
        sessions.emplace("vocoder", plain.open(repo / "HiFT-T1000-fp16.mlmodelc"));
        const std::string text = multilingualText();
        const ChatterboxSynthesizer synthesizer(models);
        const std::uint64_t seed = 5;

        // State seeding alone, on one prefill's outputs.
        {
            std::vector<double> seedTimes;
            for (int i = 0; i < 3; ++i) {
                auto kv = MLMultiArray::make({30, 2, 16, 1024, 64}, MLMultiArrayDataType::float16);
                auto state = models->decode->makeState();
                if (!kv || !state) fail("seeding arrays");
                const auto start = Clock::now();
                if (!ChatterboxMLSupport::seedState(**state, **kv, **kv, 30, 2'097'152)) fail("seeding");
                seedTimes.push_back(seconds(start));
            }
            // The reference: the same bytes copied into freshly allocated memory, first touch included.
            std::vector<double> copyTimes;
            for (int i = 0; i < 3; ++i) {
                std::vector<std::uint16_t> source(30 * 2'097'152, 0);
                const auto start = Clock::now();
                std::vector<std::uint16_t> target(source.size() * 2);
                std::memcpy(target.data(), source.data(), source.size() * 2);
                std::memcpy(target.data() + source.size(), source.data(), source.size() * 2);
                copyTimes.push_back(seconds(start));
            }
            std::printf("multilingual state seeding (60 x 2,097,152 halves): %.1f / %.1f / %.1f ms, median %.1f ms; plain copy into fresh "
                        "memory %.1f ms (ratio %.2f)\n",
                        1000 * seedTimes[0], 1000 * seedTimes[1], 1000 * seedTimes[2], 1000 * median(seedTimes), 1000 * median(copyTimes),
                        median(seedTimes) / median(copyTimes));
        }
        engineRun([&] { return synthesizer.synthesize(text, "en", {}, seed); });  // warm-up
        const double mib = (60.0 * 2'097'152 * 2 + 2.0 * 30 * 2'097'152 * 2) / 1048576.0;
        report("multilingual", runs, [&] { return engineRun([&] { return synthesizer.synthesize(text, "en", {}, seed); }); },
               [&] { return plainMultilingual(plain, sessions, *models, text, seed); }, mib, folder);
    }
    for (const auto capacity : {ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended}) {
        const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;
        auto loaded = ChatterboxNanoModels::load(folder, capacity);
        if (!loaded) fail(describe(loaded.error()));
        const auto models = std::make_shared<const ChatterboxNanoModels>(std::move(*loaded));
        std::map<std::string, Ort::Session> sessions;
        const auto repo = folder / "chatterbox-nano";
        sessions.emplace("prefill", plain.open(repo / "T3Nano-Prefill-T512-M1536-fp16.mlmodelc"));
        sessions.emplace("decode", plain.open(repo / "T3Nano-Decode-M1536-fp16-stateful.mlmodelc"));
        sessions.emplace("flow", plain.open(repo / (extended ? "FlowMean-N1000-fp16.mlmodelc" : "FlowMean-N500-fp16.mlmodelc")));
        sessions.emplace("vocoder", plain.open(repo / (extended ? "HiFT-T2000-fp16.mlmodelc" : "HiFT-T1000-fp16.mlmodelc")));
        const ChatterboxNanoSynthesizer synthesizer(models);
        const std::string text = nanoText;
        const std::uint64_t seed = 5;
        engineRun([&] { return synthesizer.synthesize(text, {}, seed); });
        const double mib = (24.0 * 1'179'648 * 2 + 2.0 * 12 * 1'179'648 * 2) / 1048576.0;
        report(extended ? "nano extended" : "nano standard", runs, [&] { return engineRun([&] { return synthesizer.synthesize(text, {}, seed); }); },
               [&] { return plainNano(plain, sessions, *models, text, seed, extended ? 1000 : 500); }, mib, folder);
    }
    fs::remove_all(folder);
    return 0;
}
