#include "Meetings/SpeakerRepair/SpeakerProfileRepair.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

using namespace SpeakerProfileRepair;

namespace {

SpeakerConfirmation confirmation(std::string slug, std::string cluster, float value = 0.5F)
{
    return {"c-" + slug + cluster, slug, std::move(cluster), std::vector<float>(4, value), 12, {}};
}

StoredSpeaker voice(std::string name, std::vector<SpeakerConfirmation> confirmations)
{
    StoredSpeaker speaker;
    speaker.name = std::move(name);
    speaker.confirmations = std::move(confirmations);
    speaker.personID = "p-" + speaker.name;
    return speaker;
}

SpeakerProfileRepairPayload payload()
{
    SpeakerProfileRepairPayload p;
    p.mapping = {{"R_0", "Ann"}};
    p.embeddings = {{"R_0", {0.1F, -0.2F, 1.0F / 3.0F}}};
    p.speakingTimes = {{"R_0", 61.5}};
    p.sourceMeetingSlug = "weekly";
    p.replaceLegacyBaseline = true;
    return p;
}

}  // namespace

TEST(SpeakerProfilePayload, WritesTheKeysItHasAndReadsThemBack)
{
    auto full = payload();
    full.replaceClusterIDs = std::set<std::string> {"R_0", "M_1"};
    SpeakerAuthorityRecord record;
    record.attestedAt = VoiceTimestamp(std::chrono::seconds(978'307'200 + 100));
    record.basisType = "consent";
    record.consentTextVersion = 2;
    record.attestationText = "Agreed";
    full.authorities = std::map<std::string, SpeakerAuthorityRecord> {{"Ann", record}};

    const auto text = encodeProfileRepairPayload(full);
    ASSERT_TRUE(text);
    const auto json = nlohmann::json::parse(*text);
    EXPECT_EQ(json["authorities"]["Ann"]["attestedAt"], 100.0);  // seconds since 2001-01-01
    EXPECT_FALSE(json["authorities"]["Ann"].contains("appVersion"));
    EXPECT_EQ(json["embeddings"]["R_0"][2].dump(), "0.33333334");  // float32, shortest
    EXPECT_EQ(decodeProfileRepairPayload(*text), full);

    const auto bare = encodeProfileRepairPayload(payload());
    ASSERT_TRUE(bare);
    const auto bareJson = nlohmann::json::parse(*bare);
    EXPECT_FALSE(bareJson.contains("replaceClusterIDs"));
    EXPECT_FALSE(bareJson.contains("authorities"));
    const auto read = decodeProfileRepairPayload(*bare);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->replaceClusterIDs);
    EXPECT_FALSE(read->authorities);
}

