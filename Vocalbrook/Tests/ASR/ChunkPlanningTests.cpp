// Chunk geometry, start planning and the audio measures of the long-audio road.
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace vocalbrook;

namespace {

// A steady tone: loud everywhere, the same energy at every frame position.
std::vector<float> loud(std::int64_t count, float amplitude = 0.3F)
{
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * ((i % 2 == 0) ? 1.0F : -1.0F);
    return samples;
}

void silence(std::vector<float>& samples, std::int64_t from, std::int64_t to)
{
    std::fill(samples.begin() + from, samples.begin() + to, 0.0F);
}

class FailingSource final : public AudioSampleSource {
public:
    explicit FailingSource(std::int64_t count) : m_count(count) { }
    std::int64_t sampleCount() const override { return m_count; }
    std::expected<void, AudioSourceError> copySamples(float*, std::int64_t, std::int64_t) const override
    {
        return std::unexpected(AudioSourceError::processingFailed("disk gone"));
    }

private:
    std::int64_t m_count;
};

}  // namespace

TEST(ChunkPlanning, LayoutFollowsWindowAndOverlap)
{
    const ArrayAudioSampleSource source({});
    struct Case {
        bool melContext;
        std::optional<AsrModelVersion> version;
        int warmupFrames;
        ChunkLayout layout;
    };
    const Case cases[] = {
        {false, AsrModelVersion::ultra, 0, {239360, 207360, 0, 0}},
        {true, AsrModelVersion::v2, 0, {238080, 206080, 1280, 0}},
        {false, AsrModelVersion::ultra, 3, {239360, 207360, 0, 3840}},
        {true, AsrModelVersion::v2, 3, {238080, 206080, 1280, 0}},
        {false, AsrModelVersion::tdtJa, 3, {239360, 207360, 0, 0}},  // warm-up only for the v3 family
        {false, std::nullopt, 3, {239360, 207360, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.melContext << " " << c.warmupFrames);
        const ChunkProcessor processor(source, 0, 2.0, 1280, c.warmupFrames);
        EXPECT_EQ(processor.chunkLayout(c.melContext, c.version), c.layout);
    }
}

TEST(ChunkPlanning, StrideKeepsOverlapInWholeFrames)
{
    const ArrayAudioSampleSource source({});
    struct Case {
        double overlapSeconds;
        std::int64_t chunk;
        std::int64_t stride;
    };
    const Case cases[] = {
        {2.0, 239360, 207360},  // overlap 32000 → 25 frames
        {2.0, 238080, 206080},
        {2.0, 2560, 1280},  // overlap capped at half the chunk
        {20.0, 239360, 120320},
        {0.0, 1280, 1280},  // never below one frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        EXPECT_EQ(ChunkProcessor(source, 0, c.overlapSeconds).strideSamples(c.chunk), c.stride);
    }
}

TEST(ChunkPlanning, RegularStartsAreStrideMultiplesBeforeTheEnd)
{
    const ArrayAudioSampleSource source({});
    const auto startsOf = [&](std::int64_t total) {
        std::vector<std::int64_t> starts;
        for (const auto& d : ChunkProcessor(source, total).regularChunkStarts(207360)) starts.push_back(d.start);
        return starts;
    };
    EXPECT_EQ(startsOf(500000), (std::vector<std::int64_t>{0, 207360, 414720}));
    EXPECT_EQ(startsOf(207360), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(startsOf(207361), (std::vector<std::int64_t>{0, 207360}));
}

TEST(ChunkPlanning, SilenceAlignedStarts)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<ChunkStartDecision> starts;
    };
    std::vector<float> paused = loud(500000);
    // 0.3 s pause centred 1 s after the first nominal start (frame 162).
    silence(paused, 207360 + 16000 - 2400, 207360 + 16000 + 2400);
    std::vector<float> lateEnd = loud(300000);
    const Case cases[] = {
        // Every energy is 0: the lowest frame after the previous start, 4 s before nominal.
        {"silent", std::vector<float>(500000, 0.0F), {{0, false}, {143360, false}, {350720, false}}},
        // No quiet frame: every start is its nominal frame.
        {"evenly loud", loud(500000), {{0, false}, {207360, false}, {414720, false}}},
        // Quietest frame of the pause, the earliest of equal ones: [p − 1280, p + 1280) inside the pause.
        {"pause", paused, {{0, false}, {222720, false}, {414720, false}}},
        {"short", loud(207360), {{0, false}}},
        {"one seam", lateEnd, {{0, false}, {207360, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrayAudioSampleSource source(c.samples);
        const ChunkProcessor processor(source, source.sampleCount());
        const auto starts = processor.silenceAlignedChunkStarts(239360, 207360, false);
        ASSERT_TRUE(starts);
        EXPECT_EQ(*starts, c.starts);
    }
}

TEST(ChunkPlanning, FallbackStaysWithinPreviousChunk)
{
    // A stride longer than the chunk allows: the start is held at prev + chunk − 7680.
    const ArrayAudioSampleSource source(loud(300000));
    const auto starts = ChunkProcessor(source, 300000).silenceAlignedChunkStarts(100000, 200000, false);
    ASSERT_TRUE(starts);
    ASSERT_EQ(starts->size(), 2u);
    EXPECT_EQ((*starts)[1].start, 100000 - 7680);
}

TEST(ChunkPlanning, WarmupPrefixNeedsSpeechAfterTheStart)
{
    struct Case {
        const char* name;
        std::int64_t speechFrom;  // loud from here on, near silence before
        std::int64_t at;
        bool expected;
    };
    const Case cases[] = {
        {"0.2 s of near silence", 10000, 0, false},
        {"speech after 0.15 s", 2400, 0, true},
        {"at the end", 10000, 20000, true},
        {"cut by the end", 10000, 19000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(20000, 0.001F);
        std::fill(samples.begin() + c.speechFrom, samples.end(), 0.3F);
        if (c.at == 19000) std::fill(samples.begin() + 19000, samples.end(), 0.0F);
        const ArrayAudioSampleSource source(samples);
        const auto use = ChunkProcessor(source, source.sampleCount()).shouldUseWarmupPrefix(c.at);
        ASSERT_TRUE(use);
        EXPECT_EQ(*use, c.expected);
    }
}

TEST(ChunkPlanning, SpeechEndCountsFramesBackFromTheEnd)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::int64_t expected;
    };
    std::vector<float> tail = loud(480000);
    silence(tail, 480000 - 48000, 480000);
    std::vector<float> faint(480640, 0.0F);
    std::fill(faint.begin(), faint.begin() + 600, 0.01F);  // speech only in the first, shorter frame
    const Case cases[] = {
        {"3 s silent tail", tail, 480000 - 47360},
        {"silent", std::vector<float>(480000, 0.0F), 480000},
        {"loud to the end", loud(480000), 480000},
        {"only the head", faint, 640},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrayAudioSampleSource source(c.samples);
        const auto end = ChunkProcessor(source, source.sampleCount()).speechEndSamples();
        ASSERT_TRUE(end);
        EXPECT_EQ(*end, c.expected);
    }
}

TEST(ChunkPlanning, AdaptiveThresholdIsClamped)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        float expected;
    };
    const Case cases[] = {
        {"no energy", std::vector<float>(100000, 0.0F), 0.008F},
        {"p75 RMS 0.02", loud(100000, 0.02F), 0.006F},
        {"faint", loud(100000, 0.0001F), 0.0005F},
        {"loud", loud(100000, 0.5F), 0.008F},
        {"only a partial frame", loud(1000), 0.008F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrayAudioSampleSource source(c.samples);
        const auto threshold = ChunkProcessor(source, source.sampleCount()).adaptiveSpeechRmsThreshold();
        ASSERT_TRUE(threshold);
        EXPECT_NEAR(*threshold, c.expected, 1e-6);
    }
}

TEST(ChunkPlanning, SpeechLikeSecondsCountsWholeFramesAboveThreshold)
{
    std::vector<float> samples(40 * 1280, 0.0F);
    std::fill(samples.begin(), samples.begin() + 7 * 1280, 0.1F);
    const ArrayAudioSampleSource source(samples);
    const ChunkProcessor processor(source, source.sampleCount());
    EXPECT_NEAR(*processor.speechLikeSeconds(0, 40 * 1280, 0.01F), 0.56, 1e-9);
    EXPECT_NEAR(*processor.speechLikeSeconds(0, 6 * 1280 + 1279, 0.01F), 0.48, 1e-9);  // frame 7 ends past s1
    EXPECT_NEAR(*processor.speechLikeSeconds(0, 40 * 1280, 0.5F), 0.0, 1e-9);
}

TEST(ChunkPlanning, ReadFailuresArePassedOn)
{
    const FailingSource source(600000);
    const ChunkProcessor processor(source, 600000);
    EXPECT_FALSE(processor.silenceAlignedChunkStarts(239360, 207360, false));
    EXPECT_FALSE(processor.speechEndSamples());
    EXPECT_FALSE(processor.adaptiveSpeechRmsThreshold());
    EXPECT_FALSE(processor.shouldUseWarmupPrefix(0));
    EXPECT_EQ(processor.speechEndSamples().error().message, "disk gone");
}

TEST(ChunkPlanning, MonotonicTimestamps)
{
    const auto timestamps = [](std::vector<std::int64_t> in) {
        std::vector<DecodedToken> tokens;
        for (const auto t : in) tokens.push_back({1, t, 0.5F, 1});
        std::vector<std::int64_t> out;
        for (const auto& t : ChunkProcessor::enforceMonotonicTimestamps(tokens)) out.push_back(t.timestamp);
        return out;
    };
    EXPECT_EQ(timestamps({5, 3, 4, 9, 2}), (std::vector<std::int64_t>{5, 5, 5, 9, 9}));
    EXPECT_EQ(timestamps({7}), (std::vector<std::int64_t>{7}));
}
