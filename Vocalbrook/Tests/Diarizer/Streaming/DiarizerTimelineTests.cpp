#include "Vocalbrook/Diarizer/Streaming/DiarizerTimeline.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace vocalbrook {
namespace {

struct Range {
    std::int64_t start;
    std::int64_t end;
    friend bool operator==(const Range&, const Range&) = default;
};

std::ostream& operator<<(std::ostream& os, const Range& r)
{
    return os << "[" << r.start << ", " << r.end << ")";
}

std::vector<Range> rangesOf(const std::vector<DiarizerSegment>& segments)
{
    std::vector<Range> out;
    for (const auto& s : segments) out.push_back({s.startFrame, s.endFrame});
    return out;
}

DiarizerTimelineConfig oneSlot()
{
    return DiarizerTimelineConfig::defaultConfig(1, 0.08f);
}

TEST(DiarizerTimelineConfig, DefaultsPresetsAndSecondsRoundAwayFromZero)
{
    const auto absent = DiarizerTimelineConfig::make(std::nullopt, std::nullopt, 0.5f, 0.5f, 0, 0, 0, 0,
                                                     DiarizerActivityType::sigmoids, std::nullopt, true);
    EXPECT_EQ(absent.numSpeakers, 1);
    EXPECT_FLOAT_EQ(absent.frameDurationSeconds, 0.08f);
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault, DiarizerTimelineConfig::defaultConfig(4, 0.08f));

    struct Case {
        double seconds;
        std::int64_t frames;
    };
    for (const Case c : {Case{0.2, 3}, Case{0.1, 1}, Case{-0.2, -3}, Case{0.0, 0}}) {
        SCOPED_TRACE(c.seconds);
        DiarizerTimelineConfig config = oneSlot();
        config.setOnsetPadSeconds(c.seconds);
        EXPECT_EQ(config.onsetPadFrames, c.frames);
    }
    DiarizerTimelineConfig config = oneSlot();
    config.setOnsetPadSeconds(0.2);
    EXPECT_FLOAT_EQ(config.onsetPadSeconds(), 3 * 0.08f);
    const auto bySeconds = DiarizerTimelineConfig::makeWithSeconds(2, 0.08f, 0.5f, 0.5f, 0.2, 0.1, 0.24, 0.4,
                                                                   DiarizerActivityType::logits, 5, false);
    EXPECT_EQ(bySeconds.onsetPadFrames, 3);
    EXPECT_EQ(bySeconds.offsetPadFrames, 1);
    EXPECT_EQ(bySeconds.minFramesOn, 3);
    EXPECT_EQ(bySeconds.minFramesOff, 5);
}

