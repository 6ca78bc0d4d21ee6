// NeuTts on stand-in graphs with the real shapes (768-token prefill, 28 layers of 4 × 2048 × 128
// cache, 56 float16 state buffers, 220,000 logits, 480 samples per code): a 768-id prompt and
// 1,279 sampled tokens through the engine, beside a plain loop in the same run that calls ONNX
// Runtime's Run on the same graphs with the same inputs, seeds its own half-float buffers, writes
// each step's new cache rows itself and samples with the same top-k function.
// Figures: both times and their ratio (target ≤ 1.10), real-time factor, the engine's share of
// time outside model predictions, sampling time per token (target ≤ 1 ms), seeding time, peak
// memory.
#include "BenchLines.h"
#include "BenchNeuTtsSection.h"

#include "Vocalbrook/Shared/SystemInfo.h"
#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/NeuTts/NeuTtsConstants.h"
#include "Vocalbrook/TTS/NeuTts/NeuTtsHalfFloat.h"
#include "Vocalbrook/TTS/NeuTts/NeuTtsPrompt.h"
#include "Vocalbrook/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "Vocalbrook/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"
#include "Vocalbrook/TTS/Shared/SplitMix64.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vocalbrook::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace C = NeuTtsConstants;

constexpr std::int64_t vocabulary = 220000;
constexpr std::int64_t endId = 903;  // make_neutts_pack.py's end token

double secondsSince(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "NeuTts bench: %s\n", what.c_str());
    std::exit(1);
}

