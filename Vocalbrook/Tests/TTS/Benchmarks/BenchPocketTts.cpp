// The PocketTTS engine, run by hand, on a 24-layer stand-in pack with the real cache shapes:
//   N minutes of speech through the engine's streaming path, beside a plain loop in the same run
//   calling ONNX Runtime's Run on the same graphs with the same noise, every output fed back as a
//   runtime value (target: engine time ÷ plain time ≤ 1.10); the share of the engine's time spent
//   outside model predictions; the first frame's latency; peak memory after 1 and after N minutes.
// Usage: bench_pockettts [--minutes N]   (default 10)
#include "BenchLines.h"
#include "Vocalbrook/Shared/SystemInfo.h"
#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsKVCache.h"
#include "Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoder.h"
#include "Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsStreaming.h"
#include "Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include <onnxruntime_cxx_api.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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
    std::fprintf(stderr, "bench_pockettts: %s\n", what.c_str());
    std::exit(1);
}

// Ten-word sentences: 150 frames each by the word estimate, far inside the cache.
std::string speech(std::int64_t frames)
{
    std::string text;
    for (std::int64_t made = 0; made < frames; made += 150) text += "one two three four five six seven eight nine ten. ";
    return text;
}

struct Run {
    double wall = 0;
    double firstFrame = 0;
    std::int64_t frames = 0;
};

Run runEngine(PocketTtsModelStore& store, std::int64_t frames)
{
    const auto start = Clock::now();
    auto stream = PocketTtsSynthesizer::synthesizeStreaming(store, speech(frames), std::string("alba"), 0.7f, 7, 512, PocketTtsLanguage::english);
    if (!stream) fail(describe(stream.error()));
    Run run;
    while (true) {
        auto frame = (*stream)->next();
        if (!frame) fail(describe(frame.error()));
        if (!*frame) break;
        if (run.frames++ == 0) run.firstFrame = seconds(start);
    }
    run.wall = seconds(start);
    return run;
}

// The same graphs through ONNX Runtime directly, with the engine's session settings.
struct Plain {
    Ort::Env env{ORT_LOGGING_LEVEL_ERROR, "bench"};
    Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    Ort::Session cond{nullptr}, step{nullptr}, flow{nullptr}, mimi{nullptr};

    Ort::Session open(const fs::path& model)
    {
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(MLModel::intraOpThreadLimit());
        return Ort::Session(env, model.c_str(), options);
    }

    static std::vector<std::string> names(Ort::Session& session, bool inputs)
    {
        Ort::AllocatorWithDefaultOptions allocator;
        std::vector<std::string> list;
        const std::size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
        for (std::size_t i = 0; i < count; ++i)
            list.emplace_back((inputs ? session.GetInputNameAllocated(i, allocator) : session.GetOutputNameAllocated(i, allocator)).get());
        return list;
    }

    Ort::Value tensor(std::vector<float>& data, const std::vector<std::int64_t>& shape)
    {
        return Ort::Value::CreateTensor<float>(cpu, data.data(), data.size(), shape.data(), shape.size());
    }

    static std::vector<Ort::Value> run(Ort::Session& session, std::map<std::string, Ort::Value>& inputs)
    {
        const auto inputNames = names(session, true);
        const auto outputNames = names(session, false);
        std::vector<const char*> in, out;
        std::vector<Ort::Value> values;
        for (const auto& name : inputNames) {
            in.push_back(name.c_str());
            values.push_back(std::move(inputs.at(name)));
        }
        for (const auto& name : outputNames) out.push_back(name.c_str());
        auto results = session.Run(Ort::RunOptions{nullptr}, in.data(), values.data(), values.size(), out.data(), out.size());
        // Inputs go back to the caller's map so that caches can be looked up again.
        for (std::size_t i = 0; i < inputNames.size(); ++i) inputs[inputNames[i]] = std::move(values[i]);
        return results;
    }
};

