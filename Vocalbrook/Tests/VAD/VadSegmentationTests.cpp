#include <Vocalbrook/VAD/VadSpeechSegmenter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vocalbrook {
namespace {

using Range = VadSpeechSegmenter::Range;
constexpr std::int64_t chunk = 4096;

// One character per chunk: S speech, . silence, q quiet silence (0.2), m mild silence (0.5),
// b the band between the silence and speech thresholds.
std::vector<float> pattern(const std::string& chunks)
{
    std::vector<float> probabilities;
    for (const char c : chunks) {
        switch (c) {
        case 'S': probabilities.push_back(0.95f); break;
        case '.': probabilities.push_back(0.05f); break;
        case 'q': probabilities.push_back(0.2f); break;
        case 'm': probabilities.push_back(0.5f); break;
        case 'b': probabilities.push_back(0.75f); break;
        default: ADD_FAILURE() << "unknown chunk " << c;
        }
    }
    return probabilities;
}

std::string times(char c, std::size_t n)
{
    return std::string(n, c);
}

std::vector<Range> segment(const std::string& chunks, std::int64_t length, VadSegmentationConfig config = {})
{
    return VadSpeechSegmenter::ranges(pattern(chunks), length, config, 0.85f);
}

TEST(VadSpeechSegmenter, SpeechRegions)
{
    VadSegmentationConfig touching;
    touching.minSilenceDuration = 0.0;
    touching.speechPadding = 0.2;
    VadSegmentationConfig unlimited;
    unlimited.maxSpeechDuration = std::numeric_limits<double>::infinity();

    struct Case {
        const char* name;
        std::string chunks;
        std::int64_t length;
        VadSegmentationConfig config;
        std::vector<Range> ranges;
    };
    const std::vector<Case> cases = {
        {"nothing voiced", "..bb..", 6 * chunk, {}, {}},
        // The silence reaches 12000 samples at the fourth silent chunk; speech ends where it began.
        {"one voiced chunk", "..S.......", 10 * chunk, {}, {{2 * chunk - 1600, 3 * chunk + 1600}}},
        {"too short to count",
         "..S.......",
         10 * chunk,
         [] {
             VadSegmentationConfig c;
             c.minSpeechDuration = 0.3;
             return c;
         }(),
         {}},
        {"starting on the last chunk", "..S", 2 * chunk + 3000, {}, {{2 * chunk - 1600, 2 * chunk + 3000}}},
        {"starting on the last chunk, too short", "..S", 2 * chunk + 2000, {}, {}},
        {"a short silence pending at the end", "SS..", 4 * chunk, {}, {{0, 4 * chunk}}},
        {"the band neither starts nor ends silence", "Sbbbbbbbb", 9 * chunk, {}, {{0, 9 * chunk}}},
        {"the band does not cancel a pending silence", "S..bb.....", 10 * chunk, {}, {{0, chunk + 1600}}},
        {"neighbours meet halfway", "S.S", 3 * chunk, touching, {{0, chunk + 2048}, {chunk + 2048, 3 * chunk}}},
        {"no limit, no cut", times('S', 120), 120 * chunk, unlimited, {{0, 120 * chunk}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segment(c.chunks, c.length, c.config), c.ranges);
    }
}

TEST(VadSpeechSegmenter, ContinuousSpeechIsCutAtTheLimit)
{
    // The first range runs until chunk 53, the first whose distance from the start passes 216704;
    // chunk 53 starts nothing, the next range starts at chunk 54.
    const auto ranges = segment(times('S', 120), 120 * chunk);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], (Range{0, 218688}));
    EXPECT_EQ(ranges[1].start, 219584);
    EXPECT_EQ(ranges[1].end, 221184 + 217088 + 1600);
    EXPECT_EQ(ranges[2].end, 120 * chunk);
}

