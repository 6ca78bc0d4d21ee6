#include <Vocalbrook/Diarizer/Clustering/SpeakerOperations.h>
#include <Vocalbrook/Diarizer/Clustering/SpeakerTypes.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace vocalbrook;
using namespace std::chrono_literals;
namespace su = vocalbrook::SpeakerUtilities;

namespace {

using vocalbrook::testing::axis;

float norm(const std::vector<float>& v)
{
    float sum = 0.0f;
    for (const float x : v) sum += x * x;
    return std::sqrt(sum);
}

// History entries with timestamps base + i seconds; segment ids remember the index.
std::vector<RawEmbedding> history(int count, SpeakerDate base, std::size_t firstAxis = 0)
{
    std::vector<RawEmbedding> entries;
    for (int i = 0; i < count; ++i)
        entries.emplace_back(UUID::make(), axis((firstAxis + static_cast<std::size_t>(i)) % 256), base + i * 1s);
    return entries;
}

const SpeakerDate kBase = dateFromReferenceSeconds(800'000'000.0);

}  // namespace

TEST(SpeakerRecord, ConstructionNormalisesAndStartsOneUpdateWithNoHistory)
{
    std::vector<float> doubled = axis(3);
    doubled[3] = 2.0f;
    const Speaker speaker("7", std::nullopt, doubled, 1.5f);
    EXPECT_EQ(speaker.currentEmbedding, axis(3));
    EXPECT_EQ(speaker.name, "7");
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.createdAt, speaker.updatedAt);

    const Speaker unnamed(std::nullopt, std::nullopt, {}, 0.0f);
    EXPECT_TRUE(UUID::parse(unnamed.id()));
    EXPECT_EQ(unnamed.name, unnamed.id());

    EXPECT_EQ(Speaker("1", "Ann", {}, 0), Speaker("1", "Bob", {}, 0));  // equal by id alone
    EXPECT_NE(SendableSpeaker::from(Speaker("1", "Ann", {}, 0)), SendableSpeaker::from(Speaker("1", "Bob", {}, 0)));
}

TEST(SpeakerRecord, UpdatesBelowTheEnergyFloorChangeNothing)
{
    Speaker speaker("1", std::nullopt, axis(0), 2.0f, kBase, kBase);
    speaker.updateMainEmbedding(3.0f, std::vector<float>(256, 0.0f), UUID::make(), 0.9f);
    speaker.updateMainEmbedding(3.0f, std::vector<float>{0.06f, 0.08f}, UUID::make(), 0.9f);  // sum of squares 0.01
    EXPECT_EQ(speaker.duration, 2.0f);
    EXPECT_EQ(speaker.updatedAt, kBase);
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
}

TEST(SpeakerRecord, UpdateBlendsTheHistoryMeanWithTheNewEmbedding)
{
    Speaker speaker("1", std::nullopt, axis(0), 0.0f, kBase, kBase);
    speaker.addRawEmbedding(RawEmbedding(UUID::make(), axis(0), kBase));
    speaker.updateMainEmbedding(2.0f, axis(0), UUID::make(), 0.9f);
    EXPECT_EQ(speaker.currentEmbedding, axis(0));  // e blended with itself stays e
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_EQ(speaker.duration, 2.0f);

    speaker.updateMainEmbedding(1.0f, axis(1), UUID::make(), 0.9f);
    // Mean of (e0, e0, e1) normalised, then 0.9 of it with 0.1 of e1, normalised again.
    const float mean0 = 2.0f / std::sqrt(5.0f), mean1 = 1.0f / std::sqrt(5.0f);
    const float b0 = 0.9f * mean0, b1 = 0.9f * mean1 + 0.1f;
    const float length = std::sqrt(b0 * b0 + b1 * b1);
    EXPECT_NEAR(speaker.currentEmbedding[0], b0 / length, 1e-6f);
    EXPECT_NEAR(speaker.currentEmbedding[1], b1 / length, 1e-6f);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 3u);

    // Another length: kept in the history, ignored by the mean and the blend, still counted.
    const auto before = speaker.currentEmbedding;
    speaker.updateMainEmbedding(1.0f, axis(0, 8), UUID::make(), 0.9f);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 4u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(speaker.currentEmbedding[i], i == 0 ? mean0 : i == 1 ? mean1 : 0, 1e-6f);
    EXPECT_NE(speaker.currentEmbedding, before);
    EXPECT_EQ(speaker.updateCount, 4);
    EXPECT_EQ(speaker.duration, 4.0f);
}