long peakKiB()
{
    const auto bytes = vocalbrook::SystemInfo::peakResidentMemoryBytes();
    return bytes ? static_cast<long>(*bytes / 1024) : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void writePack(const fs::path& repoDir)
{
    const std::string script = std::string(VOCALBROOK_NEUTTS_TEST_DIR) + "/make_neutts_pack.py";
    std::vector<std::string> arguments{"/usr/bin/python3", script, repoDir.string(), "--vocab", std::to_string(vocabulary), "--hop", "480"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start python3");
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("make_neutts_pack.py failed");
}

// Gives lumen's reference as many codes as make a 768-id prompt for `text`.
void fillPrompt(const NeuTtsModels& models, const std::string& text)
{
    const fs::path file = models.repoDir / "samples/lumen.json";
    std::ifstream in(file);
    std::stringstream json;
    json << in.rdbuf();
    auto reference = NeuTtsPrompt::SpeakerReference::decode(json.str(), "lumen");
    if (!reference) fail(reference.error().userMessage());
    const auto ids = NeuTtsPrompt::buildIds(*models.tokenizer, text, *reference, "neutral");
    if (!ids) fail(ids.error().userMessage());
    const auto textIds = static_cast<std::int64_t>(ids->size() - reference->codes.size());
    reference->codes.clear();
    for (std::int64_t i = 0; i < C::prefillLength - textIds; ++i) reference->codes.push_back((i * 7919) % C::codebookSize);
    std::ofstream(file) << reference->encoded();
}

// The same synthesis without the engine: ONNX Runtime sessions on the graph files, buffers of our own.
class PlainLoop {
public:
    explicit PlainLoop(const fs::path& repoDir)
        : m_prefill(open(repoDir / "LM-Prefill-T768-M2048-fp16.mlmodelc/model.onnx")),
          m_decode(open(repoDir / "LM-Decode-M2048-fp16-stateful.mlmodelc/model.onnx")),
          m_codec(open(repoDir / "NeuCodec-Decoder-fp16.mlmodelc/model.onnx"))
    {
        for (const char* kind : {"k", "v"})
            for (int layer = 0; layer < C::layerCount; ++layer) m_cacheNames.push_back(std::string("kv_") + kind + "_" + std::to_string(layer));
        m_buffers.assign(m_cacheNames.size(), std::vector<std::uint16_t>(static_cast<std::size_t>(C::layerCacheValues)));
    }

    struct Outcome {
        double seconds = 0;
        double decodeSeconds = 0;
        std::int64_t tokens = 0;
        std::size_t samples = 0;
    };

    Outcome run(const std::vector<std::int64_t>& prompt, std::uint64_t seed)
    {
        const auto started = Clock::now();
        std::vector<std::int32_t> ids(static_cast<std::size_t>(C::prefillLength), 0);
        for (std::size_t i = 0; i < prompt.size(); ++i) ids[i] = static_cast<std::int32_t>(prompt[i]);
        std::int32_t length = static_cast<std::int32_t>(prompt.size());
        const std::int64_t idShape[] = {1, C::prefillLength};
        const std::int64_t oneShape[] = {1};
        Ort::Value prefillInputs[] = {Ort::Value::CreateTensor<std::int32_t>(m_cpu, ids.data(), ids.size(), idShape, 2),
                                      Ort::Value::CreateTensor<std::int32_t>(m_cpu, &length, 1, oneShape, 1)};
        const char* prefillIn[] = {"input_ids", "input_len"};
        const char* prefillOut[] = {"logits_last", "kv_k", "kv_v"};
        auto prefilled = m_prefill.Run(Ort::RunOptions{nullptr}, prefillIn, prefillInputs, 2, prefillOut, 3);
        for (int half = 0; half < 2; ++half) {
            const float* source = prefilled[static_cast<std::size_t>(1 + half)].GetTensorData<float>();
            for (int layer = 0; layer < C::layerCount; ++layer)
                NeuTtsHalfFloat::toHalves(source + layer * C::layerCacheValues,
                                          m_buffers[static_cast<std::size_t>(half * C::layerCount + layer)].data(), C::layerCacheValues);
        }
        std::vector<float> logits(prefilled[0].GetTensorData<float>(), prefilled[0].GetTensorData<float>() + vocabulary);

        std::int32_t token = 0;
        std::int32_t position = 0;
        const std::int64_t tokenShape[] = {1, 1};
        const std::int64_t cacheShape[] = {1, C::kvHeads, C::maxContext, C::headDim};
        std::vector<Ort::Value> inputs;
        inputs.push_back(Ort::Value::CreateTensor<std::int32_t>(m_cpu, &token, 1, tokenShape, 2));
        inputs.push_back(Ort::Value::CreateTensor<std::int32_t>(m_cpu, &position, 1, oneShape, 1));
        std::vector<const char*> inNames{"input_ids", "cur_len"};
        std::vector<std::string> updateNames;
        for (std::size_t b = 0; b < m_buffers.size(); ++b) {
            inputs.push_back(Ort::Value::CreateTensor(m_cpu, m_buffers[b].data(), m_buffers[b].size() * 2, cacheShape, 4,
                                                      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16));
            inNames.push_back(m_cacheNames[b].c_str());
            updateNames.push_back(m_cacheNames[b] + "_new");
        }
        std::vector<const char*> outNames{"logits"};
        for (const auto& name : updateNames) outNames.push_back(name.c_str());

        const auto decodeStarted = Clock::now();
        SplitMix64 rng(seed);
        std::vector<std::int64_t> generated;
        const auto sample = [&] {
            const bool endAllowed = static_cast<std::int64_t>(generated.size()) >= C::minNewTokens;
            const auto next = NeuTtsSynthesizer::sampleTopK(logits, C::topK, C::temperature,
                                                            endAllowed ? std::nullopt : std::optional<std::int64_t>(endId), rng);
            if (!next) fail("plain loop: no candidate");
            generated.push_back(*next);
            return *next;
        };
        std::int64_t next = sample();
        std::int64_t pos = static_cast<std::int64_t>(prompt.size());
        while (next != endId) {
            token = static_cast<std::int32_t>(next);
            position = static_cast<std::int32_t>(pos);
            auto outputs = m_decode.Run(Ort::RunOptions{nullptr}, inNames.data(), inputs.data(), inputs.size(), outNames.data(),
                                        outNames.size());
            std::memcpy(logits.data(), outputs[0].GetTensorData<float>(), logits.size() * sizeof(float));
            for (std::size_t b = 0; b < m_buffers.size(); ++b) {
                const auto* row = outputs[b + 1].GetTensorData<std::uint16_t>();
                for (std::int64_t h = 0; h < C::kvHeads; ++h)
                    std::memcpy(m_buffers[b].data() + (h * C::maxContext + pos) * C::headDim, row + h * C::headDim, C::headDim * 2);
            }
            if (++pos == C::maxContext - 1) break;
            next = sample();
        }

        const double decodeSeconds = secondsSince(decodeStarted);
        std::vector<std::int32_t> codes;
        for (const std::int64_t id : generated)
            if (id >= 1000 && id < 1000 + C::codebookSize && static_cast<std::int64_t>(codes.size()) < C::maxCodecCodes)
                codes.push_back(static_cast<std::int32_t>(id - 1000));
        const std::int64_t codeShape[] = {1, static_cast<std::int64_t>(codes.size())};
        Ort::Value codecInput = Ort::Value::CreateTensor<std::int32_t>(m_cpu, codes.data(), codes.size(), codeShape, 2);
        const char* codecIn[] = {"codes"};
        const char* codecOut[] = {"audio"};
        auto audio = m_codec.Run(Ort::RunOptions{nullptr}, codecIn, &codecInput, 1, codecOut, 1);
        const auto samples = audio[0].GetTensorTypeAndShapeInfo().GetElementCount();
        return {secondsSince(started), decodeSeconds, static_cast<std::int64_t>(generated.size()), samples};
    }

private:
    Ort::Session open(const fs::path& model)
    {
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(MLModel::intraOpThreadLimit());
        return Ort::Session(m_env, model.c_str(), options);
    }

    Ort::Env m_env{ORT_LOGGING_LEVEL_ERROR, "bench_neutts"};
    Ort::MemoryInfo m_cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    Ort::Session m_prefill;
    Ort::Session m_decode;
    Ort::Session m_codec;
    std::vector<std::string> m_cacheNames;
    std::vector<std::vector<std::uint16_t>> m_buffers;
};

}  // namespace

void runNeuTtsSection(int runs)
{
    std::printf("\n== NeuTts: 768-id prompt, 1,279 tokens over %lld logits ==\n", static_cast<long long>(vocabulary));
    std::string pattern = (fs::temp_directory_path() / "bench-neutts-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("mkdtemp");
    const fs::path folder = pattern;
    writePack(folder / "neutts-2e");
    const auto loaded = NeuTtsModels::load(folder);
    if (!loaded) fail(describe(loaded.error()));
    const std::string text = "hello world";
    fillPrompt(*loaded, text);
    std::ifstream referenceFile(loaded->repoDir / "samples/lumen.json");
    std::stringstream referenceJson;
    referenceJson << referenceFile.rdbuf();
    const auto reference = NeuTtsPrompt::SpeakerReference::decode(referenceJson.str(), "lumen");
    const auto prompt = NeuTtsPrompt::buildIds(*loaded->tokenizer, text, *reference, "neutral");
    if (!prompt || prompt->size() != static_cast<std::size_t>(C::prefillLength)) fail("the prompt is not 768 ids");

    const NeuTtsSynthesizer synthesizer(*loaded);
    PlainLoop plain(loaded->repoDir);
    std::vector<double> ratios, engineRtf, plainRtf, outside;
    for (int run = 0; run < runs; ++run) {
        const auto seed = static_cast<std::uint64_t>(run);
        const auto predictedBefore = MLModel::totalPredictionTime();
        const auto started = Clock::now();
        const auto result = synthesizer.synthesize(text, "lumen", "neutral", C::temperature, C::topK, seed);
        const double engineSeconds = secondsSince(started);
        if (!result) fail(describe(result.error()));
        const double predicted = std::chrono::duration<double>(MLModel::totalPredictionTime() - predictedBefore).count();
        const auto reference = plain.run(*prompt, seed);
        if (reference.tokens != result->generatedTokens || reference.samples != result->samples.size())
            fail("the plain loop and the engine disagree");
        const double audioSeconds = static_cast<double>(result->samples.size()) / C::sampleRate;
        ratios.push_back(engineSeconds / reference.seconds);
        engineRtf.push_back(engineSeconds / audioSeconds);
        plainRtf.push_back(reference.seconds / audioSeconds);
        outside.push_back(1.0 - predicted / engineSeconds);
        const double phases = result->prefillSeconds + result->decodeSeconds + result->codecSeconds;
        std::printf("run %d: %lld tokens, %.2f s audio; engine %.3f s (prefill %.3f, state and seeding %.3f, decode %.3f, "
                    "codec %.3f), plain %.3f s (decode %.3f), ratio %.3f, outside predictions %.1f %%\n",
                    run + 1, static_cast<long long>(result->generatedTokens), audioSeconds, engineSeconds, result->prefillSeconds,
                    engineSeconds - phases, result->decodeSeconds, result->codecSeconds, reference.seconds, reference.decodeSeconds,
                    ratios.back(), 100.0 * outside.back());
    }
    std::printf("median: engine RTF %.4f, plain RTF %.4f, ratio %.3f (target <= 1.10), outside predictions %.1f %%\n",
                median(engineRtf), median(plainRtf), median(ratios), 100.0 * median(outside));
    const benchlines::Printer bench("luxtts_neutts");
    bench.ratio("NeuTts_engine", median(ratios), "plain ONNX Runtime loop", benchlines::atMost(1.10));
    bench.figure("NeuTts_outside_predictions", 100.0 * median(outside), "%");

    // Sampling alone, on normal logits of the real vocabulary size.
    std::mt19937 generator(5);
    std::normal_distribution<float> normal(0.0F, 3.0F);
    std::vector<float> logits(static_cast<std::size_t>(vocabulary));
    for (float& logit : logits) logit = normal(generator);
    SplitMix64 rng(1);
    std::int64_t checksum = 0;
    const auto sampling = Clock::now();
    for (int token = 0; token < 1279; ++token) checksum += NeuTtsSynthesizer::sampleTopK(logits, C::topK, C::temperature, endId, rng).value_or(0);
    const double samplingMs = secondsSince(sampling) * 1000.0 / 1279;
    std::printf("sampling: %.3f ms per token (target <= 1 ms; checksum %lld)\n", samplingMs,
                static_cast<long long>(checksum));
    bench.figure("NeuTts_sampling_per_token", samplingMs, "ms", benchlines::atMost(1));

    // Seeding: 56 buffers of 1,048,576 values from the prefill's single-precision cache.
    std::vector<double> seeding;
    auto kvK = MLMultiArray::make({C::layerCount, 1, C::kvHeads, C::maxContext, C::headDim}, MLMultiArrayDataType::float32);
    auto kvV = MLMultiArray::make({C::layerCount, 1, C::kvHeads, C::maxContext, C::headDim}, MLMultiArrayDataType::float32);
    if (!kvK || !kvV) fail("cannot allocate the cache");
    for (int run = 0; run < runs; ++run) {
        auto state = loaded->decode->makeState();
        if (!state) fail(state.error().userMessage());
        const auto started = Clock::now();
        if (auto seeded = NeuTtsSynthesizer::seedState(**state, **kvK, **kvV); !seeded) fail(describe(seeded.error()));
        seeding.push_back(secondsSince(started));
    }
    std::printf("seeding: median %.1f ms over %d runs\n", median(seeding) * 1000.0, runs);
    bench.figure("NeuTts_seeding", median(seeding) * 1000.0, "ms");
    std::printf("peak memory: %ld KiB\n", peakKiB());
    fs::remove_all(folder);
}

}  // namespace vocalbrook::bench
