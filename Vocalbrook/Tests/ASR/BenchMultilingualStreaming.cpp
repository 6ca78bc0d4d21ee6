// The multilingual streaming recogniser over an hour of tone audio (about 85 % of the encoder
// frames blank), fed in 4,096-sample blocks with finish() every 80,000 samples, on the test model
// set whose step and joint graphs have the real widths (640 → 13,088 scores, K 8). In one run:
//   1. the recogniser's real-time factor and the share of its time spent outside predictions
//      (target: under 5 %);
//   2. the recogniser beside a plain loop that issues the same predictions through the model
//      layer with nothing around them (target: at most 1.10 ×);
//   3. speculative blank decoding on against off (on wins);
//   4. the peak anonymous memory after ten minutes and at the end (target: within 10 %).
// Usage: bench_multilingual_streaming [--minutes N]   (default 60, at least 10)

#include "BenchLines.h"

#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/Multilingual/StreamingNemotronMultilingualAsrManager.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <set>
#include <string>

using namespace vocalbrook;
using Clock = std::chrono::steady_clock;
using numbertext::fixed;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kBlock = 4096;
constexpr std::int64_t kUtterance = 80000;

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

// 0.32 s of a band-centred tone in every 2.24 s, the tone changing each time: about one frame in
// seven loud.
float sampleAt(std::int64_t index)
{
    static constexpr double tones[] = {1031.25, 1750.0, 2281.25, 3437.5, 4593.75};
    const std::int64_t period = 35840;
    const std::int64_t at = index % period;
    if (at < 7680 || at >= 7680 + 5120) return 0.0f;
    const double frequency = tones[(index / period) % 5];
    return static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(at) / kRate));
}

std::vector<float> blockAt(std::int64_t start, std::int64_t count)
{
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = sampleAt(start + i);
    return samples;
}

struct Measure {
    double seconds = 0.0;  // wall time inside the recogniser's calls
    double predictions = 0.0;  // of which inside model predictions
    long memoryAtTenMinutes = 0;
    long memoryAtEnd = 0;
    std::int64_t tokens = 0;
    std::int64_t framesWithTokens = 0;
    std::int64_t memoryAtSeconds = 0;
    double features = 0.0;  // the log-mel front end, which is no prediction either
};

Measure runRecogniser(const fs::path& folder, std::int64_t totalSamples, bool speculate)
{
    if (!speculate) ::setenv("VOCALBROOK_ENABLE_SMART_SPECULATIVE", "0", 1);
    StreamingNemotronMultilingualAsrManager manager;
    if (auto loaded = manager.loadModels(folder); !loaded) {
        std::fprintf(stderr, "load failed: %s\n", loaded.error().userMessage().c_str());
        std::exit(1);
    }
    manager.setLanguage("de");
    Measure measure;
    std::int64_t sinceFinish = 0;
    for (std::int64_t at = 0; at < totalSamples; at += kBlock) {
        const auto block = blockAt(at, std::min(kBlock, totalSamples - at));
        const auto predictionsBefore = MLModel::totalPredictionTime();
        const auto start = Clock::now();
        if (!manager.process(block)) std::exit(2);
        sinceFinish += static_cast<std::int64_t>(block.size());
        if (sinceFinish >= kUtterance) {
            sinceFinish = 0;
            auto finished = manager.finishWithTokenTimings();
            if (!finished) std::exit(3);
            measure.tokens += manager.lastDecodeStats().tokenCount;
            std::set<double> frames;
            for (const auto& timing : finished->timings) frames.insert(timing.startTime);
            measure.framesWithTokens += static_cast<std::int64_t>(frames.size());
        }
        measure.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        measure.predictions += std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionsBefore).count();
        // Ten minutes into an hour; a sixth of a shorter run.
        const std::int64_t early = std::min<std::int64_t>(600 * kRate, totalSamples / 6);
        if (measure.memoryAtTenMinutes == 0 && at >= early) {
            measure.memoryAtTenMinutes = anonymousKilobytes();
            measure.memoryAtSeconds = at / kRate;
        }
    }
    measure.memoryAtEnd = anonymousKilobytes();
    measure.features = static_cast<double>(manager.prepNanos()) / 1e9;
    ::unsetenv("VOCALBROOK_ENABLE_SMART_SPECULATIVE");
    return measure;
}

// The same chunks through the same models with nothing around the predictions: features, the
// encoder with its caches fed back, then per window one decoder and one batched-joint prediction,
// a plain arg-max scan, and the no-projection step model at each hit until the blank.
struct BareLoop {
    std::shared_ptr<MLModel> encoder, decoder, batched, step;
    NemotronMelExtractor mel = NemotronMelExtractor::make(128);
    NemotronMultilingualStreamingConfig config;