TEST(SpeakerRecord, HistoryHoldsFiftyAndMergesKeepTheNewest)
{
    Speaker speaker("1", std::nullopt, axis(0), 0.0f, kBase, kBase);
    const auto entries = history(51, kBase);
    for (const auto& entry : entries) speaker.addRawEmbedding(entry);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, entries[1].segmentId);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId, entries[50].segmentId);

    struct Case {
        int mine, theirs;
        std::size_t kept;
        bool newestFirst;
    };
    for (const Case c : {Case{30, 30, 50, true}, Case{20, 20, 40, false}}) {
        SCOPED_TRACE(c.mine);
        Speaker a("a", "A", axis(0), 1.0f, kBase, kBase);
        Speaker b("b", "B", axis(1), 2.0f, kBase, kBase);
        a.rawEmbeddings = history(c.mine, kBase);  // older: base + 0 … base + 29
        b.rawEmbeddings = history(c.theirs, kBase + 100s);
        a.updateCount = 3;
        b.updateCount = 4;
        const auto joined = [&] {
            auto all = a.rawEmbeddings;
            all.insert(all.end(), b.rawEmbeddings.begin(), b.rawEmbeddings.end());
            return all;
        }();
        a.mergeWith(b, "Merged");
        ASSERT_EQ(a.rawEmbeddings.size(), c.kept);
        if (c.newestFirst) {
            EXPECT_EQ(a.rawEmbeddings.front().segmentId, joined.back().segmentId);
            EXPECT_EQ(a.rawEmbeddings.back().segmentId, joined[joined.size() - 50].segmentId);
            // At capacity the next addition drops the front: the newest of the trimmed list.
            const auto newest = a.rawEmbeddings.front().segmentId;
            a.addRawEmbedding(RawEmbedding(UUID::make(), axis(9), kBase));
            EXPECT_NE(a.rawEmbeddings.front().segmentId, newest);
            EXPECT_EQ(a.rawEmbeddings.size(), 50u);
        } else {
            EXPECT_EQ(a.rawEmbeddings.front().segmentId, joined.front().segmentId);
            EXPECT_EQ(a.rawEmbeddings.back().segmentId, joined.back().segmentId);
        }
        EXPECT_EQ(a.name, "Merged");
        EXPECT_EQ(a.duration, 3.0f);
        EXPECT_EQ(a.updateCount, 7);
        EXPECT_EQ(a.id(), "a");
    }
}

TEST(SpeakerRecord, RemovingTheOnlyEntryKeepsTheMainEmbedding)
{
    Speaker speaker("1", std::nullopt, axis(5), 0.0f, kBase, kBase);
    const RawEmbedding only(UUID::make(), axis(2), kBase);
    speaker.addRawEmbedding(only);
    ASSERT_EQ(speaker.currentEmbedding, axis(2));
    const auto removed = speaker.removeRawEmbedding(only.segmentId);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->segmentId, only.segmentId);
    EXPECT_EQ(speaker.currentEmbedding, axis(2));
    EXPECT_FALSE(speaker.removeRawEmbedding(only.segmentId));
}

TEST(SpeakerRecord, SnapshotIdsAndLabels)
{
    struct Case {
        const char* id;
        std::optional<std::int64_t> number;  // none: hash-derived, non-negative
    };
    const Case cases[] = {{"12", 12}, {"-7", -7}, {"+7", 7}, {"12a", std::nullopt}, {"", std::nullopt},
                          {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                          {"9223372036854775808", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto sendable = Speaker(c.id, "n", {}, 0).toSendable();
        if (c.number)
            EXPECT_EQ(sendable.id, *c.number);
        else
            EXPECT_GE(sendable.id, 0);
    }
    SendableSpeaker snapshot{3, "", 1.0f, {}, kBase, kBase};
    EXPECT_EQ(snapshot.label(), "Speaker #3");
    snapshot.name = "Ann";
    EXPECT_EQ(snapshot.label(), "Ann");
}

TEST(SpeakerRecord, JsonUsesReferenceDatesUpperCaseIdsAndNeedsEveryKey)
{
    Speaker speaker("4", "Speaker 4", axis(1), 2.5f, dateFromReferenceSeconds(1.5), dateFromReferenceSeconds(2.25));
    const RawEmbedding raw(*UUID::parse("0123abcd-ef01-4a2b-8c3d-00ff00ff00ff"), axis(3), dateFromReferenceSeconds(-3.0));
    speaker.rawEmbeddings.push_back(raw);
    speaker.isPermanent = true;
    const auto json = speaker.toJson();
    EXPECT_EQ(json["createdAt"], 1.5);
    EXPECT_EQ(json["updatedAt"], 2.25);
    EXPECT_EQ(json["rawEmbeddings"][0]["segmentId"], "0123ABCD-EF01-4A2B-8C3D-00FF00FF00FF");
    EXPECT_EQ(json["rawEmbeddings"][0]["timestamp"], -3.0);
    // 2001-01-01 is 978,307,200 s after the Unix epoch.
    EXPECT_EQ(referenceSeconds(SpeakerDate(std::chrono::seconds(978'307'200))), 0.0);

    auto stored = json;
    stored["currentEmbedding"] = {3.0, 4.0};  // not normalised on reading
    const auto back = Speaker::fromJson(stored);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->currentEmbedding, (std::vector<float>{3.0f, 4.0f}));
    EXPECT_EQ(back->createdAt, speaker.createdAt);
    EXPECT_TRUE(back->isPermanent);
    ASSERT_EQ(back->rawEmbeddings.size(), 1u);
    EXPECT_EQ(back->rawEmbeddings[0].segmentId, raw.segmentId);

    for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                            "rawEmbeddings", "isPermanent"}) {
        SCOPED_TRACE(key);
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(Speaker::fromJson(missing));
    }
    auto badRaw = json;
    badRaw["rawEmbeddings"][0].erase("timestamp");
    EXPECT_FALSE(Speaker::fromJson(badRaw));
    auto badPermanent = json;
    badPermanent["isPermanent"] = 1;
    EXPECT_FALSE(Speaker::fromJson(badPermanent));
}