TEST(VadSpeechSegmenter, OverLongSpeechIsCutAtTheBestSilence)
{
    VadSegmentationConfig recent;
    recent.useMaxPossibleSilenceAtMaxSpeech = false;
    struct Case {
        const char* name;
        std::string chunks;
        VadSegmentationConfig config;
        std::int64_t cut;  // where the first range ends before widening
        std::int64_t resumes;  // where the second one starts before widening
    };
    // Speech is over-long from chunk 53 on; every silence here is shorter than the 12000 samples
    // that would end speech by themselves.
    const std::vector<Case> cases = {
        {"a quiet silence", times('S', 30) + "qq" + times('S', 30), {}, 30 * chunk, 32 * chunk},
        {"the quiet one over a longer mild one",
         times('S', 10) + "mm" + times('S', 20) + "q" + times('S', 30),
         {},
         32 * chunk,
         33 * chunk},
        {"none quiet: the longest",
         times('S', 10) + "mm" + times('S', 20) + "m" + times('S', 30),
         {},
         10 * chunk,
         12 * chunk},
        {"none quiet: the most recent", times('S', 10) + "mm" + times('S', 20) + "m" + times('S', 30), recent,
         32 * chunk, 33 * chunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto length = static_cast<std::int64_t>(c.chunks.size()) * chunk;
        const auto ranges = segment(c.chunks, length, c.config);
        ASSERT_GE(ranges.size(), 2u);
        EXPECT_EQ(ranges[0].end, c.cut + 1600);
        EXPECT_EQ(ranges[1].start, c.resumes - 1600);
    }
}

TEST(VadSpeechSegmenter, Thresholds)
{
    VadSegmentationConfig config;
    EXPECT_EQ(VadSpeechSegmenter::speechThreshold(config, 0.85f), 0.85f);
    EXPECT_NEAR(config.effectiveNegativeThreshold(0.85f), 0.70f, 1e-6f);
    EXPECT_EQ(config.effectiveNegativeThreshold(0.1f), 0.01f);
    config.negativeThreshold = 0.4f;
    EXPECT_NEAR(VadSpeechSegmenter::speechThreshold(config, 0.85f), 0.55f, 1e-6f);
    EXPECT_EQ(config.effectiveNegativeThreshold(0.55f), 0.4f);
    config.negativeThreshold = 0.95f;
    EXPECT_EQ(VadSpeechSegmenter::speechThreshold(config, 0.85f), 1.0f);

    // Exactly at the speech threshold is speech; exactly at the silence threshold is the band.
    const VadSegmentationConfig defaults;
    const float silence = defaults.effectiveNegativeThreshold(0.85f);
    const std::vector<float> edges = {0.85f, silence, silence, silence, silence, silence};
    EXPECT_EQ(VadSpeechSegmenter::ranges(edges, 6 * chunk, defaults, 0.85f), (std::vector<Range>{{0, 6 * chunk}}));
}

TEST(VadSpeechSegmenter, SegmentsAreInSecondsWithinTheBuffer)
{
    EXPECT_TRUE(VadSpeechSegmenter::segments({}, 1000, {}, 0.85f).empty());
    EXPECT_TRUE(VadSpeechSegmenter::segments(pattern("S"), 0, {}, 0.85f).empty());
    const auto segments = VadSpeechSegmenter::segments(pattern("..S......."), 10 * chunk, {}, 0.85f);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_DOUBLE_EQ(segments[0].startTime, 6592.0 / 16000.0);
    EXPECT_DOUBLE_EQ(segments[0].endTime, 13888.0 / 16000.0);
    EXPECT_EQ(segments[0].startSample(16000), 6592);
    EXPECT_EQ(segments[0].sampleCount(16000), 13888 - 6592);
}

TEST(VadSegmentationConfig, Validity)
{
    EXPECT_TRUE(VadSegmentationConfig{}.isValid());
    EXPECT_EQ(VadSegmentationConfig::defaultConfig(), VadSegmentationConfig{});
    const auto with = [](auto change) {
        VadSegmentationConfig config;
        change(config);
        return config.isValid();
    };
    EXPECT_FALSE(with([](auto& c) { c.minSpeechDuration = -0.1; }));
    EXPECT_FALSE(with([](auto& c) { c.maxSpeechDuration = 0.0; }));
    EXPECT_TRUE(with([](auto& c) { c.maxSpeechDuration = std::numeric_limits<double>::infinity(); }));
    EXPECT_FALSE(with([](auto& c) { c.silenceThresholdForSplit = 1.5f; }));
    EXPECT_FALSE(with([](auto& c) { c.negativeThreshold = std::nanf(""); }));
    EXPECT_FALSE(with([](auto& c) { c.speechPadding = std::nan(""); }));
    EXPECT_TRUE(with([](auto& c) { c.minSilenceDuration = 0.0; }));
}

// The streaming state machine, one chunk at a time.
struct StreamStep {
    StreamStep(float p, std::int64_t samples = chunk, std::optional<VadStreamEvent> expected = std::nullopt)
        : probability(p), length(samples), event(std::move(expected))
    {
    }
    float probability;
    std::int64_t length;
    std::optional<VadStreamEvent> event;
};

void runStream(const std::vector<StreamStep>& steps, const VadSegmentationConfig& config = {}, bool seconds = true,
               int resolution = 2)
{
    VadStreamState state;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const auto step = VadStreamPolicy::advance(state, steps[i].probability, steps[i].length, config, 0.85f, seconds,
                                                   resolution);
        EXPECT_EQ(step.event, steps[i].event);
        state.triggered = step.triggered;
        state.tempEndSample = step.tempEndSample;
        state.processedSamples = step.processedSamples;
    }
}

