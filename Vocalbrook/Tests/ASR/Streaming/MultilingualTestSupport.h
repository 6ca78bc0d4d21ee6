#pragma once

// Tone audio, the multilingual test model sets and their numpy reference.

#include "StreamingTestSupport.h"

#include <Vocalbrook/ASR/Parakeet/Streaming/Nemotron/Multilingual/StreamingNemotronMultilingualAsrManager.h>

#include <cmath>
#include <numbers>

namespace vocalbrook::multilingualtest {

namespace fs = std::filesystem;

inline fs::path set(const std::string& name)
{
    return streamingtest::graphs() / "multilingual" / name;
}

// The test models read the loudest mel band of each 80 ms frame; these tones sit at band centres
// with a clear margin to their neighbours. 86 always emits (ten symbols a frame), 73 decodes to
// blanks once a stream is two chunks old, 89 ties the blank with a runner-up.
inline double bandTone(int band)
{
    switch (band) {
    case 43: return 1031.25;
    case 65: return 1750.0;
    case 73: return 2125.0;
    case 76: return 2281.25;
    case 86: return 2906.25;
    case 89: return 3125.0;
    case 93: return 3437.5;
    case 105: return 4593.75;
    case 108: return 4937.5;
    case 112: return 5437.5;
    }
    return 0.0;
}

struct Part {
    int band = 0;  // 0: digital silence; -1: faint noise (rms 0.0005)
    double seconds = 0.0;
    double amplitude = 0.3;  // of a tone
};

// Every part rounded to whole 80 ms frames, so tone edges fall on frame edges.
inline std::vector<float> tones(const std::vector<Part>& parts, unsigned seed = 5)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> faint(0.0f, 0.0005f);
    std::vector<float> samples;
    for (const Part& part : parts) {
        const auto count = static_cast<std::size_t>(std::lround(part.seconds * 16000.0 / 1280.0)) * 1280;
        const double frequency = part.band > 0 ? bandTone(part.band) : 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            float value = 0.0f;
            if (part.band > 0) value = static_cast<float>(part.amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / 16000.0));
            if (part.band < 0) value = faint(generator);
            samples.push_back(value);
        }
    }
    return samples;
}

// About 15 s: speech-like tones, a ten-symbol frame, a tie, faint noise, a span the live decode
// leaves blank (rescued), pauses long enough to close spans.
inline std::vector<float> stream()
{
    return tones({{0, 0.4}, {43, 0.8}, {65, 0.48}, {0, 0.32}, {86, 0.16}, {76, 1.2}, {-1, 0.8}, {89, 0.4}, {93, 0.64},
                  {0, 1.0}, {73, 1.2}, {0, 0.8}, {105, 0.96}, {0, 0.5}, {108, 1.04}, {112, 0.72}, {0, 0.4}, {65, 1.6},
                  {0, 2.0}});
}

struct Utterance {
    std::string text;
    std::vector<std::int64_t> ids;
    std::vector<TokenTiming> timings;
    std::optional<std::string> language;
};

struct StreamRun {
    std::vector<Utterance> utterances;
    std::vector<std::string> partials;
    std::vector<std::size_t> finishPoints;
    StreamingNemotronMultilingualAsrManager::StreamState state;
};

// Feeds `audio` in blocks, finishing after each block that crosses a multiple of `utterance`
// samples, and at the end.
inline StreamRun feed(StreamingNemotronMultilingualAsrManager& manager, const std::vector<float>& audio, std::size_t block,
                std::size_t utterance = 80000)
{
    StreamRun run;
    manager.setPartialCallback([&run](std::string text) { run.partials.push_back(std::move(text)); });
    std::size_t nextFinish = utterance;
    const auto finish = [&](std::size_t at) {
        auto done = manager.finishWithTokenTimings();
        EXPECT_TRUE(done) << (done ? "" : done.error().userMessage());
        if (!done) return;
        run.utterances.push_back({done->text, {}, done->timings, manager.lastDecodeStats().detectedLanguage});
        run.finishPoints.push_back(at);
    };
    for (std::size_t at = 0; at < audio.size();) {
        const std::size_t count = std::min(block, audio.size() - at);
        const auto processed = manager.process(std::span<const float>(audio).subspan(at, count));
        EXPECT_TRUE(processed) << (processed ? "" : processed.error().userMessage());
        at += count;
        if (at >= nextFinish && at < audio.size()) {
            finish(at);
            while (nextFinish <= at) nextFinish += utterance;
        }
    }
    finish(audio.size());
    run.state = manager.streamState();
    return run;
}