TEST(SpeakerUtilities, CosineDistanceAndItsMessages)
{
    vocalbrook::testing::ScopedLogCapture logs;
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(su::cosineDistance(std::vector<float>{1, 0}, std::vector<float>{0, 1}), 1.0f);
    EXPECT_EQ(su::cosineDistance(std::vector<float>{1, 0}, std::vector<float>{-1, 0}), 2.0f);
    EXPECT_NEAR(su::cosineDistance(std::vector<float>{3, 4}, std::vector<float>{6, 8}), 0.0f, 1e-6f);
    EXPECT_EQ(su::cosineDistance(std::vector<float>{1, 2}, std::vector<float>{1}), inf);
    EXPECT_TRUE(logs.sink().contains("SpeakerUtilities", "Invalid embeddings: a.count=2, b.count=1"));
    EXPECT_EQ(su::cosineDistance(std::vector<float>{0, 0}, std::vector<float>{1, 0}), inf);
    EXPECT_TRUE(logs.sink().contains("SpeakerUtilities", "Zero magnitude embedding detected"));

    EXPECT_FALSE(su::validateEmbedding(std::vector<float>{}, 0.1f));
    EXPECT_FALSE(su::validateEmbedding(std::vector<float>{0.05f, 0}, 0.1f));
    EXPECT_FALSE(su::validateEmbedding(std::vector<float>{1, inf}, 0.1f));
    EXPECT_TRUE(su::validateEmbedding(std::vector<float>{0.6f, 0.8f}, 0.1f));
    EXPECT_EQ(logs.sink().messages("SpeakerUtilities"),
              (std::vector<std::string>{"Invalid embeddings: a.count=2, b.count=1", "Zero magnitude embedding detected",
                                        "Empty embedding", "Low magnitude embedding: 0.05",
                                        "Embedding contains NaN or Inf"}));
}

TEST(SpeakerUtilities, AssignmentRule)
{
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    const Case cases[] = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 5.0f, true, true, "Very high confidence match"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.45f, 4.0f, true, true, "Sufficient confidence and duration"},
        {0.4f, 0.5f, false, false, "Duration too short"},
        {0.65f, 10.0f, false, false, "Distance too far"},
        {1.5f, 10.0f, false, false, "Distance too far"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.distance << " " << c.duration);
        const auto decision = su::shouldAssignSpeaker(c.distance, c.duration, su::AssignmentConfig::macOS());
        EXPECT_EQ(decision, (su::AssignmentDecision{c.assign, c.update, 1 - c.distance, c.reason}));
    }
    EXPECT_EQ(su::shouldAssignSpeaker(1.5f, 1, su::AssignmentConfig::current()).confidence, -0.5f);
    EXPECT_EQ(su::AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
}