using Kind = VadStreamEvent::Kind;

TEST(VadStreamPolicy, StartsAtTheChunkLessTheMargin)
{
    runStream({{0.9f, chunk, VadStreamEvent{Kind::speechStart, 0, 0.0}}});
    std::vector<StreamStep> steps(10, StreamStep{0.1f});
    steps.push_back({0.9f, chunk, VadStreamEvent{Kind::speechStart, 39360, 2.46}});
    runStream(steps);
}

TEST(VadStreamPolicy, EndsOnceTheSilenceIsLongEnough)
{
    std::vector<StreamStep> steps(20, StreamStep{0.9f});
    steps.front().event = VadStreamEvent{Kind::speechStart, 0, 0.0};
    // Silence from 81920: the chunks ending at 86016, 90112 and 94208 say nothing; 98304 ends it.
    steps.push_back({0.1f});
    steps.push_back({0.1f});
    steps.push_back({0.1f});
    steps.push_back({0.1f, chunk, VadStreamEvent{Kind::speechEnd, 83520, 5.22}});
    steps.push_back({0.1f});
    runStream(steps);
}

TEST(VadStreamPolicy, HysteresisAndOddChunks)
{
    const VadStreamEvent start{Kind::speechStart, 0, 0.0};
    // A voiced chunk cancels a pending silence; the band neither starts, ends nor cancels one.
    // The silence that counts begins after the voiced chunk 3: it ends the speech at chunk 7.
    runStream({{0.9f, chunk, start},
               {0.1f},
               {0.1f},
               {0.9f},
               {0.1f},
               {0.75f},
               {0.1f},
               {0.1f, chunk, VadStreamEvent{Kind::speechEnd, 5 * chunk + 1600 - chunk, 1.12}}});
    runStream({{0.75f}, {std::nanf("")}, {0.9f, chunk, VadStreamEvent{Kind::speechStart, 2 * chunk - 1600, 0.41}}});
    // Short chunks advance the position by their own length: the silence starts at 6500.
    runStream({{0.1f, 1000},
               {0.9f, 2000, VadStreamEvent{Kind::speechStart, 0, 0.0}},
               {0.9f, 500},
               {0.1f, 3000},
               {0.1f, 9000},
               {0.1f, 1000},
               {0.1f, 3000, VadStreamEvent{Kind::speechEnd, 6500 + 1600 - 3000, 0.32}}});
}

TEST(VadStreamPolicy, SettingsAndTimes)
{
    VadSegmentationConfig immediate;
    immediate.minSilenceDuration = 0.0;
    runStream({{0.9f, chunk, VadStreamEvent{Kind::speechStart, 0, 0.0}},
               {0.1f, chunk, VadStreamEvent{Kind::speechEnd, chunk + 1600, 0.36}}},
              immediate);
    // Times off: positions only; zero decimals: whole seconds.
    std::vector<StreamStep> late(10, StreamStep{0.1f});
    late.push_back({0.9f, chunk, VadStreamEvent{Kind::speechStart, 39360, std::nullopt}});
    runStream(late, {}, false);
    late.back().event->time = 2.0;
    runStream(late, {}, true, 0);
    // With a negative threshold, speech needs threshold + offset.
    VadSegmentationConfig negative;
    negative.negativeThreshold = 0.4f;
    runStream({{0.5f}, {0.56f, chunk, VadStreamEvent{Kind::speechStart, chunk - 1600, 0.16}}}, negative);
}

}  // namespace
}  // namespace vocalbrook