TEST(DiarizerTimelineTypes, ActivitySegmentsAndErrors)
{
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 0.0f), -13.8155f, 1e-3);
    EXPECT_FLOAT_EQ(evaluationFunction(DiarizerActivityType::logits, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(evaluationFunction(DiarizerActivityType::sigmoids, 0.3f), 0.3f);

    DiarizerSegment a(0, 10, 20, true, 0.08f, 0.8f);
    const DiarizerSegment b(0, 30, 35, true, 0.08f, 0.5f);
    a.absorb(b);
    EXPECT_EQ(Range(a.startFrame, a.endFrame), Range(10, 35));
    EXPECT_FLOAT_EQ(a.activity, 0.7f);
    DiarizerSegment empty(0, 5, 5, true, 0.08f, 0.9f);
    empty.absorb(DiarizerSegment(0, 5, 5, true, 0.08f, 0.4f));
    EXPECT_FLOAT_EQ(empty.activity, 0.0f);

    EXPECT_TRUE(DiarizerSegment(0, 10, 20, true, 0.08f).overlaps(DiarizerSegment(0, 20, 30, true, 0.08f)));
    EXPECT_FALSE(DiarizerSegment(0, 10, 20, true, 0.08f).overlaps(DiarizerSegment(0, 21, 30, true, 0.08f)));
    EXPECT_EQ(DiarizerSegment(1, 5, 9, true, 0.08f, 0.1f), DiarizerSegment(1, 5, 9, false, 0.08f, 0.9f));
    EXPECT_TRUE(DiarizerSegment(3, 5, 9, true, 0.08f) < DiarizerSegment(0, 5, 10, true, 0.08f));
    EXPECT_EQ(DiarizerSegment(2, 0, 1, true, 0.08f).speakerLabel(), "Speaker 2");
    const auto fromTimes = DiarizerSegment::fromTimes(0, 0.2, 0.44, true, 0.08f);
    EXPECT_EQ(Range(fromTimes.startFrame, fromTimes.endFrame), Range(3, 6));

    DiarizerChunkResult chunk;
    chunk.startFrame = 100;
    chunk.finalizedFrameCount = 12;
    chunk.finalizedPredictions.assign(48, 0.25f);
    EXPECT_EQ(chunk.tentativeStartFrame(), 112);
    EXPECT_FLOAT_EQ(chunk.probability(1, 11, 4), 0.25f);
    EXPECT_FLOAT_EQ(chunk.probability(1, 12, 4), 0.0f);
    EXPECT_FLOAT_EQ(chunk.probability(4, 0, 4), 0.0f);

    EXPECT_EQ((DiarizerTimelineError{DiarizerTimelineError::Kind::misalignedFinalizedPredictions, 10, 4}.userMessage()),
              "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
    EXPECT_EQ((DiarizerTimelineError{DiarizerTimelineError::Kind::misalignedTentativePredictions, 6, 4}.userMessage()),
              "The number of tentative predictions (6) isn't a multiple of the speaker count (4).");
}

TEST(DiarizerSpeaker, ListsDescriptionAndPops)
{
    DiarizerSpeaker speaker(UUID::make(), 2, std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.rename("Ada");
    EXPECT_EQ(speaker.description(), "Ada");
    speaker.rename(std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");

    speaker.append(DiarizerSegment(2, 0, 4, true, 0.08f));
    speaker.append(DiarizerSegment(2, 6, 9, true, 0.08f));
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return false; }));
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2u);
    const auto popped = speaker.popLast();
    ASSERT_TRUE(popped);
    EXPECT_EQ(Range(popped->startFrame, popped->endFrame), Range(6, 9));
    EXPECT_EQ(rangesOf(speaker.finalizedSegments()), (std::vector<Range>{{0, 4}}));

    speaker.append(DiarizerSegment(2, 10, 12, false, 0.08f));
    EXPECT_EQ(speaker.numSpeechFrames(), 6);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 6 * 0.08f);
    speaker.finalize();
    EXPECT_EQ(rangesOf(speaker.finalizedSegments()), (std::vector<Range>{{0, 4}, {10, 12}}));
    EXPECT_FALSE(speaker.finalizedSegments().back().isFinalized);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0u);

    const DiarizerSpeaker copy(speaker.takeSnapshot());
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.segmentCount(), 2u);
}

// One finalized chunk through a fresh timeline; returns the update.
DiarizerTimelineUpdate applyOnce(DiarizerTimeline& timeline, std::vector<float> finalized,
                                 std::vector<float> tentative = {})
{
    auto update = timeline.addPredictions(finalized, tentative);
    EXPECT_TRUE(update.has_value());
    return update.value_or(DiarizerTimelineUpdate{});
}