Run runPlain(Plain& plain, const PocketTtsLoadedPack& pack, const PocketTtsVoiceData& voice, std::int64_t frames, int layers)
{
    const auto start = Clock::now();
    Run run;
    SeededRNG rng(7);
    const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(speech(frames), pack.constants.tokenizer, 511 - 4, 50, 4,
                                                                    PocketTtsLanguage::english);
    const auto stepOutputs = Plain::names(plain.step, false);
    const auto mimiInputs = Plain::names(plain.mimi, true);
    // Mimi state from the initial files, carried across chunks as runtime values.
    auto mimiState = PocketTtsSynthesizer::loadMimiInitialState(pack.languageRoot, pack.mimiKeys);
    if (!mimiState) fail("mimi state");
    std::map<std::string, std::vector<float>> mimiData;
    std::map<std::string, std::vector<std::int64_t>> mimiShapes;
    for (const auto& [name, tensor] : mimiState->tensors) {
        mimiShapes[name] = tensor->shape();
        mimiData[name].assign(static_cast<float*>(tensor->dataPointer()), static_cast<float*>(tensor->dataPointer()) + tensor->count());
    }
    std::map<std::string, Ort::Value> mimiValues;
    for (const auto& [input, output] : pack.mimiKeys.stateMapping) mimiValues.emplace(input, plain.tensor(mimiData[input], mimiShapes[input]));
    std::vector<float> bos(pack.constants.bosEmbedding);
    const std::vector<std::int64_t> cacheShape{2, 1, 512, 16, 64};
    for (const auto& chunk : chunks) {
        const auto text = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english);
        const auto rows = PocketTtsSynthesizer::embedTokens(pack.constants.tokenizer.encode(text.text), pack.constants);
        // The voice snapshot into fresh caches, then one prefill call.
        std::vector<std::vector<float>> caches(static_cast<std::size_t>(layers), std::vector<float>(2 * 512 * 1024, 0.0f));
        std::vector<std::vector<float>> positions(static_cast<std::size_t>(layers), std::vector<float>(1, 0.0f));
        for (int l = 0; l < layers; ++l) {
            const auto& cache = voice.cacheSnapshot->layers[static_cast<std::size_t>(l)].cache;
            const std::size_t half = cache.size() / 2;
            std::copy(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(half), caches[static_cast<std::size_t>(l)].begin());
            std::copy(cache.begin() + static_cast<std::ptrdiff_t>(half), cache.end(), caches[static_cast<std::size_t>(l)].begin() + 524288);
            positions[static_cast<std::size_t>(l)][0] = static_cast<float>(voice.cacheSnapshot->layers[static_cast<std::size_t>(l)].offset);
        }
        std::vector<float> conditioning(256 * 1024, 0.0f);
        for (std::size_t r = 0; r < rows.size(); ++r) std::copy(rows[r].begin(), rows[r].end(), conditioning.begin() + static_cast<std::ptrdiff_t>(r * 1024));
        std::vector<float> valid{static_cast<float>(rows.size())};
        std::map<std::string, Ort::Value> condInputs;
        condInputs.emplace("conditioning", plain.tensor(conditioning, {1, 256, 1024}));
        condInputs.emplace("valid_len", plain.tensor(valid, {1}));
        for (int l = 0; l < layers; ++l) {
            condInputs.emplace("cache" + std::to_string(l), plain.tensor(caches[static_cast<std::size_t>(l)], cacheShape));
            condInputs.emplace("position" + std::to_string(l), plain.tensor(positions[static_cast<std::size_t>(l)], {1}));
        }
        auto condOut = Plain::run(plain.cond, condInputs);
        const auto condNames = Plain::names(plain.cond, false);
        // Outputs fed back as the step's cache inputs, by layer.
        std::map<std::string, Ort::Value> stepInputs;
        for (std::size_t i = 0; i < condNames.size(); ++i) {
            const std::string& name = condNames[i];
            if (name.starts_with("new_cache_")) {
                const int layer = (std::stoi(name.substr(10)) - 1) / 2;
                stepInputs.insert_or_assign("cache" + std::to_string(layer), std::move(condOut[i]));
            } else if (name.starts_with("new_position_")) {
                stepInputs.insert_or_assign("position" + name.substr(13), std::move(condOut[i]));
            }
        }
        const float p0 = stepInputs.at("position0").GetTensorData<float>()[0];
        const std::int64_t budget = std::min<std::int64_t>(512 - static_cast<std::int64_t>(p0), PocketTtsSynthesizer::estimateMaxFrames(chunk.text));
        std::vector<float> sequence(32, std::numeric_limits<float>::quiet_NaN());
        for (std::int64_t s = 0; s < budget; ++s) {
            stepInputs.insert_or_assign("sequence", plain.tensor(sequence, {1, 1, 32}));
            stepInputs.insert_or_assign("bos_emb", plain.tensor(bos, {32}));
            auto out = Plain::run(plain.step, stepInputs);
            std::vector<float> transformer(1024);
            for (std::size_t i = 0; i < stepOutputs.size(); ++i) {
                const std::string& name = stepOutputs[i];
                if (name == "transformer_out") std::copy_n(out[i].GetTensorData<float>(), 1024, transformer.begin());
                else if (name.starts_with("new_cache_"))
                    stepInputs.insert_or_assign("cache" + std::to_string((std::stoi(name.substr(10)) - 1) / 2), std::move(out[i]));
                else if (name.starts_with("new_position_")) stepInputs.insert_or_assign("position" + name.substr(13), std::move(out[i]));
            }
            const auto noise = PocketTtsSynthesizer::flowNoise(0.7f, rng);
            std::vector<float> noiseData(noise.begin(), noise.end());
            std::map<std::string, Ort::Value> flowInputs;
            flowInputs.emplace("transformer_out", plain.tensor(transformer, {1, 1024}));
            flowInputs.emplace("latent_init", plain.tensor(noiseData, {1, 32}));
            auto latentOut = Plain::run(plain.flow, flowInputs);
            std::vector<float> latent(latentOut[0].GetTensorData<float>(), latentOut[0].GetTensorData<float>() + 32);
            std::map<std::string, Ort::Value> decoderInputs;
            decoderInputs.emplace("latent", plain.tensor(latent, {1, 32}));
            for (auto& [name, value] : mimiValues) decoderInputs.emplace(name, std::move(value));
            mimiValues.clear();
            auto decoded = Plain::run(plain.mimi, decoderInputs);
            const auto outputs = Plain::names(plain.mimi, false);
            for (const auto& [input, output] : pack.mimiKeys.stateMapping) {
                const std::string graphName = output == "attn0_offset" ? "attn0_offset_next" : output;
                for (std::size_t i = 0; i < outputs.size(); ++i)
                    if (outputs[i] == graphName) mimiValues.insert_or_assign(input, std::move(decoded[i]));
            }
            if (run.frames++ == 0) run.firstFrame = seconds(start);
            sequence = latent;
        }
    }
    run.wall = seconds(start);
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--minutes") minutes = std::atof(argv[i + 1]);
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    HFClient::setOfflineMode(true);
    const int layers = 24;
    const fs::path folder = fs::temp_directory_path() / ("bench-pockettts-" + std::to_string(::getpid()));
    const fs::path root = folder / "Models/pocket-tts/v2.1/english";
    const std::string command = "/usr/bin/python3 " + std::string(VOCALBROOK_POCKET_TTS_TEST_DIR) + "/make_pocket_tts_pack.py " + root.string()
        + " --layers 24 --eos-at 100000";
    if (std::system(command.c_str()) != 0) fail("could not write the stand-in pack");
    // The store reads a 6-layer language's folder; the 24-layer pack sits under english_24l's name too.
    const fs::path root24 = folder / "Models/pocket-tts/v2.1/french_24l";
    fs::create_directory_symlink(root, root24);
    PocketTtsModelStore store(PocketTtsLanguage::french24L, folder, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, {});
    if (auto loaded = store.loadIfNeeded(); !loaded) fail(describe(loaded.error()));
    const auto pack = *store.pack();
    const auto voice = store.voiceData("alba");
    if (!voice) fail(describe(voice.error()));

    const auto oneMinute = static_cast<std::int64_t>(60 * 12.5);
    const auto total = static_cast<std::int64_t>(minutes * 60 * 12.5);
    runEngine(store, 150);  // warm-up
    const Run minute = runEngine(store, oneMinute);
    const long peakAfterMinute = peakKiB();
    const auto predictionBefore = MLModel::totalPredictionTime();
    const Run engine = runEngine(store, total);
    const double predicted = std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionBefore).count();
    const long peakAfterAll = peakKiB();

    Plain plain;
    plain.cond = plain.open(root / "cond_prefill.mlmodelc/model.onnx");
    plain.step = plain.open(root / "flowlm_step.mlmodelc/model.onnx");
    plain.flow = plain.open(root / "flow_decoder_fused.mlmodelc/model.onnx");
    plain.mimi = plain.open(root / "mimi_decoder.mlmodelc/model.onnx");
    const Run reference = runPlain(plain, *pack, *voice, total, layers);

    const double audio = static_cast<double>(engine.frames) * 0.08;
    std::printf("frames: engine %lld, plain %lld (%.1f min of audio)\n", static_cast<long long>(engine.frames),
                static_cast<long long>(reference.frames), audio / 60);
    std::printf("real-time factor: engine %.4f, plain %.4f, ratio %.3f (target <= 1.10)\n", engine.wall / audio,
                reference.wall / (static_cast<double>(reference.frames) * 0.08), (engine.wall / audio) / (reference.wall / (static_cast<double>(reference.frames) * 0.08)));
    std::printf("outside predictions: %.1f %%\n", 100.0 * (1.0 - predicted / engine.wall));
    std::printf("first frame: engine %.3f s, plain %.3f s\n", engine.firstFrame, reference.firstFrame);
    std::printf("peak memory: after 1 min %ld kB, after %.0f min %ld kB (%+.1f %%)\n", peakAfterMinute, minutes, peakAfterAll,
                100.0 * (static_cast<double>(peakAfterAll) / static_cast<double>(peakAfterMinute) - 1.0));
    const benchlines::Printer bench("pockettts");
    const double plainRtf = reference.wall / (static_cast<double>(reference.frames) * 0.08);
    bench.ratio("real_time_factor", (engine.wall / audio) / plainRtf, "plain ONNX Runtime loop", benchlines::atMost(1.10));
    bench.figure("outside_predictions", 100.0 * (1.0 - predicted / engine.wall), "%");
    bench.figure("first_frame", engine.firstFrame, "s");
    bench.figure("peak_memory_growth", 100.0 * (static_cast<double>(peakAfterAll) / static_cast<double>(peakAfterMinute) - 1.0), "%");
    (void)minute;
    fs::remove_all(folder);
    return 0;
}
