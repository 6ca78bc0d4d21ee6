#include "Naming/Voices/RecognitionEvent.h"
#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Naming/Voices/SpeakerProfileWriteContext.h"
#include "Naming/Voices/VoiceRecords.h"
#include "VoiceTestTime.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace {

using namespace std::chrono_literals;

std::vector<std::uint32_t> bits(const Embedding& values)
{
    std::vector<std::uint32_t> result;
    for (const float value : values) {
        result.push_back(std::bit_cast<std::uint32_t>(value));
    }
    return result;
}

}  // namespace

TEST(SpeakerVoiceBaselineJson, FloatsComeBackBitIdentical)
{
    const Embedding awkward {0.1F,
                             -0.0F,
                             1.0F / 3.0F,
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::lowest(),
                             16777217.0F,
                             1e-30F,
                             123456.789F};
    const SpeakerVoiceBaseline baseline {{awkward, {}}, awkward, 7, at(1'700'000'000) + 250ms, 3};
    const auto text = encodeBaseline(baseline);
    ASSERT_TRUE(text);
    const auto read = decodeBaseline(*text);
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(bits(read->embeddings.at(0)), bits(awkward));
    EXPECT_EQ(bits(*read->centroid), bits(awkward));
    EXPECT_TRUE(read->embeddings.at(1).empty());
    EXPECT_EQ(read->lastUsed, baseline.lastUsed);
    EXPECT_EQ(read->centroidSampleCount, 7);
    EXPECT_EQ(read->useCount, 3);
}

TEST(SpeakerVoiceBaselineJson, CompactShortestFormWithOptionalKeysLeftOut)
{
    const SpeakerVoiceBaseline baseline {{{0.1F, 2.0F}}, std::nullopt, 0, std::nullopt, 1};
    EXPECT_EQ(encodeBaseline(baseline), R"({"centroidSampleCount":0,"embeddings":[[0.1,2]],"useCount":1})");
    // 2001-01-01 plus 1.5 s.
    const auto read = decodeBaseline(R"({"embeddings":[],"centroidSampleCount":2,"useCount":4,"lastUsed":1.5})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lastUsed, VoiceTimestamp(978'307'201'500ms));
    EXPECT_FALSE(read->centroid);
}

TEST(SpeakerVoiceBaselineJson, RefusesWhatCannotBeWrittenOrRead)
{
    const SpeakerVoiceBaseline nonFinite {{{std::numeric_limits<float>::quiet_NaN()}}, std::nullopt, 0, std::nullopt, 0};
    EXPECT_EQ(encodeBaseline(nonFinite).error().kind, VoiceCodingError::Kind::nonFiniteNumber);
    const SpeakerVoiceBaseline infiniteCentroid {{}, Embedding {std::numeric_limits<float>::infinity()}, 0,
                                                 std::nullopt, 0};
    EXPECT_EQ(encodeBaseline(infiniteCentroid).error().kind, VoiceCodingError::Kind::nonFiniteNumber);

    struct Case {
        const char* json;
        VoiceCodingError::Kind kind;
    };
    const Case cases[] = {
        {R"({"centroidSampleCount":0,"useCount":0})", VoiceCodingError::Kind::missingKey},
        {R"({"embeddings":[],"useCount":0})", VoiceCodingError::Kind::missingKey},
        {R"({"embeddings":[],"centroidSampleCount":0})", VoiceCodingError::Kind::missingKey},
        {R"({"embeddings":[["x"]],"centroidSampleCount":0,"useCount":0})", VoiceCodingError::Kind::wrongType},
        {R"({"embeddings":[],"centroidSampleCount":0.5,"useCount":0})", VoiceCodingError::Kind::wrongType},
        {R"({"embeddings":[],"centroidSampleCount":0,"useCount":0,"lastUsed":"yesterday"})",
         VoiceCodingError::Kind::wrongType},
        {R"({"embeddings":[],)", VoiceCodingError::Kind::malformedJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = decodeBaseline(c.json);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.kind);
    }
}

TEST(SpeakerAuthorityRecordJson, RequiredAndOptionalKeys)
{
    const SpeakerAuthorityRecord bare {at(1'700'000'000) + 125ms, "operator-attestation", 4, "I have told them.",
                                       std::nullopt, std::nullopt};
    const auto object = encodeAuthorityRecord(bare);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->size(), 4U);
    EXPECT_EQ(decodeAuthorityRecord(*object), bare);

    auto withVersion = *object;
    withVersion["appVersion"] = "2.1";
    withVersion["unknown"] = true;
    const auto read = decodeAuthorityRecord(withVersion);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->appVersion, "2.1");
    EXPECT_FALSE(read->evidence);

    for (const char* key : {"attestedAt", "basisType", "consentTextVersion", "attestationText"}) {
        SCOPED_TRACE(key);
        auto missing = *object;
        missing.erase(key);
        EXPECT_EQ(decodeAuthorityRecord(missing).error(), (VoiceCodingError {VoiceCodingError::Kind::missingKey, key}));
    }
    auto fractionalVersion = *object;
    fractionalVersion["consentTextVersion"] = 4.5;
    EXPECT_FALSE(decodeAuthorityRecord(fractionalVersion));

    auto later = bare;
    later.attestedAt += 1ms;
    EXPECT_NE(later, bare);
}

TEST(TopCandidateJson, SortedCompactListThatRefusesNonFiniteDistances)
{
    const std::vector<TopCandidate> list {{"Ann", 0.25F, 0.1F}, {"Ben", 3.4028235e38F, std::nullopt}};
    const auto text = encodeTopCandidates(list);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"centroid":0.1,"name":"Ann","sample":0.25},{"name":"Ben","sample":3.4028235e+38}])");
    EXPECT_EQ(decodeTopCandidates(*text), list);

    EXPECT_FALSE(encodeTopCandidates({{"Ann", std::numeric_limits<float>::infinity(), std::nullopt}}));
    EXPECT_FALSE(encodeTopCandidates({{"Ann", 0.5F, std::numeric_limits<float>::quiet_NaN()}}));
    EXPECT_FALSE(decodeTopCandidates(R"([{"name":"Ann"}])"));
    EXPECT_FALSE(decodeTopCandidates(R"({"name":"Ann","sample":1})"));
}