TEST(DiarizerTimeline, HysteresisTable)
{
    struct Case {
        const char* name;
        std::int64_t onPad, offPad, minOn, minOff;
        std::vector<float> values;
        std::vector<Range> finalized;
        std::vector<Range> tentative;
    };
    auto above = [](std::size_t n, std::initializer_list<std::size_t> frames) {
        std::vector<float> v(n, 0.1f);
        for (auto f : frames) v[f] = 0.9f;
        return v;
    };
    auto runOver = [](std::size_t n, std::size_t from, std::size_t to) {
        std::vector<float> v(n, 0.1f);
        for (std::size_t f = from; f <= to; ++f) v[f] = 0.9f;
        return v;
    };
    const std::vector<Case> cases = {
        {"one run", 0, 0, 0, 0, {0.1f, 0.9f, 0.8f, 0.2f}, {{1, 3}}, {}},
        {"0.5 starts nothing", 0, 0, 0, 0, {0.5f, 0.5f, 0.1f}, {}, {}},
        {"0.5 keeps a run going", 0, 0, 0, 0, {0.9f, 0.5f, 0.1f}, {{0, 2}}, {}},
        {"two frames under minFramesOn 3", 0, 0, 3, 0, {0.9f, 0.9f, 0.1f}, {}, {}},
        {"three frames meet minFramesOn 3", 0, 0, 3, 0, {0.9f, 0.9f, 0.9f, 0.1f}, {{0, 3}}, {}},
        {"gap of 2 merges with minFramesOff 2", 0, 0, 0, 2, above(12, {1, 2, 5, 6}), {{1, 7}}, {}},
        {"gap of 2 splits with minFramesOff 1", 0, 0, 0, 1, above(12, {1, 2, 5, 6}), {{1, 3}, {5, 7}}, {}},
        {"pads reach before frame 0", 2, 1, 0, 0, {0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {{-2, 4}}, {}},
        {"ends well before the horizon", 0, 0, 0, 5, runOver(100, 10, 19), {{10, 20}}, {}},
        {"ends just before the horizon", 0, 0, 0, 5, runOver(100, 90, 93), {{90, 94}}, {}},
        {"ends at the horizon: still pending", 0, 0, 0, 5, runOver(100, 90, 94), {}, {{90, 95}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = oneSlot();
        config.onsetPadFrames = c.onPad;
        config.offsetPadFrames = c.offPad;
        config.minFramesOn = c.minOn;
        config.minFramesOff = c.minOff;
        DiarizerTimeline timeline(config);
        const auto update = applyOnce(timeline, c.values);
        EXPECT_EQ(rangesOf(update.finalizedSegments), c.finalized);
        EXPECT_EQ(rangesOf(update.tentativeSegments), c.tentative);
        const auto speakers = timeline.speakers();
        if (!c.finalized.empty()) {
            ASSERT_TRUE(speakers.contains(0));
            EXPECT_EQ(rangesOf(speakers.at(0)->finalizedSegments()), c.finalized);
        }
    }

    DiarizerTimeline timeline(oneSlot());
    const auto update = applyOnce(timeline, {0.1f, 0.9f, 0.8f, 0.2f});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, 0.85f);
    EXPECT_EQ(timeline.speakers().at(0)->name(), std::nullopt);

    auto mergeConfig = oneSlot();
    mergeConfig.minFramesOff = 2;
    DiarizerTimeline merged(mergeConfig);
    auto values = above(12, {});
    values[1] = 0.6f;
    values[2] = 0.7f;
    values[5] = 0.8f;
    values[6] = 0.9f;
    const auto mergedUpdate = applyOnce(merged, values);
    ASSERT_EQ(mergedUpdate.finalizedSegments.size(), 1u);
    EXPECT_FLOAT_EQ(mergedUpdate.finalizedSegments[0].activity, (0.6f + 0.7f + 0.8f + 0.9f) / 4);
}

TEST(DiarizerTimeline, TentativeTrailingSegmentAndFinalize)
{
    DiarizerTimeline timeline(oneSlot());
    const auto first = applyOnce(timeline, {0.1f, 0.9f, 0.9f}, {0.9f, 0.9f});
    EXPECT_TRUE(first.finalizedSegments.empty());
    EXPECT_EQ(rangesOf(first.tentativeSegments), (std::vector<Range>{{1, 5}}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.numTentativeFrames(), 2);

    // The next chunk replaces the tentative picture; the run continues from the stored scratch.
    const auto second = applyOnce(timeline, {0.9f, 0.9f, 0.9f, 0.1f}, {0.9f});
    EXPECT_EQ(rangesOf(second.finalizedSegments), (std::vector<Range>{{1, 6}}));
    EXPECT_EQ(rangesOf(second.tentativeSegments), (std::vector<Range>{{7, 8}}));
    EXPECT_EQ(rangesOf(timeline.speakers().at(0)->tentativeSegments()), (std::vector<Range>{{7, 8}}));

    // No finalized values: scratches stay, pending and trailing segments still reported.
    const auto tentativeOnly = applyOnce(timeline, {}, {0.9f, 0.9f});
    EXPECT_EQ(rangesOf(tentativeOnly.tentativeSegments), (std::vector<Range>{{7, 9}}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 7);

    timeline.finalize();
    EXPECT_EQ(timeline.numFinalizedFrames(), 9);
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    const auto finalized = timeline.speakers().at(0)->finalizedSegments();
    EXPECT_EQ(rangesOf(finalized), (std::vector<Range>{{1, 6}, {7, 9}}));
    EXPECT_FALSE(finalized.back().isFinalized);
}

TEST(DiarizerTimeline, MisalignedArraysChangeNothing)
{
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    ASSERT_TRUE(timeline.addPredictions(std::vector<float>(8, 0.9f), {}).has_value());
    const auto before = timeline.takeSnapshot();
    struct Case {
        std::size_t finalized, tentative;
        DiarizerTimelineError error;
    };
    using K = DiarizerTimelineError::Kind;
    for (const Case c : {Case{10, 0, {K::misalignedFinalizedPredictions, 10, 4}},
                         Case{8, 6, {K::misalignedTentativePredictions, 6, 4}},
                         Case{10, 6, {K::misalignedFinalizedPredictions, 10, 4}}}) {
        const auto result =
            timeline.addPredictions(std::vector<float>(c.finalized, 0.1f), std::vector<float>(c.tentative, 0.1f));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(timeline.numFinalizedFrames(), before.numFinalizedFrames);
        EXPECT_EQ(timeline.finalizedPredictions(), before.finalizedPredictions);
    }
    EXPECT_FALSE(DiarizerTimeline::make(std::vector<float>(10, 0.1f), DiarizerTimelineConfig::defaultConfig(4, 0.08f),
                                        true)
                     .has_value());
}

TEST(DiarizerTimeline, StoredHistoryAndLookups)
{
    auto config = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    config.maxStoredFrames = 3;
    DiarizerTimeline timeline(config);
    std::vector<float> values;
    for (int f = 0; f < 5; ++f) values.insert(values.end(), {0.1f * static_cast<float>(f), 0.05f * static_cast<float>(f)});
    applyOnce(timeline, values, {0.7f, 0.3f});
    EXPECT_EQ(timeline.finalizedPredictions(), std::vector<float>(values.begin() + 4, values.end()));
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 1)));
    EXPECT_FLOAT_EQ(timeline.probability(1, 4), values.back());
    EXPECT_TRUE(std::isnan(timeline.probability(0, 5)));
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(0, 5), 0.7f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 6)));

    config.maxStoredFrames = 0;
    DiarizerTimeline none(config);
    applyOnce(none, values);
    none.finalize();
    EXPECT_TRUE(none.finalizedPredictions().empty());
    EXPECT_TRUE(std::isnan(none.probability(0, 4)));
}

