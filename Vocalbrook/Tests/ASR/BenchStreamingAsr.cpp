// The streaming recognisers over long synthetic speech (noise bursts and silences) fed in 20 ms
// buffers, with the tiny model sets of the streaming tests, in one run:
//   1. the end-of-utterance recogniser (320 ms) against a plain loop that computes the same
//      features and calls ONNX Runtime's own Run on the same graph files, caches fed back as
//      runtime values: both real-time factors and their ratio (target: at most 1.10);
//   2. the peak anonymous memory after ten minutes and at the end (target: within 10 %);
//   3. the English Nemotron (560 ms) and Unified (320 ms) recognisers' real-time factors beside.
// Usage: bench_streaming_asr [--minutes N] [--end-of-utterance-only]   (default 60, at least 10)

#include "BenchLines.h"

#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include <Vocalbrook/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/AudioMelSpectrogram.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vocalbrook;
using Clock = std::chrono::steady_clock;
using numbertext::fixed;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kBuffer = 320;  // 20 ms

long anonymousKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// An 11.6 s pattern of bursts and silences, repeated; the noise comes from the sample index.
float sampleAt(std::int64_t index)
{
    static constexpr std::pair<bool, std::int64_t> pattern[] = {
        {false, 8000}, {true, 27200}, {false, 30400}, {true, 14400}, {false, 42880},
        {true, 11520}, {false, 6400}, {true, 9600}, {false, 35200}};
    std::int64_t period = 0;
    for (const auto& [loud, length] : pattern) period += length;
    std::int64_t at = index % period;
    for (const auto& [loud, length] : pattern) {
        if (at < length) {
            if (!loud) return 0.0f;
            std::uint64_t x = static_cast<std::uint64_t>(index) * 0x9E3779B97F4A7C15ull;
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9ull;
            x ^= x >> 32;
            return (static_cast<float>(x % 20001) / 10000.0f - 1.0f) * 0.5f;
        }
        at -= length;
    }
    return 0.0f;
}

std::vector<float> bufferAt(std::int64_t start, std::int64_t count)
{
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = sampleAt(start + i);
    return samples;
}

struct Run {
    double seconds = 0.0;
    long peakAtTenMinutes = 0;
    long peakAtEnd = 0;
    std::size_t tokens = 0;
};

