#include <Vocalbrook/Diarizer/Clustering/SpeakerManager.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace vocalbrook;
using namespace std::chrono_literals;

namespace {

using vocalbrook::testing::axis;

// Speaker threshold 0.84 and embedding threshold 0.56, as a diarizer with threshold 0.7 makes them.
SpeakerManager database()
{
    return SpeakerManager(0.7f * 1.2f, 0.7f * 0.8f, 1.0f, 2.0f);
}

Speaker known(const std::string& id, std::size_t direction, bool permanent = false)
{
    Speaker speaker(id, "Known " + id, axis(direction), 5.0f);
    speaker.isPermanent = permanent;
    speaker.rawEmbeddings.emplace_back(UUID::make(), axis(direction), speaker.createdAt);
    return speaker;
}

class SpeakerDatabase : public ::testing::Test {
protected:
    std::vector<std::string> lines() { return logs.sink().messages("SpeakerManager"); }
    bool logged(std::string_view line) { return logs.sink().contains("SpeakerManager", line); }
    vocalbrook::testing::ScopedLogCapture logs;
};

}  // namespace

TEST_F(SpeakerDatabase, NewVoicesGetNumberedIdsAndMatchesStayStrict)
{
    auto db = database();
    EXPECT_FLOAT_EQ(db.speakerThreshold, 0.84f);
    EXPECT_FLOAT_EQ(db.embeddingThreshold, 0.56f);

    const auto first = db.assignSpeaker(axis(0), 1.0f);  // exactly the minimum speech
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_TRUE(logged("Created new speaker 1 (distance to closest: inf)"));

    const auto second = db.assignSpeaker(axis(1), 3.0f);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id(), "2");
    EXPECT_TRUE(logged("Created new speaker 2 (distance to closest: 1.0)"));

    // Distance exactly the threshold: no match for assignment, a match for the searches.
    EXPECT_FALSE(db.assignSpeaker(axis(2), 0.5f, 1.0f, 1.0f));
    EXPECT_TRUE(logged("Audio segment too short (0.5s) to create new speaker"));
    EXPECT_EQ(db.findSpeaker(axis(2), 1.0f), (SpeakerManager::SpeakerMatch{"1", 1.0f}));
    EXPECT_EQ(db.findMatchingSpeakers(axis(2), 1.0f),
              (std::vector<std::pair<std::string, float>>{{"1", 1.0f}, {"2", 1.0f}}));
    EXPECT_EQ(db.findSpeaker(axis(2)), (SpeakerManager::SpeakerMatch{std::nullopt, std::numeric_limits<float>::infinity()}));

    EXPECT_FALSE(db.assignSpeaker(axis(0, 255), 5.0f));
    EXPECT_TRUE(logged("Invalid embedding size: 255"));
    EXPECT_FALSE(db.assignSpeaker(axis(3), std::nextafter(1.0f, 0.0f)));
    EXPECT_EQ(db.speakerCount(), 2u);
    EXPECT_EQ(db.nextSpeakerId(), 3);
    EXPECT_EQ(db.highestSpeakerId(), 2);
}

TEST_F(SpeakerDatabase, CloseMatchesRefineFarOnesOnlyAddTime)
{
    auto db = database();
    db.embeddingThreshold = 0.5f;
    db.speakerThreshold = 1.2f;
    ASSERT_TRUE(db.assignSpeaker(axis(0), 2.0f));
    const Speaker before = *db.getSpeaker("1");

    std::this_thread::sleep_for(2ms);
    const auto far = db.assignSpeaker(axis(1), 3.0f);  // distance 1: at or above 0.5, below 1.2
    ASSERT_TRUE(far);
    EXPECT_EQ(far->id(), "1");
    EXPECT_EQ(far->duration, 5.0f);
    EXPECT_GT(far->updatedAt, before.updatedAt);
    EXPECT_EQ(far->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(far->rawEmbeddings.size(), 1u);
    EXPECT_EQ(far->updateCount, 1);

    std::vector<float> near = axis(0);
    near[1] = 0.2f;
    const auto close = db.assignSpeaker(near, 1.0f);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->updateCount, 2);
    EXPECT_EQ(close->rawEmbeddings.size(), 2u);
    EXPECT_GT(close->currentEmbedding[1], 0.0f);
    EXPECT_EQ(close->duration, 6.0f);
}

