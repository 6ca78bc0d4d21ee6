#include "Diarization/BrookDiarizer.h"
#include "Diarization/BrookOfflineProcessor.h"
#include "Diarization/SpeakerClusterRefiner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace R = SpeakerClusterRefiner;

// A unit vector in the plane at `degrees`; cosine distance between two is 1 − cos(Δ).
std::vector<float> at(double degrees)
{
    const double radians = degrees * M_PI / 180.0;
    return {static_cast<float>(std::cos(radians)), static_cast<float>(std::sin(radians))};
}

double degreesForDistance(double distance) { return std::acos(1.0 - distance) * 180.0 / M_PI; }

// One segment per speaker lasting `seconds`, `windows` chunk records on `vector`.
struct Speaker {
    std::string key;
    double seconds;
    int windows;
    std::vector<float> vector;
};

DiarizationResult clustered(const std::vector<Speaker>& speakers)
{
    DiarizationResult result;
    double t = 0.0;
    for (const auto& speaker : speakers) {
        result.segments.push_back({t, t + speaker.seconds, speaker.key});
        result.speakingTimes[speaker.key] = speaker.seconds;
        for (int i = 0; i < speaker.windows; ++i)
            result.chunkEmbeddings.push_back({speaker.key, TranscriptSourceTrack::single, t, t + 1.0, speaker.vector});
        t += speaker.seconds;
    }
    result.autoNames = {{speakers.front().key, "Named"}};
    return result;
}

std::vector<std::string> segmentSpeakers(const DiarizationResult& result)
{
    std::vector<std::string> speakers;
    for (const auto& segment : result.segments) speakers.push_back(segment.speaker);
    return speakers;
}

TEST(BuildResult, SortsStablySumsTimesAndNormalisesKeys)
{
    const auto result = BrookDiarizer::buildResult({{2.0, 3.0, "A"}, {0.0, 1.5, "B"}, {2.0, 2.5, "B"}}, std::nullopt);
    EXPECT_EQ(segmentSpeakers(result), (std::vector<std::string>{"B", "A", "B"}));
    EXPECT_EQ(result.segments[1].start, 2.0);
    EXPECT_EQ(result.speakingTimes, (std::map<std::string, double>{{"A", 1.0}, {"B", 2.0}}));
    EXPECT_TRUE(result.autoNames.empty());
    EXPECT_TRUE(result.chunkEmbeddings.empty());
    EXPECT_EQ(result.requestedSpeakerCount, SpeakerCountConstraint::automatic());
    EXPECT_FALSE(result.embeddings);

    const auto withDatabase = BrookDiarizer::buildResult(
        {{0.0, 1.0, "SPEAKER_1"}, {1.0, 2.0, "S1"}},
        std::map<std::string, std::vector<float>>{{"Speaker 1", {1.0f}}, {"S1", {2.0f}}, {"S-1", {3.0f}}});
    ASSERT_TRUE(withDatabase.embeddings);
    EXPECT_EQ(*withDatabase.embeddings,
              (std::map<std::string, std::vector<float>>{{"S1", {2.0f}}, {"SPEAKER_1", {1.0f}}}))
        << "a database key without segments is no speaker";
    EXPECT_EQ(BrookDiarizer::normalizeSpeaker("Speaker 3"), "SPEAKER_3");
    EXPECT_EQ(BrookDiarizer::normalizeSpeaker("Speaker Speaker 1"), "SPEAKER_SPEAKER_1");
}