TEST(SpeakerUtilities, CreationValidatesDurationAndEmbedding)
{
    vocalbrook::testing::ScopedLogCapture logs;
    const auto config = su::AssignmentConfig::macOS();
    const auto shortOne = su::validateSpeakerCreation("3", std::nullopt, 3.9f, axis(0), config);
    ASSERT_TRUE(std::holds_alternative<su::SpeakerCreationFailure>(shortOne));
    EXPECT_EQ(std::get<su::SpeakerCreationFailure>(shortOne).reason, "Duration 3.9 < minimum 4.0");

    std::vector<float> doubled = axis(0);
    doubled[0] = 2;
    const auto made = su::validateSpeakerCreation("3", std::nullopt, 4.0f, doubled, config);
    ASSERT_TRUE(std::holds_alternative<su::SpeakerCreationParams>(made));
    EXPECT_EQ(std::get<su::SpeakerCreationParams>(made).name, "Speaker 3");
    EXPECT_EQ(std::get<su::SpeakerCreationParams>(made).embedding, axis(0));

    EXPECT_FALSE(su::createSpeaker("4", "Ann", 5.0f, std::vector<float>(256, 0.0f), config));
    EXPECT_TRUE(logs.sink().contains("SpeakerUtilities", "Failed to create speaker: Invalid embedding: failed quality checks"));
    const auto speaker = su::createSpeaker("4", "Ann", 5.0f, doubled, config);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->name, "Ann");
    EXPECT_EQ(speaker->currentEmbedding, axis(0));
    EXPECT_FALSE(speaker->isPermanent);
}

TEST(SpeakerUtilities, PureHistoryOperations)
{
    vocalbrook::testing::ScopedLogCapture logs;
    const auto full = history(50, kBase);
    const auto added = su::addRawEmbedding(full, UUID::make(), axis(7), kBase, 50);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->updated.size(), 50u);
    EXPECT_EQ(added->updated.front().segmentId, full[1].segmentId);
    EXPECT_FALSE(su::addRawEmbedding({}, UUID::make(), axis(7), kBase, 50)->shouldRecalculate);
    EXPECT_TRUE(su::addRawEmbedding(history(2, kBase), UUID::make(), axis(7), kBase, 50)->shouldRecalculate);
    const UUID rejected = *UUID::parse("00000000-0000-4000-8000-000000000001");
    EXPECT_FALSE(su::addRawEmbedding({}, rejected, std::vector<float>{0.01f}, kBase, 50));
    EXPECT_TRUE(logs.sink().contains("SpeakerUtilities", "Invalid embedding for segment 00000000-0000-4000-8000-000000000001"));

    const auto removal = su::removeRawEmbedding(full, full[3].segmentId);
    EXPECT_EQ(removal.updated.size(), 49u);
    EXPECT_TRUE(removal.removed && removal.shouldRecalculate);
    EXPECT_FALSE(su::removeRawEmbedding(full, UUID::make()).removed);

    EXPECT_FALSE(su::updateSpeakerWithSegment(axis(0), {}, 1, 0.5f, axis(0), UUID::make(), 0.9f, 1.0f));
    const auto otherLength = su::updateSpeakerWithSegment(axis(0, 8), history(1, kBase), 1, 2, axis(1), UUID::make(),
                                                          0.9f, 1.0f);
    ASSERT_TRUE(otherLength);
    EXPECT_FALSE(otherLength->updatedMainEmbedding);
    EXPECT_EQ(otherLength->updatedRawEmbeddings.size(), 2u);
    EXPECT_EQ(otherLength->updatedDuration, 3.0f);

    const auto merged = su::mergeSpeakers(history(30, kBase), 1, history(30, kBase + 100s), 2, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front().timestamp, kBase + 129s);
    EXPECT_EQ(merged.mergedRaw.back().timestamp, kBase + 10s);
    EXPECT_EQ(merged.mergedDuration, 3.0f);
    const auto small = su::mergeSpeakers(history(10, kBase + 100s), 1, history(10, kBase), 2, 50);
    EXPECT_EQ(small.mergedRaw.front().timestamp, kBase + 100s);
    EXPECT_EQ(small.mergedRaw.back().timestamp, kBase + 9s);

    const auto average = su::averageEmbeddings({{1, 0}, {0, 1}, {1, 1, 1}});
    ASSERT_TRUE(average);
    EXPECT_NEAR((*average)[0], 0.70710678f, 1e-6f);
    EXPECT_NEAR((*average)[1], 0.70710678f, 1e-6f);
    EXPECT_FALSE(su::averageEmbeddings({}));

    const auto closest = su::findClosestSpeaker(axis(0), std::vector<Speaker>{});
    EXPECT_FALSE(closest.speaker);
    EXPECT_EQ(closest.distance, std::numeric_limits<float>::infinity());
    const std::vector<Speaker> tied{Speaker("b", std::nullopt, axis(1), 0), Speaker("a", std::nullopt, axis(1), 0)};
    EXPECT_EQ(su::findClosestSpeaker(axis(1), tied).speaker->id(), "b");  // equal distances: the earlier
    EXPECT_NEAR(norm(su::updateEmbedding(axis(0), axis(1), 0.5f).value()), 1.0f, 1e-6f);
}