// Feeds `minutes` of audio in 20 ms buffers; `feed` takes one buffer and decodes what it can.
template <class Feed>
Run feedFor(int minutes, Feed&& feed)
{
    Run run;
    const std::int64_t total = static_cast<std::int64_t>(minutes) * 60 * kRate;
    Clock::duration spent{};
    for (std::int64_t at = 0; at < total; at += kBuffer) {
        const auto buffer = bufferAt(at, kBuffer);  // making the audio is not the recogniser's time
        const auto start = Clock::now();
        run.tokens += feed(buffer);
        spent += Clock::now() - start;
        const long now = anonymousKilobytes();
        run.peakAtEnd = std::max(run.peakAtEnd, now);
        if (at < 10 * 60 * kRate) run.peakAtTenMinutes = run.peakAtEnd;
    }
    run.seconds = std::chrono::duration<double>(spent).count();
    return run;
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// The end-of-utterance model run directly: same windows, same features, ONNX Runtime's Run.
class PlainEouLoop {
public:
    explicit PlainEouLoop(const fs::path& folder)
        : m_environment(ORT_LOGGING_LEVEL_WARNING, "bench"),
          m_encoder(session(folder / "streaming_encoder.mlmodelc")),
          m_decoder(session(folder / "decoder.mlmodelc")),
          m_joint(session(folder / "joint_decision.mlmodelc"))
    {
        m_caches.push_back(zeros({1, 128, 9}));
        m_caches.push_back(zeros({17, 1, 70, 512}));
        m_caches.push_back(zeros({17, 1, 512, 8}));
        m_caches.push_back(Ort::Value::CreateTensor<std::int32_t>(m_allocator, std::vector<std::int64_t>{1}.data(), 1));
        m_caches.back().GetTensorMutableData<std::int32_t>()[0] = 0;
        m_h = zeros({1, 1, 640});
        m_c = zeros({1, 1, 640});
    }

    std::size_t feed(const std::vector<float>& samples)
    {
        m_buffer.insert(m_buffer.end(), samples.begin(), samples.end());
        std::size_t tokens = 0;
        while (m_buffer.size() >= 10080) {
            tokens += window(std::span<const float>(m_buffer).first(10080));
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 5120);
        }
        return tokens;
    }

private:
    Ort::Session session(const fs::path& folder)
    {
        Ort::SessionOptions options = vocalbrook::onnxSessionOptions(1);
        return Ort::Session(m_environment, (folder / "model.onnx").c_str(), options);
    }

    Ort::Value zeros(std::vector<std::int64_t> shape)
    {
        auto value = Ort::Value::CreateTensor<float>(m_allocator, shape.data(), shape.size());
        const auto count = value.GetTensorTypeAndShapeInfo().GetElementCount();
        std::fill_n(value.GetTensorMutableData<float>(), count, 0.0f);
        return value;
    }

    std::size_t window(std::span<const float> samples)
    {
        const auto features = m_mel.computeFlat(samples, 0.0f);
        const std::int64_t frames = features.numFrames;
        std::vector<std::int64_t> shape{1, 128, frames};
        auto signal = Ort::Value::CreateTensor<float>(m_allocator, shape.data(), shape.size());
        std::copy(features.mel.begin(), features.mel.end(), signal.GetTensorMutableData<float>());
        std::int64_t one = 1;
        auto length = Ort::Value::CreateTensor<std::int32_t>(m_allocator, &one, 1);
        length.GetTensorMutableData<std::int32_t>()[0] = static_cast<std::int32_t>(frames);
        std::vector<Ort::Value> inputs;
        inputs.push_back(std::move(signal));
        inputs.push_back(std::move(length));
        for (auto& cache : m_caches) inputs.push_back(std::move(cache));
        const char* inputNames[] = {"audio_signal", "audio_length", "pre_cache", "cache_last_channel", "cache_last_time",
                                    "cache_last_channel_len"};
        const char* outputNames[] = {"encoded_output", "new_pre_cache", "new_cache_last_channel", "new_cache_last_time",
                                     "new_cache_last_channel_len"};
        auto outputs = m_encoder.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 6, outputNames, 5);
        m_caches.clear();
        for (std::size_t i = 1; i < 5; ++i) m_caches.push_back(std::move(outputs[i]));
        const Ort::Value& encoded = outputs[0];
        const auto encodedShape = encoded.GetTensorTypeAndShapeInfo().GetShape();
        const std::int64_t d = encodedShape[1];
        const std::int64_t t = encodedShape[2];
        const float* data = encoded.GetTensorData<float>();
        std::size_t tokens = 0;
        for (std::int64_t frame = 0; frame < std::min<std::int64_t>(t, 4); ++frame) {
            std::vector<std::int64_t> stepShape{1, d, 1};
            for (int emitted = 0; emitted < 2;) {
                auto step = Ort::Value::CreateTensor<float>(m_allocator, stepShape.data(), 3);
                for (std::int64_t i = 0; i < d; ++i) step.GetTensorMutableData<float>()[i] = data[i * t + frame];
                std::vector<std::int64_t> targetShape{1, 1};
                auto targets = Ort::Value::CreateTensor<std::int32_t>(m_allocator, targetShape.data(), 2);
                targets.GetTensorMutableData<std::int32_t>()[0] = m_lastToken;
                auto targetLength = Ort::Value::CreateTensor<std::int32_t>(m_allocator, &one, 1);
                targetLength.GetTensorMutableData<std::int32_t>()[0] = 1;
                Ort::Value decoderInputs[] = {std::move(targets), std::move(targetLength), Ort::Value{nullptr}, Ort::Value{nullptr}};
                const char* decoderNames[] = {"targets", "target_length", "h_in", "c_in"};
                const char* decoderOutputs[] = {"decoder", "h_out", "c_out"};
                // The state stays ours until a token is emitted.
                decoderInputs[2] = Ort::Value::CreateTensor<float>(m_allocator.GetInfo(), m_h.GetTensorMutableData<float>(), 640,
                                                                   std::vector<std::int64_t>{1, 1, 640}.data(), 3);
                decoderInputs[3] = Ort::Value::CreateTensor<float>(m_allocator.GetInfo(), m_c.GetTensorMutableData<float>(), 640,
                                                                   std::vector<std::int64_t>{1, 1, 640}.data(), 3);
                auto decoded = m_decoder.Run(Ort::RunOptions{nullptr}, decoderNames, decoderInputs, 4, decoderOutputs, 3);
                Ort::Value jointInputs[] = {std::move(step), std::move(decoded[0])};
                const char* jointNames[] = {"encoder_step", "decoder_step"};
                const char* jointOutputs[] = {"token_id"};
                auto joint = m_joint.Run(Ort::RunOptions{nullptr}, jointNames, jointInputs, 2, jointOutputs, 1);
                const std::int32_t token = joint[0].GetTensorData<std::int32_t>()[0];
                if (token == 1024) return tokens;
                if (token == 1026) break;
                m_lastToken = token;
                m_h = std::move(decoded[1]);
                m_c = std::move(decoded[2]);
                ++tokens;
                ++emitted;
            }
        }
        return tokens;
    }

    Ort::Env m_environment;
    Ort::AllocatorWithDefaultOptions m_allocator;
    Ort::Session m_encoder;
    Ort::Session m_decoder;
    Ort::Session m_joint;
    AudioMelSpectrogram m_mel{AudioMelSpectrogram::Configuration{}};
    std::vector<Ort::Value> m_caches;
    Ort::Value m_h{nullptr};
    Ort::Value m_c{nullptr};
    std::int32_t m_lastToken = 1026;
    std::vector<float> m_buffer;
};

