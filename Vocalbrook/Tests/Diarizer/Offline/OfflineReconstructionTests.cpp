#include <Vocalbrook/Diarizer/Offline/Utils/OfflineReconstruction.h>
#include <Vocalbrook/Diarizer/Offline/Utils/ZeroVoteReembedder.h>

#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;

namespace {

// One local-speaker weight row per frame.
using Frames = std::vector<std::vector<float>>;

struct Window {
    double offset;
    Frames weights;
    std::vector<std::int64_t> clusters;
};

SegmentationOutput segmentationOf(const std::vector<Window>& windows, double frameDuration, std::int64_t speakers)
{
    SegmentationOutput output;
    output.numChunks = static_cast<std::int64_t>(windows.size());
    output.numFrames = static_cast<std::int64_t>(windows.front().weights.size());
    output.numSpeakers = speakers;
    output.frameDuration = frameDuration;
    for (const auto& window : windows) {
        output.speakerWeights.push_back(window.weights);
        output.chunkOffsets.push_back(window.offset);
    }
    return output;
}

std::vector<std::vector<std::int64_t>> clustersOf(const std::vector<Window>& windows)
{
    std::vector<std::vector<std::int64_t>> clusters;
    for (const auto& window : windows) clusters.push_back(window.clusters);
    return clusters;
}

// `frames` rows of `row`.
Frames repeat(std::vector<float> row, std::size_t frames) { return Frames(frames, row); }

OfflineDiarizerConfig looseConfig()
{
    OfflineDiarizerConfig config;
    config.setMinSegmentDuration(0.0);
    config.setExclusiveSegments(false);
    return config;
}

struct Seen {
    std::string speaker;
    float start;
    float end;
    float quality;
};

std::vector<Seen> seen(const std::vector<TimedSpeakerSegment>& segments)
{
    std::vector<Seen> result;
    for (const auto& s : segments) result.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds(), s.qualityScore()});
    return result;
}

void expectSegments(const std::vector<TimedSpeakerSegment>& segments, const std::vector<Seen>& expected)
{
    const auto actual = seen(segments);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].speaker, expected[i].speaker);
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-5);
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-5);
        EXPECT_NEAR(actual[i].quality, expected[i].quality, 1e-5);
    }
}

const std::vector<std::vector<double>> twoCentroids{{1.0, 0.0}, {0.0, 1.0}};

}  // namespace