TEST_F(SpeakerDatabase, ZeroEmbeddingNeverMatchesButCanStartAVoice)
{
    auto db = database();
    ASSERT_TRUE(db.assignSpeaker(axis(0), 2.0f));
    const auto zero = db.assignSpeaker(std::vector<float>(256, 0.0f), 2.0f);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->id(), "2");
    EXPECT_EQ(zero->currentEmbedding, std::vector<float>(256, 0.0f));
    EXPECT_TRUE(zero->rawEmbeddings.empty());
    EXPECT_EQ(db.assignSpeaker(std::vector<float>(256, 0.0f), 2.0f)->id(), "3");
}

TEST_F(SpeakerDatabase, IdsSortAsTextAndTheMapWalksInIdOrder)
{
    auto db = database();
    for (const char* id : {"2", "10", "1"}) db.upsertSpeaker(known(id, 0));
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(db.getCurrentSpeakerNames(), (std::vector<std::string>{"1", "10", "2"}));
    // Equally distant speakers: the first in id order wins.
    EXPECT_EQ(db.findSpeaker(axis(0)).id, "1");
    db.makeSpeakerPermanent("2");
    db.makeSpeakerPermanent("10");
    EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"10", "2"}));
}

TEST_F(SpeakerDatabase, SeedingSetsCountersFromWhatItPlaced)
{
    auto db = database();
    db.initializeKnownSpeakers({known("3", 0), known("guest", 1)}, SpeakerInitializationMode::skip, true);
    EXPECT_EQ(db.nextSpeakerId(), 4);
    EXPECT_TRUE(logged("Initialized known speaker: 3 with 1 raw embeddings"));
    EXPECT_TRUE(logged("Initialized with 2 known speakers, next ID will be: 4"));

    auto other = database();
    other.initializeKnownSpeakers({known("guest", 1)}, SpeakerInitializationMode::skip, true);
    EXPECT_EQ(other.nextSpeakerId(), 1);

    std::vector<Speaker> wrongSize{Speaker("5", std::nullopt, axis(0, 128), 1.0f)};
    other.initializeKnownSpeakers(wrongSize, SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(logged("Skipping speaker 5 - invalid embedding size: 128"));
    EXPECT_FALSE(other.hasSpeaker("5"));
}

TEST_F(SpeakerDatabase, ACreatedSpeakerNeverReplacesAStoredOne)
{
    auto db = database();
    db.initializeKnownSpeakers({known("1", 0, true), known("2", 1)}, SpeakerInitializationMode::skip, true);
    // Seeding only a non-numeric id sets the counter back to 1 while 1 and 2 are stored.
    db.initializeKnownSpeakers({known("guest", 2)}, SpeakerInitializationMode::skip, true);
    ASSERT_EQ(db.nextSpeakerId(), 1);
    const auto created = db.assignSpeaker(axis(3), 2.0f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "3");
    EXPECT_EQ(db.getSpeaker("1")->name, "Known 1");
    EXPECT_TRUE(db.getSpeaker("1")->isPermanent);
    EXPECT_EQ(db.getSpeaker("2")->name, "Known 2");
    EXPECT_EQ(db.nextSpeakerId(), 4);
}

TEST_F(SpeakerDatabase, TheLargestIdLeavesNoNextNumber)
{
    const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    auto upserted = database();
    upserted.upsertSpeaker(known(largest, 0));
    EXPECT_FALSE(upserted.assignSpeaker(axis(1), 5.0f));
    EXPECT_TRUE(logged("Cannot create a new speaker: every numeric speaker id is taken"));
    EXPECT_EQ(upserted.speakerCount(), 1u);

    auto seeded = database();
    seeded.initializeKnownSpeakers({known(largest, 0)}, SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(logged("Initialized with 1 known speakers, next ID will be: 9223372036854775808"));
    EXPECT_FALSE(seeded.assignSpeaker(axis(1), 5.0f));
    EXPECT_EQ(seeded.speakerCount(), 1u);

    // One below the largest: the largest itself is still given, then nothing more.
    auto nearly = database();
    nearly.upsertSpeaker(known(std::to_string(std::numeric_limits<std::int64_t>::max() - 1), 0));
    const auto last = nearly.assignSpeaker(axis(1), 5.0f);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id(), largest);
    EXPECT_FALSE(nearly.assignSpeaker(axis(2), 5.0f));
    EXPECT_EQ(nearly.speakerCount(), 2u);
}

TEST_F(SpeakerDatabase, SeedingModesAndPermanence)
{
    auto db = database();
    db.upsertSpeaker(known("1", 0, true));
    db.upsertSpeaker(known("2", 1));

    db.initializeKnownSpeakers({known("2", 5)}, SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(logged("Speaker 2 is already initialized. Skipping new speaker."));
    EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, axis(1));

    db.initializeKnownSpeakers({known("1", 5)}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(logged("Failed to merge Speaker 1 into Speaker 1 because the existing speaker is permanent. Skipping"));
    db.initializeKnownSpeakers({known("2", 1)}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(logged("Speaker 2 is already initialized. Merging with old speaker."));
    EXPECT_EQ(db.getSpeaker("2")->rawEmbeddings.size(), 2u);

    db.initializeKnownSpeakers({known("2", 7)}, SpeakerInitializationMode::overwrite, true);
    EXPECT_TRUE(logged("Speaker 2 is already initialized. Overwriting old speaker."));
    EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, axis(7));

    // Reset keeping permanent speakers: 1 survives and refuses its seed.
    db.initializeKnownSpeakers({known("1", 9)}, SpeakerInitializationMode::reset, true);
    EXPECT_TRUE(logged("Speaker database reset"));
    EXPECT_TRUE(logged("Failed to overwrite Speaker 1 because it is permanent. Skipping"));
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1"}));
    EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, axis(0));

    db.initializeKnownSpeakers({known("4", 9)}, SpeakerInitializationMode::reset, false);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"4"}));

    db.makeSpeakerPermanent("8");
    db.revokePermanence("8");
    EXPECT_TRUE(logged("Failed to mark speaker 8 as permanent (speaker not found)."));
    EXPECT_TRUE(logged("Failed to revoke permanence from speaker 8 (speaker not found)."));
    db.makeSpeakerPermanent("4");
    EXPECT_TRUE(logged("Marking speaker 4 as permanent."));
    db.resetPermanentFlags();
    EXPECT_TRUE(db.permanentSpeakerIds().empty());
}