inline std::unique_ptr<StreamingNemotronMultilingualAsrManager> loaded(const std::string& name)
{
    auto manager = std::make_unique<StreamingNemotronMultilingualAsrManager>();
    const auto result = manager->loadModels(set(name));
    EXPECT_TRUE(result) << (result ? "" : result.error().userMessage());
    return manager;
}

inline std::string joined(const std::vector<std::size_t>& points)
{
    std::string text;
    for (const std::size_t p : points) text += (text.empty() ? "" : ",") + std::to_string(p);
    return text;
}

inline nlohmann::json reference(const std::string& name, const std::vector<float>& audio, const StreamRun& run,
                                std::vector<std::string> options = {})
{
    std::vector<std::size_t> inner(run.finishPoints.begin(), run.finishPoints.end() - 1);
    std::vector<std::string> arguments{"multilingual", set(name).string()};
    if (!inner.empty()) arguments.push_back("finish=" + joined(inner));
    arguments.insert(arguments.end(), options.begin(), options.end());
    return streamingtest::reference(arguments, audio);
}

inline double rounded(double seconds)
{
    return std::round(seconds * 1e6) / 1e6;
}

// The recogniser's run against the reference's: texts, ids, pieces, times, partials, language.
inline void expectSameAsReference(const StreamRun& run, const nlohmann::json& expected)
{
    const auto& utterances = expected.at("utterances");
    ASSERT_EQ(run.utterances.size(), utterances.size());
    for (std::size_t u = 0; u < utterances.size(); ++u) {
        SCOPED_TRACE("utterance " + std::to_string(u));
        const auto& want = utterances[u];
        EXPECT_EQ(run.utterances[u].text, want.at("text").get<std::string>());
        const auto& timings = want.at("timings");
        ASSERT_EQ(run.utterances[u].timings.size(), timings.size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            const TokenTiming& got = run.utterances[u].timings[i];
            EXPECT_EQ(got.token, timings[i][0].get<std::string>());
            EXPECT_EQ(got.tokenId, timings[i][1].get<int>());
            EXPECT_EQ(rounded(got.startTime), rounded(timings[i][2].get<double>()));
            EXPECT_EQ(rounded(got.endTime), rounded(timings[i][3].get<double>()));
            EXPECT_EQ(got.confidence, 1.0f);
        }
        if (want.at("language").is_null()) {
            EXPECT_EQ(run.utterances[u].language, std::nullopt);
        } else {
            EXPECT_EQ(run.utterances[u].language, want.at("language").get<std::string>());
        }
    }
    EXPECT_EQ(run.partials, expected.at("partials").get<std::vector<std::string>>());
}

inline void expectNear(const std::vector<float>& got, const std::vector<float>& want, std::size_t count)
{
    ASSERT_GE(got.size(), count);
    ASSERT_GE(want.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << "element " << i;
}

inline void expectStateAsReference(const StreamingNemotronMultilingualAsrManager::StreamState& state,
                                   const nlohmann::json& expected)
{
    expectNear(state.cacheChannel, expected.at("cacheChannel").get<std::vector<float>>(), 64);
    expectNear(state.cacheTime, expected.at("cacheTime").get<std::vector<float>>(), 32);
    EXPECT_EQ(state.cacheLen, expected.at("cacheLen").get<std::int64_t>());
    expectNear(state.hState, expected.at("h").get<std::vector<float>>(), 8);
    expectNear(state.cState, expected.at("c").get<std::vector<float>>(), 8);
    EXPECT_EQ(state.lastToken, expected.at("lastToken").get<std::int32_t>());
    EXPECT_EQ(state.absoluteFrameBase, expected.at("base").get<std::int64_t>());
}

}  // namespace vocalbrook::multilingualtest