TEST(OfflineReconstruction, VotesCountsAndAverages)
{
    struct Case {
        const char* name;
        std::vector<Window> windows;
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        // Weight sums 1.0 and 2.0 average 1.5, which rounds to 2 (ties to even): both clusters speak.
        {"sums 1.0 and 2.0 give two speakers",
         {{0.0, repeat({1.0f, 0.0f}, 10), {0, 1}}, {0.0, repeat({1.0f, 1.0f}, 10), {0, 1}}},
         {{"S1", 0.0f, 1.0f, 1.0f}, {"S2", 0.0f, 1.0f, 1.0f}}},
        {"sums 1.0 and 0.0 give nobody",
         {{0.0, repeat({1.0f, 0.0f}, 10), {0, 1}}, {0.0, repeat({0.0f, 0.0f}, 10), {0, 1}}},
         {}},
        {"maxima 0.8 and 0.6 average 0.7",
         {{0.0, repeat({0.0f, 0.8f}, 10), {0, 1}}, {0.0, repeat({0.6f, 0.0f}, 10), {1, 0}}},
         {{"S2", 0.0f, 1.0f, 0.7f}}},
        {"overlapping windows map onto one grid",
         {{0.0, repeat({0.9f, 0.0f}, 10), {1, 0}}, {0.5, repeat({0.9f, 0.0f}, 10), {1, 0}}},
         {{"S2", 0.0f, 1.5f, 0.9f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OfflineReconstruction reconstruction(looseConfig(), AppLogger("OfflineReconstruction"));
        expectSegments(reconstruction.buildSegments(segmentationOf(c.windows, 0.1, 2), clustersOf(c.windows),
                                                    twoCentroids, {}),
                       c.expected);
    }
}

TEST(OfflineReconstruction, MergesDropsAndTrims)
{
    // Cluster 0 speaks frames 0–7 and 9–19 (one 0.05 s gap); cluster 1 frames 10–29.
    Frames weights;
    for (int f = 0; f < 30; ++f) weights.push_back({f < 20 && f != 8 ? 1.0f : 0.0f, f >= 10 ? 1.0f : 0.0f});
    const std::vector<Window> windows{{0.0, weights, {0, 1}}};
    struct Case {
        const char* name;
        double minGap;
        double minSegment;
        bool exclusive;
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        {"a 0.05 s gap merges under 0.1 s", 0.1, 0.0, false, {{"S1", 0.0f, 1.0f, 1.0f}, {"S2", 0.5f, 1.5f, 1.0f}}},
        {"and stays apart under 0.01 s", 0.01, 0.0, false,
         {{"S1", 0.0f, 0.4f, 1.0f}, {"S1", 0.45f, 1.0f, 1.0f}, {"S2", 0.5f, 1.5f, 1.0f}}},
        {"turns below the minimum are dropped", 0.01, 0.5, false, {{"S1", 0.45f, 1.0f, 1.0f}, {"S2", 0.5f, 1.5f, 1.0f}}},
        {"exclusive segments trim the later start", 0.1, 0.0, true, {{"S1", 0.0f, 1.0f, 1.0f}, {"S2", 1.0f, 1.5f, 0.5f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineDiarizerConfig config = looseConfig();
        config.setMinGapDuration(c.minGap);
        config.setMinSegmentDuration(c.minSegment);
        config.setExclusiveSegments(c.exclusive);
        const OfflineReconstruction reconstruction(config, AppLogger("OfflineReconstruction"));
        expectSegments(reconstruction.buildSegments(segmentationOf(windows, 0.05, 2), clustersOf(windows), twoCentroids, {}),
                       c.expected);
    }
}

TEST(OfflineReconstruction, ZeroVoteStretchesAreReembedded)
{
    // The only voice belongs to a local speaker without a cluster: one speaker, no votes.
    const std::vector<Window> windows{{0.0, repeat({0.0f, 1.0f}, 20), {0, -2}}};
    const auto segmentation = segmentationOf(windows, 0.05, 2);
    OfflineDiarizerConfig config = looseConfig();
    const OfflineReconstruction tieBreak(config, AppLogger("OfflineReconstruction"));
    expectSegments(tieBreak.buildSegments(segmentation, clustersOf(windows), twoCentroids, {}), {{"S1", 0.0f, 1.0f, 0.0f}});

    config.zeroVoteReembed.enabled = true;
    vbt::ScopedLogCapture capture;
    const OfflineReconstruction reembed(config, AppLogger("OfflineReconstruction"));
    const auto embedder = [](double, double) { return std::optional<std::vector<float>>({0.6f, 0.8f}); };
    const auto segments = reembed.buildSegments(segmentation, clustersOf(windows), twoCentroids, embedder);
    expectSegments(segments, {{"S2", 0.0f, 1.0f, 0.0f}});
    EXPECT_EQ(segments[0].embedding(), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_TRUE(capture.sink().contains("OfflineReconstruction",
                                        "Zero-vote re-embed [0.00s\u20131.00s]: assigned S2 (cosines [0.600, 0.800])"));

    const auto failing = [](double, double) { return std::optional<std::vector<float>>(); };
    expectSegments(reembed.buildSegments(segmentation, clustersOf(windows), twoCentroids, failing), {{"S1", 0.0f, 1.0f, 0.0f}});
    EXPECT_TRUE(capture.sink().contains(
        "OfflineReconstruction", "Zero-vote re-embed [0.00s\u20131.00s]: embedding failed; keeping tie-break assignment"));
}

TEST(OfflineReconstruction, DegenerateInputsAndSpeakerDatabase)
{
    const OfflineReconstruction reconstruction(looseConfig(), AppLogger("OfflineReconstruction"));
    SegmentationOutput empty;
    EXPECT_TRUE(reconstruction.buildSegments(empty, {}, twoCentroids, {}).empty());
    const std::vector<Window> windows{{0.0, repeat({1.0f, 0.0f}, 10), {0, 1}}};
    auto zeroFrame = segmentationOf(windows, 0.0, 2);
    EXPECT_TRUE(reconstruction.buildSegments(zeroFrame, {}, twoCentroids, {}).empty());
    // No cluster lists and no centroids: one column, segments with empty embeddings.
    const auto bare = reconstruction.buildSegments(segmentationOf(windows, 0.1, 2), {}, {}, {});
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].speakerId(), "S1");
    EXPECT_TRUE(bare[0].embedding().empty());

    const std::vector<TimedSpeakerSegment> segments{{"S1", {1.0f, 3.0f}, 0.0f, 1.0f, 1.0f},
                                                    {"S1", {3.0f, 5.0f}, 2.0f, 3.0f, 1.0f},
                                                    {"S2", {0.5f, 0.5f}, 1.0f, 2.0f, 1.0f}};
    const auto database = OfflineReconstruction::buildSpeakerDatabase(segments);
    EXPECT_EQ(database.at("S1"), (std::vector<float>{2.0f, 4.0f}));
    EXPECT_EQ(database.at("S2"), (std::vector<float>{0.5f, 0.5f}));
}

TEST(ZeroVoteReembedder, RunsAndAssignments)
{
    const auto runsOf = [](std::size_t frames) {
        std::vector<std::int64_t> counts(frames, 1);
        counts.push_back(2);
        std::vector<std::vector<double>> sums(frames + 1, {0.0, 0.0});
        return ZeroVoteReembedder::detectRuns(counts, sums, 0.02, 0.4);
    };
    EXPECT_EQ(runsOf(20), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 20}}));
    EXPECT_TRUE(runsOf(19).empty());
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns({1}, {{0.0}}, 0.0, 0.0).empty());
    // A vote anywhere in the frame, or a count other than 1, breaks the stretch; one still open closes at the end.
    EXPECT_EQ(ZeroVoteReembedder::detectRuns({1, 1, 0, 1, 1}, {{0.0}, {0.0}, {0.0}, {0.3}, {0.0}}, 1.0, 1.0),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {4, 5}}));

    const auto chosen = ZeroVoteReembedder::assignment({0.6, 0.8}, twoCentroids);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->cluster, 1);
    EXPECT_NEAR(chosen->cosines[0], 0.6, 1e-12);
    EXPECT_NEAR(chosen->cosines[1], 0.8, 1e-12);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(ZeroVoteReembedder::assignment({nan, 1.0}, twoCentroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({}, twoCentroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1.0, 0.0, 0.0}, twoCentroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({0.0, 0.0}, twoCentroids));  // 0/0 cosine
    EXPECT_EQ(ZeroVoteReembedder::assignment({1.0, 1.0}, twoCentroids)->cluster, 0);  // the first of equals
}

