#include "Diarization/DiarizationResult.h"
#include "Diarization/SpeakerClusterSplitter.h"
#include "Diarization/SpeakerKey.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

namespace {

using Track = SpeakerKey::Track;

TEST(SpeakerKey, ParsesPrefixesCaseSensitivelyAndRoundTrips)
{
    struct Case {
        std::string raw;
        Track track;
        std::string id;
    };
    const Case cases[] = {
        {"R_S1", Track::app, "S1"},  {"M_", Track::mic, ""},      {"S1", Track::single, "S1"},
        {"r_S1", Track::single, "r_S1"}, {"R_M_S1", Track::app, "M_S1"}, {"", Track::single, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto key = SpeakerKey::parse(c.raw);
        EXPECT_EQ(key.track, c.track);
        EXPECT_EQ(key.id, c.id);
        EXPECT_EQ(key.rawKey(), c.raw);
    }
}

TEST(SpeakerKey, OrdersByTextFormAndHashesTrackAndID)
{
    std::vector<SpeakerKey> keys{{Track::app, "A"}, {Track::single, "Z"}, {Track::mic, "Z"}, {Track::single, "B"},
                                 {Track::single, "\xC3\x89"}};  // É sorts after every ASCII letter
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> texts;
    for (const auto& key : keys) texts.push_back(key.rawKey());
    EXPECT_EQ(texts, (std::vector<std::string>{"B", "M_Z", "R_A", "Z", "\xC3\x89"}));

    const SpeakerKey appS1{Track::app, "S1"}, micS1{Track::mic, "S1"};
    EXPECT_NE(appS1, micS1);
    std::unordered_set<SpeakerKey, SpeakerKeyHash> set{appS1, micS1, SpeakerKey::parse("R_S1")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(speakerTrackFromString("mic"), Track::mic);
    EXPECT_EQ(speakerTrackFromString("remote"), std::nullopt);
}

TEST(SpeakerCountConstraint, JsonRoundTripsAndRefusesMalformedObjects)
{
    for (const auto& constraint : {SpeakerCountConstraint::automatic(), SpeakerCountConstraint::exactTotal(2)}) {
        const auto text = encodeSpeakerCount(constraint).dump();
        EXPECT_EQ(decodeSpeakerCount(nlohmann::json::parse(text)), constraint) << text;
    }
    EXPECT_EQ(encodeSpeakerCount(SpeakerCountConstraint::automatic()).dump(), R"({"automatic":{}})");
    EXPECT_EQ(encodeSpeakerCount(SpeakerCountConstraint::exactTotal(3)).dump(), R"({"exactTotal":{"_0":3}})");
    EXPECT_EQ(decodeSpeakerCount(nlohmann::json::parse(R"({"automatic":{},"other":1})")), SpeakerCountConstraint::automatic());

    struct Case {
        const char* json;
        DiarizationDecodingError::Kind kind;
        const char* description;  // empty: not checked
    };
    const Case failures[] = {
        {"{}", DiarizationDecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"automatic":{},"exactTotal":{"_0":2}})", DiarizationDecodingError::Kind::typeMismatch,
         "Invalid number of keys found, expected one."},
        {R"({"exactTotal":{}})", DiarizationDecodingError::Kind::keyNotFound, ""},
        {R"({"exactTotal":{"_0":"2"}})", DiarizationDecodingError::Kind::typeMismatch, ""},
        {R"({"exactTotal":{"_0":2.5}})", DiarizationDecodingError::Kind::typeMismatch, ""},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.json);
        const auto decoded = decodeSpeakerCount(nlohmann::json::parse(c.json));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, c.kind);
        if (*c.description) {
            EXPECT_EQ(decoded.error().userMessage(), c.description);
        }
    }
}

TEST(DiarizationChunkEmbedding, JsonRoundTripsAndNeedsEveryKey)
{
    const DiarizationChunkEmbedding chunk{"R_S1", TranscriptSourceTrack::app, 1.5, 11.5, {0.25f, -1.0f, 3.0f}};
    const auto document = encodeChunkEmbedding(chunk);
    EXPECT_EQ(document.at("sourceTrack"), "app");
    EXPECT_EQ(decodeChunkEmbedding(document), chunk);

    auto withoutVector = document;
    withoutVector.erase("embedding256");
    auto remote = document;
    remote["sourceTrack"] = "remote";
    auto textStart = document;
    textStart["start"] = "1.5";
    for (const auto& bad : {withoutVector, remote, textStart}) EXPECT_FALSE(decodeChunkEmbedding(bad)) << bad.dump();

    auto other = chunk;
    other.embedding256[2] = 3.5f;
    EXPECT_NE(other, chunk);
}

TEST(DiarizationError, ReadsAsItsSentence)
{
    const std::pair<DiarizationError, std::string> cases[] = {
        {DiarizationError::invalidSpeakerCount(0), "Speaker count must be at least 1 (received 0)."},
        {DiarizationError::invalidSpeakerCount(-2), "Speaker count must be at least 1 (received -2)."},
        {DiarizationError::speakerCountMismatch(3, 2), "Couldn't find exactly 3 speakers. Found 2. Try again or use Automatic."},
        {DiarizationError::of(DiarizationError::Kind::notAvailable), "Can't identify speakers."},
        {DiarizationError::of(DiarizationError::Kind::notPrepared), "Couldn't get speakers ready. Try again."},
        {DiarizationError::of(DiarizationError::Kind::exactCountUnsupported),
         "The fast analysis engine detects the speaker count automatically. Use Recommended for an exact number."},
    };
    for (const auto& [error, sentence] : cases) EXPECT_EQ(error.userMessage(), sentence);
}

TEST(SpeakerSplitRequest, GroupsDecodeExactlyAndErrorsReadAsSentences)
{
    EXPECT_EQ(speakerSampleGroupFromString("person2"), SpeakerSampleGroup::person2);
    EXPECT_EQ(speakerSampleGroupFromString("notSure"), SpeakerSampleGroup::notSure);
    for (const char* text : {"Person2", "person3", "", "notsure"}) EXPECT_EQ(speakerSampleGroupFromString(text), std::nullopt) << text;
    EXPECT_EQ(toString(SpeakerSampleGroup::person1), "person1");

    EXPECT_NE((SpeakerSampleAnchor{1.0, 2.0, SpeakerSampleGroup::person1}), (SpeakerSampleAnchor{1.0, 2.0, SpeakerSampleGroup::person2}));
    const SpeakerSeparationRequest request{"S1", {{1.0, 2.0, SpeakerSampleGroup::person1}}, {{"S1", "Ana"}}};
    auto renamed = request;
    renamed.draftMapping["S1"] = "Bea";
    EXPECT_NE(renamed, request);

    using Kind = SpeakerClusterSplitError::Kind;
    EXPECT_EQ(SpeakerClusterSplitError{Kind::missingAnchor}.userMessage(), "Choose at least one clear sample for each person.");
    EXPECT_EQ(SpeakerClusterSplitError{Kind::detailedDataUnavailable}.userMessage(),
              "Detailed voice data isn't available. Re-analyze speakers before separating this voice.");
    EXPECT_EQ(SpeakerClusterSplitError{Kind::conflictingAnchors}.userMessage(),
              "Those samples overlap the same voice fragment. Choose different samples.");
}

}  // namespace