void report(const char* name, const Run& run, int minutes)
{
    const double audioSeconds = minutes * 60.0;
    std::printf("%-34s real-time factor %s  (%s s for %d min, %zu tokens)  peak anon %ld kB at 10 min, %ld kB at end\n",
                name, fixed(run.seconds / audioSeconds, 5).c_str(), fixed(run.seconds, 2).c_str(), minutes, run.tokens,
                run.peakAtTenMinutes, run.peakAtEnd);
}

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("streaming_asr", VOCALBROOK_STREAMING_GRAPHS, "streaming graph folder");
    int minutes = 60;
    bool others = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--minutes" && i + 1 < argc) minutes = std::max(10, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--end-of-utterance-only") others = false;
    }
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    AppLogger::setMirrorsToConsole(false);
    MLModel::setIntraOpThreadLimit(1);
    const fs::path graphs = VOCALBROOK_STREAMING_GRAPHS;

    StreamingEouAsrManager eou(MLModelConfiguration{}, StreamingChunkSize::ms320, 1280, false, {true});
    if (auto loaded = eou.loadModels(graphs / "eou" / "320ms"); !loaded) fail(loaded.error().userMessage());
    PlainEouLoop plain(graphs / "eou" / "320ms");
    // Both take each buffer in turn, so that whatever else the machine does weighs on both alike.
    Run recogniser;
    Run reference;
    const Run both = feedFor(minutes, [&](const std::vector<float>& samples) {
        // Only what the recogniser does with the buffer counts, not the bench's own counting.
        auto buffer = AudioPCMBuffer::fromChannels(16000.0, {samples});
        const auto before = eou.getTokenIds().size();
        const auto start = Clock::now();
        if (!eou.appendAudio(*buffer) || !eou.processBufferedAudio()) fail("the end-of-utterance recogniser failed");
        const auto middle = Clock::now();
        reference.tokens += plain.feed(samples);
        const auto end = Clock::now();
        const auto after = eou.getTokenIds().size();
        recogniser.tokens += after >= before ? after - before : after;
        recogniser.seconds += std::chrono::duration<double>(middle - start).count();
        reference.seconds += std::chrono::duration<double>(end - middle).count();
        return std::size_t{0};
    });
    eou.cleanup();
    recogniser.peakAtTenMinutes = reference.peakAtTenMinutes = both.peakAtTenMinutes;
    recogniser.peakAtEnd = reference.peakAtEnd = both.peakAtEnd;

    report("end-of-utterance recogniser 320 ms", recogniser, minutes);
    report("plain loop over the same graphs", reference, minutes);
    std::printf("ratio recogniser ÷ plain loop: %s (target ≤ 1.10)\n", fixed(recogniser.seconds / reference.seconds, 3).c_str());
    const benchlines::Printer bench("streaming_asr");
    bench.figure("real_time_factor", recogniser.seconds / (minutes * 60.0), "x_real_time");
    bench.ratio("recogniser", recogniser.seconds / reference.seconds, "plain loop", benchlines::atMost(1.10));
    std::printf("peak anonymous memory of both, end ÷ 10 min: %s (target ≤ 1.10)\n",
                fixed(static_cast<double>(both.peakAtEnd) / static_cast<double>(both.peakAtTenMinutes), 3).c_str());
    bench.ratio("peak_anonymous_memory", static_cast<double>(both.peakAtEnd) / static_cast<double>(both.peakAtTenMinutes),
                "the peak after ten minutes", benchlines::atMost(1.10));

    if (!others) return 0;
    StreamingNemotronAsrManager nemotron;
    if (auto loaded = nemotron.loadModels(graphs / "nemotron" / "560ms"); !loaded) fail(loaded.error().userMessage());
    std::size_t nemotronPartials = 0;
    nemotron.setPartialTranscriptCallback([&](std::string) { ++nemotronPartials; });
    const Run nemotronRun = feedFor(minutes, [&](const std::vector<float>& samples) {
        const auto before = nemotronPartials;
        auto buffer = AudioPCMBuffer::fromChannels(16000.0, {samples});
        if (!nemotron.appendAudio(*buffer) || !nemotron.processBufferedAudio()) fail("the Nemotron recogniser failed");
        // A finish now and then, as a caller would at utterance ends, keeps the transcript short.
        if (nemotron.processedChunks() % 100 == 99 && nemotron.bufferedSampleCount() == 0) (void)nemotron.finish();
        return nemotronPartials - before;  // chunks with tokens
    });
    report("English Nemotron 560 ms", nemotronRun, minutes);

    StreamingUnifiedAsrManager unified(std::nullopt, UnifiedConfig::preset320ms(), UnifiedEncoderPrecision::int8);
    if (auto loaded = unified.loadModels(graphs / "unified"); !loaded) fail(loaded.error().userMessage());
    const Run unifiedRun = feedFor(minutes, [&](const std::vector<float>& samples) {
        if (!unified.appendSamples(samples) || !unified.processBufferedAudio()) fail("the Unified recogniser failed");
        return unified.consumeTokenTimings().size();
    });
    report("Parakeet Unified 320 ms", unifiedRun, minutes);
    return 0;
}