// The last windows reach past the recording into zero padding: nothing may end after the audio.
TEST(OfflineReconstruction, SegmentsAreCutAtTheAudiosEnd)
{
    struct Case {
        const char* name;
        float start;
        float end;
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        {"ending before the end", 20.0f, 23.5f, {{"S1", 20.0f, 23.5f, 0.8f}}},
        {"ending exactly at the end", 20.0f, 24.0f, {{"S1", 20.0f, 24.0f, 0.8f}}},
        {"ending in the padding", 22.0f, 32.0f, {{"S1", 22.0f, 24.0f, 0.8f}}},
        {"left exactly the minimum", 23.5f, 26.0f, {{"S1", 23.5f, 24.0f, 0.8f}}},
        {"left shorter than the minimum", 23.6f, 26.0f, {}},
        {"starting at the end", 24.0f, 26.0f, {}},
        {"wholly in the padding", 30.0f, 32.0f, {}},
    };
    OfflineDiarizerConfig config = looseConfig();
    config.setMinSegmentDuration(0.5);
    const OfflineReconstruction reconstruction(config, AppLogger("OfflineReconstruction"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TimedSpeakerSegment> segments;
        segments.emplace_back("S1", std::vector<float>{1.0f, 0.0f}, c.start, c.end, 0.8f);
        expectSegments(reconstruction.cutAtAudioEnd(std::move(segments), 24.0), c.expected);
    }
}