TEST_F(SpeakerDatabase, MergingPairsAndRemoval)
{
    auto db = database();
    db.upsertSpeaker(known("A", 0));
    db.upsertSpeaker(known("B", 0));
    EXPECT_EQ(db.findMergeablePairs(), (std::vector<SpeakerManager::MergeablePair>{{"B", "A"}}));
    db.makeSpeakerPermanent("B");
    EXPECT_EQ(db.findMergeablePairs(), (std::vector<SpeakerManager::MergeablePair>{{"A", "B"}}));
    db.makeSpeakerPermanent("A");
    EXPECT_TRUE(db.findMergeablePairs(std::nullopt, true).empty());
    EXPECT_TRUE(logged("findMergeablePairs: Skipping A and B as both are permanent"));

    const auto before = lines().size();
    db.mergeSpeaker("A", "A");
    db.mergeSpeaker("A", "Z");
    db.mergeSpeaker("Z", "A");
    db.mergeSpeaker("A", "B");  // the source is permanent
    EXPECT_EQ(db.speakerCount(), 2u);
    EXPECT_EQ(lines().size(), before);
    db.mergeSpeaker("A", "B", "Both", false);
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(db.getSpeaker("B")->name, "Both");
    EXPECT_EQ(db.getSpeaker("B")->duration, 10.0f);

    db.removeSpeaker("B");
    EXPECT_TRUE(logged("Failed to remove speaker: B (Speaker is permanent)"));
    db.removeSpeaker("Q");
    EXPECT_TRUE(logged("Failed to remove speaker: Q (Speaker not found)"));
    db.upsertSpeaker(known("C", 1));
    std::this_thread::sleep_for(2ms);
    db.removeSpeakersInactive(0.0, true);
    EXPECT_TRUE(logged("Removing speaker C due to inactivity"));
    EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"B"}));
    db.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_TRUE(logged("Removing speaker B based on predicate"));
    EXPECT_EQ(db.speakerCount(), 0u);
}