TEST(DiarizerTimeline, UpsertTable)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> existing;
        std::optional<std::int64_t> atIndex;
        std::optional<std::int64_t> slot;  // none: no record
    };
    const std::vector<Case> cases = {
        {"empty takes slot 0", {}, std::nullopt, 0},
        {"lowest free slot", {0, 1}, std::nullopt, 2},
        {"a gap is filled first", {0, 2}, std::nullopt, 1},
        {"all taken", {0, 1, 2, 3}, std::nullopt, std::nullopt},
        {"outside the range", {}, 7, std::nullopt},
        {"negative", {}, -1, std::nullopt},
        {"existing slot is renamed", {0, 1}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08f));
        for (const auto slot : c.existing) timeline.upsertSpeaker(std::nullopt, slot);
        const auto countBefore = timeline.speakers().size();
        const auto record = timeline.upsertSpeaker(std::string("Ada"), c.atIndex);
        if (!c.slot) {
            EXPECT_EQ(record, nullptr);
            EXPECT_EQ(timeline.speakers().size(), countBefore);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->index(), *c.slot);
        EXPECT_EQ(record->name(), std::optional<std::string>("Ada"));
        EXPECT_EQ(timeline.speakers().at(*c.slot), record);
    }
}

TEST(DiarizerTimeline, SnapshotsRollBackATrial)
{
    const auto config = DiarizerTimelineConfig::defaultConfig(4, 0.08f);
    auto frame = [](std::initializer_list<float> v) { return std::vector<float>(v); };
    struct Case {
        bool keepingSpeakers;
        bool recordThreeStays;
        std::optional<std::string> nameOfZero;
    };
    for (const Case& c : {Case{false, false, "Ada"}, Case{true, true, "Renamed"}}) {
        SCOPED_TRACE(c.keepingSpeakers);
        DiarizerTimeline timeline(config);
        std::vector<float> early;
        for (int f = 0; f < 4; ++f) {
            const auto v = f < 3 ? frame({0.9f, 0.9f, 0.9f, 0.1f}) : frame({0.1f, 0.1f, 0.1f, 0.1f});
            early.insert(early.end(), v.begin(), v.end());
        }
        applyOnce(timeline, early);
        timeline.upsertSpeaker(std::string("Ada"), 0);
        const auto snapshot = timeline.takeSnapshot();
        const auto zero = timeline.speakers().at(0);

        std::vector<float> trial;
        for (int f = 0; f < 3; ++f) trial.insert(trial.end(), {0.1f, 0.1f, 0.1f, 0.9f});
        trial.insert(trial.end(), {0.1f, 0.1f, 0.1f, 0.1f});
        applyOnce(timeline, trial);
        zero->rename("Renamed");
        ASSERT_TRUE(timeline.speakers().contains(3));

        timeline.rollback(snapshot, c.keepingSpeakers);
        EXPECT_EQ(timeline.speakers().contains(3), c.recordThreeStays);
        EXPECT_EQ(timeline.speakers().at(0), zero);  // identities kept
        EXPECT_EQ(zero->name(), c.nameOfZero);
        EXPECT_EQ(rangesOf(zero->finalizedSegments()), (std::vector<Range>{{0, 3}}));
        EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    }

    DiarizerTimeline source(config);
    applyOnce(source, {0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f, 0.1f});
    auto noSegments = config;
    noSegments.storeSegments = false;
    const DiarizerTimeline restored(source.takeSnapshot(), noSegments);
    EXPECT_TRUE(restored.speakers().empty());
    EXPECT_EQ(restored.numFinalizedFrames(), 1);
    EXPECT_EQ(restored.tentativePredictions(), source.tentativePredictions());
    const DiarizerTimeline copied(DiarizerTimeline::ConfiguredSnapshot{config, source.takeSnapshot()});
    EXPECT_EQ(copied.speakers().size(), 1u);
    EXPECT_NE(copied.speakers().at(0)->id(), source.speakers().at(0)->id());

    source.reset(true);
    EXPECT_FALSE(source.hasSegments());
    EXPECT_EQ(source.speakers().size(), 1u);
    source.upsertSpeaker(std::string("Bo"), 2);
    source.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name().has_value(); });
    EXPECT_EQ(source.speakers().size(), 1u);
    EXPECT_TRUE(source.speakers().contains(2));
}

