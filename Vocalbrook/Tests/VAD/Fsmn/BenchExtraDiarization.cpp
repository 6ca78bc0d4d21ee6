// bench_extra_diarization [--minutes N]: the extra engines over N minutes (default 60) of tone
// voices at their real input shapes, on the tests' stand-in models. Every figure is a ratio
// against a reference measured in the same run:
//   FSMN: detect() beside a plain loop of ONNX Runtime's own Run on the scorer graph (the same
//   features, one thread, thread CPU time, ten-minute blocks in turn, the allocator keeping freed
//   memory; target ≤ 1.10);
//   LS-EEND and Nemotron-3: their streaming front ends beside the package's one-pass log-mel of
//   the same audio (target ≤ 1.5×), the real-time factor and the share outside predictions;
//   Nemotron-3 ("fast"): the speaker-cache update per chunk, mean and p99 (target < 1 ms);
//   LS-EEND and Nemotron-3 streaming: the process's resident memory after the whole stream beside
//   after its first sixth (10 of 60 min), the caller keeping nothing (target within 10 %).

#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "Vocalbrook/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "Vocalbrook/Shared/Download/ModelAssembly.h"
#include "Vocalbrook/Shared/Download/PublicModelSets.h"
#include "Vocalbrook/VAD/Fsmn/FsmnVadManager.h"
#include "BenchLines.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <onnxruntime_cxx_api.h>
#include <span>
#include <time.h>
#include <numbers>
#include <string>

using namespace vocalbrook;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double predictionSeconds()
{
    return std::chrono::duration<double>(MLModel::totalPredictionTime()).count();
}

std::vector<float> voices(double seconds, double rate)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    const double tones[] = {250.0, 700.0, 1500.0};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto turn = static_cast<int>(t / 1.3);
        if (turn % 4 != 3) out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * tones[turn % 3] * t));
    }
    return out;
}

// The same voices, from sample `first` on: a long stream made piece by piece.
std::vector<float> voicesAt(std::size_t first, std::size_t count, double rate)
{
    std::vector<float> out(count);
    const double tones[] = {250.0, 700.0, 1500.0};
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        const auto turn = static_cast<int>(t / 1.3);
        if (turn % 4 != 3) out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * tones[turn % 3] * t));
    }
    return out;
}