TEST(SpeakerProfilePayload, RefusesWhatCannotBeWrittenOrRead)
{
    auto nan = payload();
    nan.embeddings["R_0"][0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(encodeProfileRepairPayload(nan));
    auto infinite = payload();
    infinite.speakingTimes["R_0"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(encodeProfileRepairPayload(infinite));

    const char* unreadable[] = {
        "not json",
        R"({"embeddings":{},"speakingTimes":{},"sourceMeetingSlug":"s","replaceLegacyBaseline":false})",
        R"({"mapping":{},"embeddings":{},"speakingTimes":{},"sourceMeetingSlug":"s","replaceLegacyBaseline":"no"})",
        R"({"mapping":{"a":1},"embeddings":{},"speakingTimes":{},"sourceMeetingSlug":"s","replaceLegacyBaseline":false})",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeProfileRepairPayload(text));
    }
    EXPECT_TRUE(decodeProfileRepairPayload(
        R"({"mapping":{},"embeddings":{},"speakingTimes":{},"sourceMeetingSlug":"s","replaceLegacyBaseline":false,"x":1})"));
}

TEST(SpeakerProfileQueue, TheCheckAsksForExactlyTheMappedHolders)
{
    auto listed = payload();
    listed.replaceClusterIDs = std::set<std::string> {"R_0", "R_1"};
    const std::map<std::string, std::string> enrollable {{"R_0", "Ann"}};
    struct Case {
        const char* name;
        std::vector<StoredSpeaker> voices;
        SpeakerProfileRepairPayload payload;
        bool applied;
    };
    const Case cases[] = {
        {"mapped key held by its voice", {voice("Ann", {confirmation("weekly", "R_0")}), voice("Bob", {confirmation("other", "R_1")})},
         listed, true},
        {"two voices hold one listed key", {voice("Ann", {confirmation("weekly", "R_0")}), voice("Ann2", {confirmation("weekly", "R_0")})},
         listed, false},
        {"an unmapped listed key still held", {voice("Ann", {confirmation("weekly", "R_0"), confirmation("weekly", "R_1")})}, listed, false},
        {"a claimant outside the mapping", {voice("Bob", {confirmation("weekly", "R_7")})}, payload(), false},
        {"no listed keys, no claimants", {voice("Bob", {confirmation("other", "R_0")})}, payload(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applied(c.voices, c.payload, enrollable), c.applied);
    }
    // No mapping at all: nothing of the meeting may remain.
    auto none = payload();
    none.mapping.clear();
    EXPECT_TRUE(applied({voice("Bob", {confirmation("other", "R_0")})}, none, {}));
}

TEST(SpeakerProfileQueue, OnlyKnownOrAttestedNamesAreEnrolled)
{
    auto p = payload();
    p.mapping = {{"R_0", "Ann"}, {"R_1", "New"}, {"R_2", "Stranger"}};
    p.authorities = std::map<std::string, SpeakerAuthorityRecord> {{"New", SpeakerAuthorityRecord {}}};
    EXPECT_EQ(enrollableMapping(p, {"Ann", "Bob"}),
              (std::map<std::string, std::string> {{"R_0", "Ann"}, {"R_1", "New"}}));
}

TEST(SpeakerProfileQueue, LegacyNamesAreTheConfirmedRealNamesWithOlderSamples)
{
    auto ann = voice("Ann", {});
    ann.legacyBaseline = SpeakerVoiceBaseline {};
    auto zed = voice("Zed", {});
    zed.legacyBaseline = SpeakerVoiceBaseline {};
    auto pseudonym = voice("Speaker 2", {});
    pseudonym.legacyBaseline = SpeakerVoiceBaseline {};
    EXPECT_EQ(legacyNames({{"A", "Zed"}, {"B", "Ann"}, {"C", "Speaker 2"}, {"D", "Bob"}}, {ann, zed, pseudonym, voice("Bob", {})}),
              (std::vector<std::string> {"Ann", "Zed"}));
}

TEST(SpeakerProfileCommit, PlanTable)
{
    SpeakerNamingData data;
    data.mapping = {{"R_0", "Speaker 1"}, {"R_1", "Bob"}, {"M_0", "Me"}};
    data.embeddings = {{"R_0", {1}}, {"R_1", {1}}};
    const std::vector before {voice("Bob", {confirmation("weekly", "R_1")}), voice("Me", {confirmation("weekly", "M_0")})};
    struct Case {
        const char* name;
        std::map<std::string, std::string> mapping;
        bool hasRun;
        bool evidenceBefore;
        CommitPlan expected;
    };
    const Case cases[] = {
        {"a new name with a voice", {{"R_0", "Ann"}, {"R_1", "Bob"}, {"M_0", "Me"}}, true, false, {{{"R_0", "Ann"}}, {"R_0"}, false}},
        {"pseudonym, own key and unchanged names stay out", {{"R_0", "Speaker 3"}, {"R_1", "Bob"}, {"M_0", "M_0"}}, true, false,
         {{}, {"M_0"}, true}},
        {"a changed cluster without a voice needs evidence", {{"R_1", "Bob"}, {"M_0", "Maya"}}, true, false, {{}, {"M_0"}, true}},
        {"evidence needed before stays needed", {{"R_0", "Ann"}}, true, true, {{{"R_0", "Ann"}}, {"R_0"}, true}},
        {"without a run, a changed mapping with prior confirmations", {{"R_0", "Speaker 1"}, {"R_1", "Bob"}, {"M_0", "Me"}, {"x", "y"}},
         false, false, {{}, {}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planCommit("weekly", c.mapping, data, c.hasRun, before, c.evidenceBefore), c.expected);
    }
}

TEST(SpeakerProfileUndo, RestoresThisMeetingsShareOnly)
{
    const auto ann0 = voice("Ann", {confirmation("other", "R_3"), confirmation("weekly", "R_0")});
    const auto bob0 = voice("Bob", {confirmation("other", "R_1", 0.9F)});
    const std::vector target {ann0, bob0};
    const auto ann1 = voice("Ann", {confirmation("other", "R_3")});
    const auto bob1 = voice("Bob", {confirmation("other", "R_1", 0.9F), confirmation("weekly", "R_0")});
    const std::vector replaced {ann1, bob1};

    // Nothing happened in between: the snapshot comes back exactly.
    EXPECT_EQ(restoredVoices(replaced, target, replaced, "weekly"), target);

    // Another meeting confirmed Bob meanwhile, and Cy was forgotten: both stay so.
    auto bobLater = bob1;
    bobLater.confirmations.push_back(confirmation("third", "M_0", 0.2F));
    const auto restored = restoredVoices({ann1, bobLater}, std::vector {ann0, bob0, voice("Cy", {confirmation("x", "1")})},
                                         std::vector {ann1, bob1, voice("Cy", {confirmation("x", "1")})}, "weekly");
    ASSERT_EQ(restored.size(), 2U);
    EXPECT_EQ(restored[0], ann0);
    EXPECT_EQ(restored[1].name, "Bob");
    std::vector<std::string> sources;
    for (const auto& c : restored[1].confirmations) {
        sources.push_back(*c.sourceMeetingSlug);
    }
    EXPECT_EQ(sources, (std::vector<std::string> {"other", "third"}));
}