TEST_F(SpeakerDatabase, UpsertKeepsPermanenceAndRaisesTheCounter)
{
    auto db = database();
    db.upsertSpeaker(known("5", 0, true));
    db.upsertSpeaker("5", std::nullopt, {3, 4}, 1.0f, {}, 9, std::nullopt, std::nullopt, false);
    const auto updated = *db.getSpeaker("5");
    EXPECT_TRUE(updated.isPermanent);
    EXPECT_EQ(updated.currentEmbedding, (std::vector<float>{3, 4}));  // as given on update
    EXPECT_EQ(updated.name, "Known 5");
    EXPECT_EQ(updated.updateCount, 9);
    EXPECT_TRUE(logged("Updated existing speaker: 5"));
    EXPECT_EQ(db.nextSpeakerId(), 6);

    auto fresh = database();
    ASSERT_TRUE(fresh.assignSpeaker(axis(0), 2.0f));
    ASSERT_TRUE(fresh.assignSpeaker(axis(1), 2.0f));
    fresh.upsertSpeaker("7", std::nullopt, {3, 4}, 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(fresh.nextSpeakerId(), 8);
    EXPECT_EQ(fresh.getSpeaker("7")->currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(fresh.getSpeaker("7")->name, "7");
    EXPECT_TRUE(logged("Inserted new speaker: 7"));
}

TEST_F(SpeakerDatabase, ReassigningOneSegment)
{
    auto db = database();
    db.upsertSpeaker(known("1", 0));
    db.upsertSpeaker(known("2", 1));
    auto full = known("3", 2);
    for (int i = 0; i < 49; ++i) full.rawEmbeddings.emplace_back(UUID::make(), axis(2), full.createdAt);
    db.upsertSpeaker(full);
    const UUID segment = db.getSpeaker("1")->rawEmbeddings.front().segmentId;
    const Speaker fromBefore = *db.getSpeaker("1");

    EXPECT_FALSE(db.reassignSegment(segment, "1", "9"));
    EXPECT_TRUE(logged("One or both speakers not found: from=1, to=9"));
    EXPECT_FALSE(db.reassignSegment(segment, "1", "1"));  // onto itself: nothing moves, nothing doubles
    EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 1u);
    const UUID stranger = *UUID::parse("11111111-2222-4333-8444-555555555555");
    EXPECT_FALSE(db.reassignSegment(stranger, "1", "2"));
    EXPECT_TRUE(logged("Segment 11111111-2222-4333-8444-555555555555 not found in speaker 1"));

    ASSERT_TRUE(db.reassignSegment(segment, "1", "3"));
    EXPECT_TRUE(logged("Reassigned segment " + segment.uuidString() + " from 1 to 3"));
    const auto from = *db.getSpeaker("1");
    const auto to = *db.getSpeaker("3");
    EXPECT_TRUE(from.rawEmbeddings.empty());
    ASSERT_EQ(to.rawEmbeddings.size(), 51u);  // past the history capacity
    EXPECT_EQ(to.rawEmbeddings.back().segmentId, segment);
    EXPECT_EQ(from.currentEmbedding, fromBefore.currentEmbedding);
    EXPECT_EQ(from.updateCount, fromBefore.updateCount);
    EXPECT_EQ(to.currentEmbedding, axis(2));
}

TEST_F(SpeakerDatabase, GlobalStatistics)
{
    auto db = database();
    EXPECT_EQ(db.getGlobalSpeakerStats(), SpeakerManager::GlobalStats{});
    EXPECT_TRUE(lines().empty());

    auto a = known("1", 0);
    a.updateCount = 30;
    auto b = known("2", 1);
    b.updateCount = 10;
    b.duration = 2.25f;
    b.rawEmbeddings.clear();
    db.upsertSpeaker(a);
    db.upsertSpeaker(b);
    EXPECT_EQ(db.getGlobalSpeakerStats(), (SpeakerManager::GlobalStats{2, 7.25f, 1.0f, 1}));
    EXPECT_TRUE(logged("Global stats - Speakers: 2, Duration: 7.2s, Avg confidence: 2.00, With history: 1"));

    auto small = database();
    auto c = known("1", 0);
    auto d = known("2", 1);
    d.updateCount = 2;
    small.upsertSpeaker(c);
    small.upsertSpeaker(d);
    EXPECT_FLOAT_EQ(small.getGlobalSpeakerStats().averageConfidence, 0.15f);
}