// What the process holds, free heap pages handed back first so only live memory counts.
double residentMiB()
{
    ::malloc_trim(0);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

void printStreamingMemory(const char* engine, double shortMiB, double longMiB, double shortSeconds, double seconds)
{
    std::printf("%s streaming memory: %.1f MiB after %.1f min, %.1f MiB after %.1f min, ratio %.3f (target <= 1.10), growth %.1f MiB\n",
                engine, shortMiB, shortSeconds / 60, longMiB, seconds / 60, longMiB / shortMiB, longMiB - shortMiB);
    benchlines::Printer("extra_diarization")
        .ratio(std::string(engine) + "_streaming_memory", longMiB / shortMiB, "the memory after the first sixth",
               benchlines::atMost(1.10));
}

// CPU seconds of the calling thread: with one intra-op thread all of a prediction runs here.
double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The FSMN scorer's graph run with ONNX Runtime's own Run, one thread, on the features of the
// package's preprocessor (a built-in program, not a graph): the same chunks as detect(), each
// padded to the scorer's largest input, the caches fed zeros, the silence column read out.
class PlainFsmnLoop {
public:
    explicit PlainFsmnLoop(const FsmnVadModels& models)
        : m_models(models), m_environment(ORT_LOGGING_LEVEL_WARNING, "bench"), m_session(session(models))
    {
        const MLModelDescription& description = models.scorer->modelDescription();
        const auto graphName = [&](const std::string& feature) {
            const auto found = description.graphNames.find(feature);
            return found == description.graphNames.end() ? feature : found->second;
        };
        for (const MLFeatureDescription& input : description.inputs) {
            m_inputNames.push_back(graphName(input.name));
            std::vector<std::int64_t> shape = input.name == "feats" ? std::vector<std::int64_t>{1, 3072, 400} : input.shape;
            std::size_t count = 1;
            for (const auto size : shape) count *= static_cast<std::size_t>(size);
            m_buffers.emplace_back(count, 0.0F);
            m_shapes.push_back(std::move(shape));
            if (input.name == "feats") m_feats = m_buffers.size() - 1;
        }
        m_outputName = graphName("scores");
    }

    void run(std::span<const float> audio)
    {
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        std::vector<const char*> names;
        for (const auto& name : m_inputNames) names.push_back(name.c_str());
        const char* outputNames[] = {m_outputName.c_str()};
        std::vector<float> silence;
        for (std::int64_t at = 0; at < static_cast<std::int64_t>(audio.size()); at += 487'680) {
            const std::int64_t n = std::min<std::int64_t>(488'320, static_cast<std::int64_t>(audio.size()) - at);
            auto waveform = *MLMultiArray::make({1, n}, MLMultiArrayDataType::float32);
            std::transform(audio.begin() + at, audio.begin() + at + n, static_cast<float*>(waveform->dataPointer()),
                           [](float sample) { return sample * 32768.0F; });
            auto features = m_models.preprocessor->prediction(
                MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(waveform)}}));
            const auto array = (*features)->featureValue("features")->multiArrayValue();
            std::vector<float>& feats = m_buffers[m_feats];
            std::copy_n(static_cast<const float*>(array->dataPointer()), array->count(), feats.begin());
            std::fill(feats.begin() + array->count(), feats.end(), 0.0F);
            std::vector<Ort::Value> inputs;
            for (std::size_t i = 0; i < m_buffers.size(); ++i) {
                if (i != m_feats) std::fill(m_buffers[i].begin(), m_buffers[i].end(), 0.0F);
                inputs.push_back(Ort::Value::CreateTensor<float>(memory, m_buffers[i].data(), m_buffers[i].size(),
                                                                 m_shapes[i].data(), m_shapes[i].size()));
            }
            auto scores = m_session.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(), outputNames, 1);
            const auto shape = scores[0].GetTensorTypeAndShapeInfo().GetShape();
            const float* data = scores[0].GetTensorData<float>();
            const std::int64_t frames = array->shape()[1];
            for (std::int64_t i = 0; i < frames; ++i) silence.push_back(data[i * shape[2]]);
        }
    }

private:
    Ort::Session session(const FsmnVadModels& models)
    {
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(1);
        return Ort::Session(m_environment, (models.scorer->folder() / "model.onnx").c_str(), options);
    }

    const FsmnVadModels& m_models;
    Ort::Env m_environment;
    Ort::Session m_session;
    std::vector<std::string> m_inputNames;
    std::vector<std::vector<float>> m_buffers;
    std::vector<std::vector<std::int64_t>> m_shapes;
    std::size_t m_feats = 0;
    std::string m_outputName;
};