TEST(OverlapExcludedMasks, OnlyFramesWithOneActiveSpeaker)
{
    EXPECT_EQ(BrookDiarizer::buildOverlapExcludedMasks({0.9f, 0.1f, 0.6f, 0.7f, 0.2f, 0.3f}, 2, 0.5f),
              (std::vector<std::vector<float>>{{1, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(BrookDiarizer::buildOverlapExcludedMasks(std::vector<float>(7, 0.9f), 2, 0.5f).front().size(), 3u);
    EXPECT_EQ(BrookDiarizer::buildOverlapExcludedMasks({0.5f, 0.49f}, 2, 0.5f), (std::vector<std::vector<float>>{{1}, {0}}));
    EXPECT_TRUE(BrookDiarizer::buildOverlapExcludedMasks({0.9f}, 2, 0.5f).empty());
    EXPECT_TRUE(BrookDiarizer::buildOverlapExcludedMasks({0.9f, 0.1f}, 0, 0.5f).empty());
}

TEST(AggregateCentroids, MeanScaledToUnitLength)
{
    const auto centroids = BrookDiarizer::aggregateCentroids({{"a", {3, 4}}, {"b", {3, 4}}, {"z", {0, 0}}, {"d", {6, 8}}},
                                                             {{"a", 1}, {"d", 2}});
    EXPECT_EQ(centroids.at("a"), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(centroids.at("b"), (std::vector<float>{0.6f, 0.8f})) << "no count: 1";
    EXPECT_EQ(centroids.at("d"), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(centroids.at("z"), (std::vector<float>{0, 0}));
}

TEST(MergeDuplicates, MergesBelowThresholdIntoTheLongerSpeaker)
{
    struct Case {
        const char* name;
        std::vector<float> other;  // against (1, 0)
        bool merges;
    };
    // 0.35 itself has no float form; (0.65, 0.75993425) is the nearest pair at or above it.
    for (const auto& c : {Case{"0.34 merges", at(degreesForDistance(0.34)), true},
                          Case{"0.35 does not", {0.65f, 0.75993425f}, false}}) {
        SCOPED_TRACE(c.name);
        const auto input = clustered({{"S1", 2.0, 3, at(0)}, {"S2", 5.0, 3, c.other}});
        ASSERT_NEAR(R::cosineDistance(at(0), c.other), c.merges ? 0.34f : 0.35f, 1e-6f);
        const auto merged = R::mergeDuplicates(input);
        if (!c.merges) {
            EXPECT_EQ(merged, input);
            continue;
        }
        EXPECT_EQ(segmentSpeakers(merged), (std::vector<std::string>{"S2", "S2"}));
        EXPECT_EQ(merged.speakingTimes, (std::map<std::string, double>{{"S2", 7.0}}));
        EXPECT_TRUE(merged.autoNames.empty());
        EXPECT_EQ(merged.embeddings->size(), 1u);
        EXPECT_EQ(merged.chunkEmbeddings.back().speaker, "S2");
    }
    const auto tie = R::mergeDuplicates(clustered({{"S1", 3.0, 2, at(0)}, {"S2", 3.0, 2, at(1)}}));
    EXPECT_EQ(segmentSpeakers(tie), (std::vector<std::string>{"S1", "S1"})) << "equal times keep the first key";
}

TEST(MergeDuplicates, RenamesFollowLaterMerges)
{
    // B is nearest A; the merged A then lies nearest C, which spoke longest.
    const auto merged = R::mergeDuplicates(
        clustered({{"A", 3.0, 2, at(0)}, {"B", 1.0, 2, at(5)}, {"C", 10.0, 2, at(30)}}));
    EXPECT_EQ(segmentSpeakers(merged), (std::vector<std::string>{"C", "C", "C"}));
    EXPECT_EQ(merged.speakingTimes, (std::map<std::string, double>{{"C", 14.0}}));
    const auto differentLengths =
        clustered({{"A", 3.0, 2, {1.0f, 0.0f}}, {"B", 3.0, 2, {1.0f, 0.0f, 0.0f}}});
    EXPECT_EQ(R::mergeDuplicates(differentLengths), differentLengths);
}

TEST(AbsorbSmallClusters, FloorRoundsHalfAwayFromZero)
{
    struct Case {
        std::size_t windows;
        long floor;
    };
    for (const auto& c : {Case{25, 3}, Case{14, 1}, Case{4, 0}}) EXPECT_EQ(R::absorptionFloor(0.1, c.windows), c.floor) << c.windows;

    const auto input = clustered({{"A", 20.0, 20, at(0)}, {"B", 5.0, 3, at(90)}, {"C", 1.0, 2, at(80)}});
    EXPECT_EQ(R::absorbSmallClusters(input, 0.0), input);
    const auto absorbed = R::absorbSmallClusters(input, 0.1);  // floor 3 of 25 windows: C is small
    EXPECT_EQ(segmentSpeakers(absorbed), (std::vector<std::string>{"A", "B", "B"}));
    EXPECT_EQ(absorbed.speakingTimes, (std::map<std::string, double>{{"A", 20.0}, {"B", 6.0}}));
    EXPECT_TRUE(absorbed.autoNames.empty());
    EXPECT_EQ(absorbed.embeddings->size(), 2u);

    const auto everyLarge = clustered({{"A", 2.0, 5, at(0)}, {"B", 2.0, 5, at(90)}});
    EXPECT_EQ(R::absorbSmallClusters(everyLarge, 0.1), everyLarge);
    // Distances all 2: the first large speaker in key order.
    const auto odd = clustered({{"A", 2.0, 10, {1.0f, 0.0f}}, {"B", 2.0, 10, {0.0f, 1.0f}}, {"C", 1.0, 1, {1.0f, 0.0f, 0.0f}}});
    EXPECT_EQ(segmentSpeakers(R::absorbSmallClusters(odd, 0.1)).back(), "A");
}

TEST(PhantomSpeakers, WindowsOfKeysWithoutSegmentsNeverCount)
{
    // An engine's unassigned windows ("S-1") next to two real speakers.
    DiarizationResult result = clustered({{"S1", 10.0, 10, at(0)}, {"S2", 10.0, 10, at(90)}});
    for (int i = 0; i < 30; ++i) result.chunkEmbeddings.push_back({"S-1", TranscriptSourceTrack::single, 0.0, 1.0, at(2)});
    const auto centroids = R::clusterCentroids(result);
    EXPECT_FALSE(centroids.contains("S-1"));
    EXPECT_EQ(R::mergeDuplicates(result).speakingTimes.size(), 2u);
    // Counted, the phantom's 30 windows would raise the floor to 5 of 52 and absorb S3's 2.
    DiarizationResult withSmall = result;
    withSmall.segments.push_back({20.0, 21.0, "S3"});
    withSmall.speakingTimes["S3"] = 1.0;
    for (int i = 0; i < 2; ++i) withSmall.chunkEmbeddings.push_back({"S3", TranscriptSourceTrack::single, 20.0, 21.0, at(45)});
    EXPECT_EQ(R::absorbSmallClusters(withSmall, 0.1), withSmall);
    vocalbrook::DiarizationResult engine;
    engine.segments.emplace_back("S1", std::vector<float>{}, 0.0f, 2.0f, 1.0f);
    engine.segments.emplace_back("Speaker 2", std::vector<float>{}, 2.0f, 3.0f, 1.0f);
    engine.speakerDatabase = std::map<std::string, std::vector<float>>{{"S1", at(0)}, {"S-1", at(5)}, {"Speaker 2", at(90)}};
    engine.chunkEmbeddings = std::vector<vocalbrook::ChunkEmbedding>{
        {"S1", 0, 0, 0.0, 2.0, at(0), {}}, {"S-1", 1, 1, 0.0, 2.0, at(5), {}}, {"Speaker 2", 2, 0, 2.0, 3.0, at(90), {}}};
    const auto converted = BrookOfflineProcessor::convert(engine);
    EXPECT_EQ(converted.speakingTimes.size(), 2u);
    ASSERT_TRUE(converted.embeddings);
    for (const auto& [key, vector] : *converted.embeddings) EXPECT_TRUE(converted.speakingTimes.contains(key)) << key;
    ASSERT_EQ(converted.chunkEmbeddings.size(), 2u);
    EXPECT_EQ(converted.chunkEmbeddings[1].speaker, "SPEAKER_2");
    EXPECT_EQ(converted.chunkEmbeddings[1].sourceTrack, TranscriptSourceTrack::single);
}

TEST(OfflineTuning, EngineConfigurationAndTuningLog)
{
    const OfflineDiarizerTuning defaults;
    const auto automatic = BrookOfflineProcessor::makeConfig(defaults, std::nullopt);
    EXPECT_EQ(automatic.clustering.threshold, 0.65) << "not the preset's 0.6";
    EXPECT_TRUE(automatic.exposeChunkEmbeddings);
    EXPECT_FALSE(automatic.zeroVoteReembed.enabled);
    EXPECT_EQ(automatic.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_EQ(automatic.clustering.numSpeakers, std::nullopt);
    for (const int count : {0, -2}) EXPECT_EQ(BrookOfflineProcessor::makeConfig(defaults, count), automatic) << count;
    const auto three = BrookOfflineProcessor::makeConfig(defaults, 3);
    EXPECT_EQ(three.clustering.numSpeakers, 3);
    EXPECT_EQ(three.clustering.minSpeakers, std::nullopt);
    EXPECT_EQ(three.clustering.maxSpeakers, std::nullopt);

    EXPECT_EQ(BrookOfflineProcessor::tuningLogLine(defaults),
              "Vocalbrook offline tuning (defaults): clusterThreshold=0.650000 warmStartFa=0.070000 warmStartFb=0.800000 "
              "minSegmentDurationSeconds=1.000000 excludeOverlap=true stepRatio=0.200000 zeroVoteReembed=false "
              "minClusterChunkFraction=0.000000");
    auto threshold = defaults;
    threshold.clusterThreshold = 0.7;
    auto fraction = defaults;
    fraction.minClusterChunkFraction = 0.1;
    auto noRefine = defaults;
    noRefine.autoRefineEnabled = false;
    for (const auto& tuning : {threshold, fraction, noRefine})
        EXPECT_TRUE(BrookOfflineProcessor::tuningLogLine(tuning).starts_with("Vocalbrook offline tuning (modified)"));
    EXPECT_EQ(BrookOfflineProcessor::makeConfig(noRefine, std::nullopt), automatic) << "not an engine setting";
}

}  // namespace