TEST(DiarizerTimeline, MovingAndRemovingRecords)
{
    DiarizerTimeline timeline(oneSlot());
    applyOnce(timeline, {0.9f, 0.9f, 0.1f, 0.9f, 0.9f});  // [0,2) final; the run from 3 goes on
    const auto enrolled = std::make_shared<DiarizerSpeaker>(UUID::make(), 5, std::string("Ada"));
    // The current run's tentative picture moves with the record.
    applyOnce(timeline, {}, {0.9f});
    const auto replaced = timeline.upsertSpeaker(enrolled, 0, true);
    ASSERT_EQ(replaced, enrolled);
    EXPECT_EQ(enrolled->index(), 0);
    EXPECT_EQ(rangesOf(enrolled->tentativeSegments()), (std::vector<Range>{{3, 6}}));
    EXPECT_EQ(timeline.removeSpeaker(0, true), enrolled);
    EXPECT_EQ(timeline.removeSpeaker(0, true), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(3, true), nullptr);
}

// Smoothed random activity of S slots.
std::vector<float> randomActivity(std::mt19937& rng, std::int64_t frames, std::int64_t slots)
{
    std::uniform_real_distribution<float> step(-0.35f, 0.35f);
    std::vector<float> values(static_cast<std::size_t>(frames * slots));
    std::vector<float> level(static_cast<std::size_t>(slots), 0.2f);
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t s = 0; s < slots; ++s) {
            auto& l = level[static_cast<std::size_t>(s)];
            l = std::clamp(l + step(rng), 0.0f, 1.0f);
            values[static_cast<std::size_t>(f * slots + s)] = l;
        }
    }
    return values;
}