int fail(const std::string& what)
{
    std::fprintf(stderr, "bench_extra_diarization: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("extra_diarization", VOCALBROOK_LSEEND_GRAPHS, "LS-EEND graph folder");
    benchlines::requirePath("extra_diarization", VOCALBROOK_NEMOTRON3_GRAPHS, "Nemotron-3 graph folder");
    benchlines::requirePath("extra_diarization", VOCALBROOK_FSMN_REFERENCE, "FSMN reference script");
    double minutes = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--minutes") minutes = std::atof(argv[i + 1]);
    }
    const double seconds = minutes * 60;
    std::printf("audio: %.0f min\n", minutes);

    // Streaming memory first, before the whole-buffer runs leave their heap behind. One-second
    // pieces; results are dropped as a caller that hands them on would.
    {
        const double shortSeconds = seconds / 6;
        auto model = LSEENDModel::open(fs::path(VOCALBROOK_LSEEND_GRAPHS) / "ls_eend_tiny.mlmodelc", MLComputeUnits::cpuOnly);
        if (!model) return fail(model.error().message);
        auto diarizer = LSEENDDiarizer::make(*model);
        if (!diarizer) return fail("could not make the LS-EEND diarizer");
        double shortMiB = 0;
        const auto total = static_cast<std::size_t>(seconds * 8000);
        for (std::size_t at = 0; at < total; at += 8000) {
            const std::vector<float> piece = voicesAt(at, std::min<std::size_t>(8000, total - at), 8000);
            if (auto update = (*diarizer)->process(piece, std::nullopt); !update) return fail(update.error().message);
            if (shortMiB == 0 && static_cast<double>(at + piece.size()) >= shortSeconds * 8000) shortMiB = residentMiB();
        }
        const double longMiB = residentMiB();
        if (auto last = (*diarizer)->finalizeSession(); !last) return fail(last.error().message);
        printStreamingMemory("LS-EEND", shortMiB, longMiB, shortSeconds, seconds);
    }
    {
        const double shortSeconds = seconds / 6;
        const Nemotron3Config config = Nemotron3Config::fast();
        auto models = Nemotron3Models::load(config, VOCALBROOK_NEMOTRON3_GRAPHS, MLComputeUnits::cpuOnly);
        if (!models) return fail(models.error().description());
        Nemotron3Diarizer diarizer(config, std::move(*models));
        double shortMiB = 0;
        const auto total = static_cast<std::size_t>(seconds * 16000);
        for (std::size_t at = 0; at < total; at += 16000) {
            const std::vector<float> piece = voicesAt(at, std::min<std::size_t>(16000, total - at), 16000);
            if (auto appended = diarizer.appendAudio(piece); !appended) return fail(appended.error().description());
            if (auto ready = diarizer.processBufferedAudio(); !ready) return fail(ready.error().description());
            if (shortMiB == 0 && static_cast<double>(at + piece.size()) >= shortSeconds * 16000) shortMiB = residentMiB();
        }
        const double longMiB = residentMiB();
        if (auto last = diarizer.finishStream(); !last) return fail(last.error().description());
        printStreamingMemory("Nemotron-3", shortMiB, longMiB, shortSeconds, seconds);
    }

    // FSMN: the set assembled from the stand-in release, as the hub would.
    {
        char pattern[] = "/tmp/bench-fsmn-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return fail("no temporary folder");
        const fs::path folder = fs::path(pattern) / "fsmn-vad";
        const PublicModelSet set = *publicModelSet(Repo::fsmnVad);
        fs::create_directories(folder / "sources" / "fsmn");
        if (std::system(("/usr/bin/python3 " + std::string(VOCALBROOK_FSMN_REFERENCE) + " release " +
                         (folder / "sources" / "fsmn").string()).c_str()) != 0) {
            return fail("could not write the FSMN stand-in");
        }
        if (!ModelAssembly::recordDigests(folder, set) || !ModelAssembly::ensureAssembled(folder, set)) {
            return fail("could not assemble the FSMN set");
        }
        // The allocator keeps freed memory instead of handing it back and faulting it in again
        // for the next chunk: those page faults, not the work, made either side's time swing by
        // several times with the machine's memory pressure.
        ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
        // One intra-op thread for both sides, timed in this thread's CPU time: on a shared machine
        // the wall time of a multi-threaded run swings with the load of the moment.
        const int threadLimit = MLModel::intraOpThreadLimit();
        MLModel::setIntraOpThreadLimit(1);
        auto models = FsmnVadModels::load(folder);
        MLModel::setIntraOpThreadLimit(threadLimit);
        if (!models) return fail(models.error().userMessage());
        const FsmnVadManager manager(*models);
        PlainFsmnLoop plainLoop(*models);
        const std::vector<float> audio = voices(seconds, 16000);
        // Blocks of about ten minutes, each through detect() and then the plain loop, so that both
        // meet the same load; a first block through both warms them up (the heap grows to what
        // they keep) and is not counted.
        const std::size_t block = std::min<std::size_t>(audio.size(), 10 * 60 * 16000);
        const std::span<const float> all(audio);
        if (!manager.detect(all.first(block))) return fail("FSMN warm-up failed");
        plainLoop.run(all.first(block));
        double detect = 0;
        double plain = 0;
        double inside = 0;
        std::size_t segments = 0;
        std::vector<double> ratios;
        for (std::size_t at = 0; at < audio.size(); at += block) {
            const auto piece = all.subspan(at, std::min(block, audio.size() - at));
            const double predictedBefore = predictionSeconds();
            const auto wallStart = Clock::now();
            double start = threadSeconds();
            const auto found = manager.detect(piece);
            const double cpu = threadSeconds() - start;
            if (!found) return fail(found.error().userMessage());
            const double wall = since(wallStart);
            inside += (predictionSeconds() - predictedBefore) * (wall > 0 ? cpu / wall : 1.0);
            segments += found->size();
            start = threadSeconds();
            plainLoop.run(piece);
            const double reference = threadSeconds() - start;
            detect += cpu;
            plain += reference;
            ratios.push_back(cpu / reference);
        }
        std::string blocks;
        for (const double ratio : ratios) blocks += (blocks.empty() ? "" : " ") + std::to_string(ratio).substr(0, 5);
        std::printf("FSMN: detect %.2f s CPU (RTF %.5f, one thread), share outside predictions %.1f %%, detect / plain Run loop %.3f, "
                    "median of blocks %.3f (target <= 1.10), %zu segments\n  blocks: %s\n",
                    detect, detect / seconds, 100.0 * (detect - inside) / detect, detect / plain, median(ratios), segments,
                    blocks.c_str());
        benchlines::Printer("extra_diarization").ratio("FSMN_detect_blocks_median", median(ratios), "plain Run loop", benchlines::atMost(1.10));
        fs::remove_all(pattern);
    }

    // LS-EEND at 8 kHz: the front end alone, then the whole diarizer.
    {
        auto model = LSEENDModel::open(fs::path(VOCALBROOK_LSEEND_GRAPHS) / "ls_eend_tiny.mlmodelc", MLComputeUnits::cpuOnly);
        if (!model) return fail(model.error().message);
        const auto& m = (*model)->metadata();
        const std::vector<float> audio = voices(seconds, 8000);
        AudioMelSpectrogram::Configuration c;
        c.sampleRate = 8000;
        c.nMels = static_cast<int>(m.nMels);
        c.nFFT = static_cast<int>(m.nFFT());
        c.hopLength = static_cast<int>(m.hopLength);
        c.winLength = static_cast<int>(m.winLength);
        c.preemph = 0;
        c.logFloor = 1e-10F;
        c.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
        c.windowPeriodic = true;
        AudioMelSpectrogram onePass(c);
        const auto referenceStart = Clock::now();
        const auto reference = onePass.computeFlatTransposed(audio, 0.0F, AudioMelSpectrogram::PaddingMode::center);
        const double oneMel = since(referenceStart);
        auto frontend = LSEENDFeatureProvider::make(m);
        const auto frontStart = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 4000) {
            (void)(*frontend)->enqueueAudio(std::span(audio).subspan(at, std::min<std::size_t>(4000, audio.size() - at)), std::nullopt, true);
            while (true) {
                auto input = (*frontend)->emitNextChunk();
                if (!input || *input == nullptr) break;
            }
        }
        const double front = since(frontStart);
        auto diarizer = LSEENDDiarizer::make(*model);
        const double predictedBefore = predictionSeconds();
        const auto runStart = Clock::now();
        const auto timeline = (*diarizer)->processComplete(audio, std::nullopt, std::nullopt, true, {});
        const double run = since(runStart);
        if (!timeline) return fail(timeline.error().message);
        const double inside = predictionSeconds() - predictedBefore;
        std::printf("LS-EEND: front end / one-pass log-mel %.3f (target <= 1.5; %d frames), RTF %.5f, share outside predictions %.1f %%\n",
                    front / oneMel, reference.melLength, run / seconds, 100.0 * (run - inside) / run);
        benchlines::Printer("extra_diarization").ratio("LS-EEND_front_end", front / oneMel, "one-pass log-mel", benchlines::atMost(1.5));
    }

    // Nemotron-3 "fast" at 16 kHz.
    {
        const Nemotron3Config config = Nemotron3Config::fast();
        auto models = Nemotron3Models::load(config, VOCALBROOK_NEMOTRON3_GRAPHS, MLComputeUnits::cpuOnly);
        if (!models) return fail(models.error().description());
        const std::vector<float> audio = voices(seconds, 16000);
        AudioMelSpectrogram onePass(nemotron3MelConfiguration(0.97F));
        const auto referenceStart = Clock::now();
        (void)onePass.computeFlatTransposed(audio, 0.0F, AudioMelSpectrogram::PaddingMode::center);
        const double oneMel = since(referenceStart);
        Nemotron3StreamingFrontend frontend(config);
        const auto frontStart = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 8000) {
            frontend.append(std::span(audio).subspan(at, std::min<std::size_t>(8000, audio.size() - at)));
            while (frontend.nextChunk(false)) {
            }
        }
        while (frontend.nextChunk(true)) {
        }
        const double front = since(frontStart);
        Nemotron3Diarizer diarizer(config, std::move(*models));
        const double predictedBefore = predictionSeconds();
        const auto runStart = Clock::now();
        const auto result = diarizer.processComplete(audio);
        const double run = since(runStart);
        if (!result) return fail(result.error().description());
        const double inside = predictionSeconds() - predictedBefore;
        const auto& profile = diarizer.lastProfile();
        std::printf("Nemotron-3: front end / one-pass log-mel %.3f (target <= 1.5), RTF %.5f, share outside predictions %.1f %%\n",
                    front / oneMel, run / seconds, 100.0 * (run - inside) / run);
        benchlines::Printer("extra_diarization").ratio("Nemotron-3_front_end", front / oneMel, "one-pass log-mel", benchlines::atMost(1.5));
        std::printf("Nemotron-3: update mean %.1f us over %lld chunks of the run\n",
                    1e6 * profile.stateUpdateSeconds / static_cast<double>(std::max<std::int64_t>(profile.chunkCount, 1)),
                    static_cast<long long>(profile.chunkCount));

        // The update alone, 2,000 steps of random predictions at the real shapes: mean and p99.
        const Nemotron3StateUpdater updater(config, std::vector<float>(512, 0.01F));
        Nemotron3StreamingState state(config);
        std::vector<float> embeddings(static_cast<std::size_t>(config.chunkEncFrames() * 512));
        std::vector<float> predictions(static_cast<std::size_t>(config.packedFrames() * 8));
        std::vector<float> highRes(predictions.size() * 8);
        std::uint32_t seed = 78;
        const auto next = [&] {
            seed = seed * 1664525U + 1013904223U;
            return static_cast<float>(seed >> 8) / 16777216.0F;
        };
        std::vector<double> times;
        for (int i = 0; i < 2000; ++i) {
            for (float& v : embeddings) v = next();
            for (float& v : predictions) v = next();
            for (std::size_t j = 0; j < highRes.size(); ++j) highRes[j] = predictions[j / 64 * 8 + j % 8];
            const auto start = Clock::now();
            (void)updater.update(state, embeddings, config.chunkEncFrames(), predictions, highRes, 0, 4);
            times.push_back(since(start));
        }
        std::ranges::sort(times);
        double mean = 0;
        for (const double t : times) mean += t;
        mean /= static_cast<double>(times.size());
        std::printf("Nemotron-3 (fast): update mean %.1f us, p99 %.1f us (target < 1 ms)\n", 1e6 * mean,
                    1e6 * times[times.size() * 99 / 100]);
        benchlines::Printer("extra_diarization").figure("Nemotron-3_fast_update_mean", 1e6 * mean, "us", benchlines::below(1000));
        benchlines::Printer("extra_diarization").figure("Nemotron-3_fast_update_p99", 1e6 * times[times.size() * 99 / 100], "us",
                                                       benchlines::below(1000));
    }
    return 0;
}