    static std::shared_ptr<MLModel> load(const fs::path& folder)
    {
        auto model = MLModel::load(folder);
        if (!model) std::exit(4);
        return *model;
    }

    double run(const fs::path& folder, std::int64_t totalSamples)
    {
        config = NemotronMultilingualStreamingConfig::load(folder / "metadata.json").value();
        encoder = load(folder / "encoder.mlmodelc");
        decoder = load(folder / "decoder.mlmodelc");
        batched = load(folder / "joint_noencproj_batched.mlmodelc");
        step = load(folder / "decoder_joint_noencproj.mlmodelc");
        const auto f = [](const MLMultiArray::Pointer& a) { return MLFeatureValue::fromMultiArray(a); };
        auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}}).value();
        caches.len->setValue(0, 1);
        MLMultiArray::Pointer melCache;
        MLMultiArray::Pointer h = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32).value();
        MLMultiArray::Pointer c = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32).value();
        std::int32_t token = static_cast<std::int32_t>(config.blankIdx);
        auto batch = MLMultiArray::make({1, 8, 640}, MLMultiArrayDataType::float32).value();
        const std::int32_t one[] = {1};
        const std::int32_t total[] = {static_cast<std::int32_t>(config.totalMelFrames)};
        const std::int32_t prompt[] = {5};
        const auto length = int32Array({1}, one).value();
        const auto melLength = int32Array({1}, total).value();
        const auto promptId = int32Array({1}, prompt).value();
        const std::int64_t chunk = config.chunkSamples();
        const std::int64_t blank = config.blankIdx;
        double seconds = 0.0;
        std::vector<float> pending;
        std::int64_t sinceFinish = 0;
        const auto decodeChunk = [&](std::span<const float> samples) {
            auto features = mel.melSpectrogram(samples).value();
            auto window = prependMelCachePure(melCache, *features, config.totalMelFrames, 128, config.preEncodeCache).value();
            auto out = encoder->prediction(MLDictionaryFeatureProvider({{"mel", f(window)}, {"mel_length", f(melLength)},
                {"cache_channel", f(caches.channel)}, {"cache_time", f(caches.time)}, {"cache_len", f(caches.len)},
                {"prompt_id", f(promptId)}})).value();
            caches.channel = arrayOutput(*out, "cache_channel_out");
            caches.time = arrayOutput(*out, "cache_time_out");
            caches.len = arrayOutput(*out, "cache_len_out");
            melCache = extractMelCachePure(*features, 128, config.preEncodeCache).value();
            const auto proj = arrayOutput(*out, "encoder_proj");
            const std::int64_t frames = proj->shape()[1];
            const float* p = static_cast<const float*>(proj->dataPointer());
            for (std::int64_t t = 0; t < frames;) {
                const std::int64_t w = std::min<std::int64_t>(8, frames - t);
                const std::int32_t current[] = {token};
                auto d = decoder->prediction(MLDictionaryFeatureProvider({{"token", f(int32Array({1, 1}, current).value())},
                    {"token_length", f(length)}, {"h_in", f(h)}, {"c_in", f(c)}})).value();
                auto vector = frameVector(*arrayOutput(*d, "decoder_out"), 0).value();
                float* b = static_cast<float*>(batch->dataPointer());
                std::fill(b, b + 8 * 640, 0.0f);
                std::copy(p + t * 640, p + (t + w) * 640, b);
                auto scored = batched->prediction(MLDictionaryFeatureProvider({{"encoder_proj", f(batch)}, {"decoder", f(vector)}})).value();
                const auto logits = arrayOutput(*scored, "logits");
                const float* l = static_cast<const float*>(logits->dataPointer());
                const std::int64_t vocabulary = logits->shape()[3];
                std::int64_t hit = -1, hitToken = blank;
                for (std::int64_t i = 0; i < w && hit < 0; ++i) {
                    const float* row = l + i * vocabulary;
                    const std::int64_t g = std::max_element(row, row + vocabulary) - row;
                    if (g != blank) {
                        hit = i;
                        hitToken = g;
                    }
                }
                if (hit < 0) {
                    t += w;
                    continue;
                }
                token = static_cast<std::int32_t>(hitToken);
                h = arrayOutput(*d, "h_out");
                c = arrayOutput(*d, "c_out");
                auto frame = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32).value();
                std::copy(p + (t + hit) * 640, p + (t + hit + 1) * 640, static_cast<float*>(frame->dataPointer()));
                for (int drained = 0; drained < 9; ++drained) {
                    const std::int32_t last[] = {token};
                    auto s = step->prediction(MLDictionaryFeatureProvider({{"token", f(int32Array({1, 1}, last).value())},
                        {"token_length", f(length)}, {"h_in", f(h)}, {"c_in", f(c)}, {"encoder_proj", f(frame)}})).value();
                    const auto stepLogits = arrayOutput(*s, "logits");
                    const float* sl = static_cast<const float*>(stepLogits->dataPointer());
                    const std::int64_t k = std::max_element(sl, sl + stepLogits->count()) - sl;
                    if (k == blank) break;
                    token = static_cast<std::int32_t>(k);
                    h = arrayOutput(*s, "h_out");
                    c = arrayOutput(*s, "c_out");
                }
                t += hit + 1;
            }
        };
        for (std::int64_t at = 0; at < totalSamples; at += kBlock) {
            const auto block = blockAt(at, std::min(kBlock, totalSamples - at));
            const auto start = Clock::now();
            pending.insert(pending.end(), block.begin(), block.end());
            std::size_t used = 0;
            while (pending.size() - used >= static_cast<std::size_t>(chunk)) {
                decodeChunk(std::span<const float>(pending).subspan(used, static_cast<std::size_t>(chunk)));
                used += static_cast<std::size_t>(chunk);
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
            sinceFinish += static_cast<std::int64_t>(block.size());
            if (sinceFinish >= kUtterance) {
                sinceFinish = 0;
                if (!pending.empty()) {
                    pending.resize(static_cast<std::size_t>(chunk), 0.0f);
                    decodeChunk(pending);
                    pending.clear();
                }
            }
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        return seconds;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("multilingual_streaming", VOCALBROOK_STREAMING_GRAPHS, "streaming graph folder");
    long minutes = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--minutes") minutes = std::max(10L, std::atol(argv[i + 1]));
    }
    ::setenv("VOCALBROOK_DISABLE_BLANK_RESCUE", "1", 1);  // the bare loop has no rescue to compare with
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    const fs::path folder = fs::path(VOCALBROOK_STREAMING_GRAPHS) / "multilingual" / "wide";
    const std::int64_t total = minutes * 60 * kRate;
    const double audioSeconds = static_cast<double>(total) / kRate;

    const Measure on = runRecogniser(folder, total, true);
    BareLoop bare;
    const double bareSeconds = bare.run(folder, total);
    const std::int64_t offSamples = std::min<std::int64_t>(total, 10 * 60 * kRate);
    const Measure off = runRecogniser(folder, offSamples, false);
    const Measure onShort = runRecogniser(folder, offSamples, true);

    std::printf("audio: %ld min in 4,096-sample blocks, finish every 80,000 samples; tokens %lld; blank frames %s %%\n",
                minutes, static_cast<long long>(on.tokens),
                fixed(100.0 - 100.0 * static_cast<double>(on.framesWithTokens) / (audioSeconds / 0.08), 1).c_str());
    std::printf("recogniser real-time factor: %s\n", fixed(on.seconds / audioSeconds, 5).c_str());
    std::printf("share outside predictions: %s %% (target under 5 %%), of which the log-mel front end %s %%\n",
                fixed(100.0 * (on.seconds - on.predictions) / on.seconds, 2).c_str(),
                fixed(100.0 * on.features / on.seconds, 2).c_str());
    std::printf("bare loop real-time factor: %s; recogniser / bare: %s (target at most 1.10)\n",
                fixed(bareSeconds / audioSeconds, 5).c_str(), fixed(on.seconds / bareSeconds, 3).c_str());
    std::printf("speculation on / off over %lld s: %s / %s s, ratio %s (on wins below 1)\n",
                static_cast<long long>(offSamples / kRate), fixed(onShort.seconds, 2).c_str(), fixed(off.seconds, 2).c_str(),
                fixed(onShort.seconds / off.seconds, 3).c_str());
    std::printf("anonymous memory: %ld kB after %lld s, %ld kB at the end, ratio %s (target within 10 %%)\n",
                on.memoryAtTenMinutes, static_cast<long long>(on.memoryAtSeconds), on.memoryAtEnd,
                fixed(static_cast<double>(on.memoryAtEnd) / static_cast<double>(std::max(1L, on.memoryAtTenMinutes)), 3).c_str());
    const benchlines::Printer bench("multilingual_streaming");
    bench.figure("real_time_factor", on.seconds / audioSeconds, "x_real_time");
    bench.figure("outside_predictions", 100.0 * (on.seconds - on.predictions) / on.seconds, "%", benchlines::below(5));
    bench.ratio("recogniser", on.seconds / bareSeconds, "bare loop", benchlines::atMost(1.10));
    bench.ratio("speculation_on", onShort.seconds / off.seconds, "speculation off");
    bench.ratio("anonymous_memory",
                static_cast<double>(on.memoryAtEnd) / static_cast<double>(std::max(1L, on.memoryAtTenMinutes)),
                "the memory after ten minutes", benchlines::atMost(1.10));
    return 0;
}