struct Finished {
    std::int64_t slot, start, end;
    float activity;
};

std::vector<Finished> finishedOf(const DiarizerTimeline& timeline)
{
    std::vector<Finished> out;
    for (const auto& [slot, record] : timeline.speakers()) {
        for (const auto& s : record->finalizedSegments()) out.push_back({slot, s.startFrame, s.endFrame, s.activity});
    }
    return out;
}

TEST(DiarizerTimeline, RandomChunkedStreamsMatchRebuildAndTheReference)
{
    testing::TemporaryFolder folder;
    std::mt19937 rng(20261216);
    struct Setting {
        std::int64_t onPad, offPad, minOn, minOff;
        float onset, offset;
    };
    const Setting settings[] = {{0, 0, 0, 0, 0.5f, 0.5f}, {2, 1, 3, 4, 0.6f, 0.4f}, {1, 3, 0, 2, 0.55f, 0.45f},
                                {0, 0, 5, 0, 0.5f, 0.3f}};
    constexpr std::int64_t slots = 3;
    for (int round = 0; round < 12; ++round) {
        const Setting& setting = settings[round % 4];
        SCOPED_TRACE(round);
        auto config = DiarizerTimelineConfig::defaultConfig(slots, 0.08f);
        config.onsetPadFrames = setting.onPad;
        config.offsetPadFrames = setting.offPad;
        config.minFramesOn = setting.minOn;
        config.minFramesOff = setting.minOff;
        config.onsetThreshold = setting.onset;
        config.offsetThreshold = setting.offset;
        const std::int64_t frames = 150 + round * 17;
        const auto values = randomActivity(rng, frames, slots);

        // Chunk by chunk with a few frames of look-ahead that the next chunk replaces.
        DiarizerTimeline streamed(config);
        std::uniform_int_distribution<std::int64_t> chunkSize(0, 19);
        std::uniform_int_distribution<std::int64_t> lookAhead(0, 6);
        std::int64_t at = 0;
        while (at < frames) {
            const std::int64_t n = std::min(frames - at, chunkSize(rng));
            const std::int64_t t = std::min(frames - at - n, lookAhead(rng));
            const auto begin = values.begin() + at * slots;
            const std::vector<float> finalized(begin, begin + n * slots);
            const std::vector<float> tentative(begin + n * slots, begin + (n + t) * slots);
            ASSERT_TRUE(streamed.addPredictions(finalized, tentative).has_value());
            at += n;
        }
        const std::vector<float> rest(values.begin() + at * slots, values.end());
        ASSERT_TRUE(streamed.addPredictions(rest, {}).has_value());
        streamed.finalize();

        DiarizerTimeline rebuilt(config);
        ASSERT_TRUE(rebuilt.rebuild(values, {}, false, true).has_value());

        const auto path = folder / ("values" + std::to_string(round) + ".f32");
        testing::writeFloats(path, values);
        auto text = [](float v) { std::ostringstream os; os.precision(9); os << v; return os.str(); };
        const auto reference = testing::runCommand(
            {testing::python3, VOCALBROOK_TIMELINE_REFERENCE, path.string(), std::to_string(slots), text(setting.onset),
             text(setting.offset), std::to_string(setting.onPad), std::to_string(setting.offPad),
             std::to_string(setting.minOn), std::to_string(setting.minOff)});
        ASSERT_EQ(reference.exitCode, 0);
        std::vector<Finished> expected;
        std::istringstream lines(reference.output);
        Finished f{};
        while (lines >> f.slot >> f.start >> f.end >> f.activity) expected.push_back(f);
        ASSERT_FALSE(expected.empty());

        const auto a = finishedOf(streamed);
        const auto b = finishedOf(rebuilt);
        ASSERT_EQ(a.size(), expected.size());
        ASSERT_EQ(b.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            for (const auto* got : {&a[i], &b[i]}) {
                EXPECT_EQ(got->slot, expected[i].slot);
                EXPECT_EQ(got->start, expected[i].start);
                EXPECT_EQ(got->end, expected[i].end);
                EXPECT_NEAR(got->activity, expected[i].activity, 1e-6);
            }
        }
    }
}

}  // namespace
}  // namespace vocalbrook