TEST(RecognitionEventJson, RoundTripWithTextValuesAndOptionalFieldsLeftOut)
{
    const RecognitionEvent full {at(1'700'000'000) + 5ms, "0F8FAD5B-D9CB-469F-A165-70867728950E", "Weekly", RecognitionTrack::mic,
                                 "mic:S1", "Ann", "Anna", RecognitionAction::autoAccepted,
                                 std::vector<TopCandidate> {{"Ann", 0.2F, std::nullopt}}};
    const auto object = encodeRecognitionEvent(full);
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["action"], "auto_accepted");
    EXPECT_EQ((*object)["track"], "mic");
    EXPECT_EQ(decodeRecognitionEvent(*object), full);

    RecognitionEvent bare = full;
    bare.autoName.reset();
    bare.userName.reset();
    bare.topCandidates.reset();
    const auto bareObject = encodeRecognitionEvent(bare);
    ASSERT_TRUE(bareObject);
    EXPECT_FALSE(bareObject->contains("autoName"));
    EXPECT_FALSE(bareObject->contains("topCandidates"));
    EXPECT_EQ(decodeRecognitionEvent(*bareObject), bare);

    auto lowerCase = *object;
    lowerCase["jobID"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(decodeRecognitionEvent(lowerCase)->jobID, full.jobID);
    auto unknownAction = *object;
    unknownAction["action"] = "guessed";
    EXPECT_FALSE(decodeRecognitionEvent(unknownAction));
}

TEST(StoredTexts, EveryCaseHasItsText)
{
    const std::pair<PersonDeletionReason, const char*> reasons[] = {
        {PersonDeletionReason::forgotten, "forgotten"},
        {PersonDeletionReason::expired, "expired"},
        {PersonDeletionReason::merged, "merged"},
        {PersonDeletionReason::meetingDeleted, "meeting-deleted"},
        {PersonDeletionReason::workspaceDeleted, "workspace-deleted"},
        {PersonDeletionReason::meetingMoved, "meeting-moved"},
    };
    for (const auto& [reason, text] : reasons) {
        EXPECT_EQ(toString(reason), text);
        EXPECT_EQ(personDeletionReasonFromString(text), reason);
    }
    const std::pair<RecognitionAction, const char*> actions[] = {
        {RecognitionAction::accepted, "accepted"},   {RecognitionAction::corrected, "corrected"},
        {RecognitionAction::added, "added"},         {RecognitionAction::skipped, "skipped"},
        {RecognitionAction::dismissed, "dismissed"}, {RecognitionAction::autoAccepted, "auto_accepted"},
    };
    for (const auto& [action, text] : actions) {
        EXPECT_EQ(toString(action), text);
        EXPECT_EQ(recognitionActionFromString(text), action);
    }
    EXPECT_FALSE(personDeletionReasonFromString("meeting_deleted"));
    EXPECT_FALSE(recognitionTrackFromString("both"));
}
