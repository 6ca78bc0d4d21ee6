#include "Naming/SpeakerNamingPayload.h"

#include "TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace {

using json = nlohmann::json;

const QUuid job = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));

SpeakerNamingData minimal()
{
    SpeakerNamingData data;
    data.jobID = job;
    data.meetingTitle = "Weekly";
    data.mapping = {{"S1", "S1"}};
    data.speakingTimes = {{"S1", 4.5}};
    data.embeddings = {{"S1", {0.1F, -2.5F}}};
    return data;
}

SpeakerNamingData full()
{
    auto data = minimal();
    data.mapping = {{"R_S1", "Ann"}, {"M_S1", "M_S1"}};
    data.speakingTimes = {{"R_S1", std::numeric_limits<double>::infinity()}, {"M_S1", 1.25}};
    data.embeddings = {{"R_S1", {std::nanf(""), 1.0F / 3.0F, std::numeric_limits<float>::denorm_min()}},
                       {"M_S1", {-std::numeric_limits<float>::infinity(), 0.1F}}};
    data.draftNames = std::map<std::string, std::string> {{"M_S1", "Bö"}};
    data.audioPath = "/data/rec ordings/mix 16k.wav";
    data.storedAudio = {{"mix16k", "/data/rec ordings/mix 16k.wav"}, {"app16k", "/data/r/a#b.wav"}};
    data.segments = {{0, 1.5, "R_S1"}, {1.5, 3, "M_S1"}};
    TimestampedSegment segment {0.25, 2.5, "Hello \"there\"", "R_S1", {{"Hello", 0.25, 0.5, 0.75F}}, 1.5};
    data.transcriptSegments = {segment};
    data.trackDiarization = SpeakerNamingData::TrackDiarization {{{0, 1.5, "S1"}}, {}};
    data.chunkEmbeddings = {{"R_S1", TranscriptSourceTrack::app, 0, 1.5, {0.5F, std::nanf("")}}};
    data.isDualSource = true;
    data.singleSourceTrack = TranscriptSourceTrack::mic;
    data.micDelay = 0.125;
    data.analysisState = SpeakerAnalysisState::failed("Can't identify speakers.");
    return data;
}

std::vector<std::uint32_t> bits(const std::vector<float>& values)
{
    std::vector<std::uint32_t> result;
    for (const float value : values) {
        result.push_back(std::bit_cast<std::uint32_t>(value));
    }
    return result;
}

// Compares everything but the revision, floats bit for bit (NaN included).
void expectSame(const SpeakerNamingData& read, const SpeakerNamingData& written)
{
    EXPECT_EQ(read.jobID, written.jobID);
    EXPECT_EQ(read.meetingTitle, written.meetingTitle);
    EXPECT_EQ(read.mapping, written.mapping);
    ASSERT_EQ(read.speakingTimes.size(), written.speakingTimes.size());
    for (const auto& [key, seconds] : written.speakingTimes) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read.speakingTimes.at(key)), std::bit_cast<std::uint64_t>(seconds)) << key;
    }
    ASSERT_EQ(read.embeddings.size(), written.embeddings.size());
    for (const auto& [key, values] : written.embeddings) {
        EXPECT_EQ(bits(read.embeddings.at(key)), bits(values)) << key;
    }
    EXPECT_EQ(read.draftNames, written.draftNames);
    EXPECT_EQ(read.audioPath, written.audioPath);
    EXPECT_EQ(read.storedAudio, written.storedAudio);
    EXPECT_EQ(read.segments, written.segments);
    EXPECT_EQ(read.transcriptSegments, written.transcriptSegments);
    EXPECT_EQ(read.trackDiarization, written.trackDiarization);
    ASSERT_EQ(read.chunkEmbeddings.size(), written.chunkEmbeddings.size());
    for (std::size_t i = 0; i < written.chunkEmbeddings.size(); ++i) {
        EXPECT_EQ(bits(read.chunkEmbeddings[i].embedding256), bits(written.chunkEmbeddings[i].embedding256));
        EXPECT_EQ(read.chunkEmbeddings[i].speaker, written.chunkEmbeddings[i].speaker);
    }
    EXPECT_EQ(read.isDualSource, written.isDualSource);
    EXPECT_EQ(read.singleSourceTrack, written.singleSourceTrack);
    EXPECT_EQ(read.micDelay, written.micDelay);
    EXPECT_EQ(read.analysisState, written.analysisState);
}

}  // namespace

TEST(NamingPayloadJson, WrittenFormAndRoundTrip)
{
    const auto data = full();
    const auto text = encodeNamingPayload(data);
    ASSERT_TRUE(text);
    const auto document = json::parse(*text);
    EXPECT_EQ(document.at("jobID"), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(document.at("audioPath"), "file:///data/rec%20ordings/mix%2016k.wav");
    EXPECT_EQ(document.at("storedAudio").at("app16k"), "file:///data/r/a%23b.wav");
    EXPECT_EQ(document.at("speakingTimes").at("R_S1"), "Infinity");
    EXPECT_EQ(document.at("embeddings").at("R_S1")[0], "NaN");
    EXPECT_EQ(document.at("embeddings").at("M_S1")[0], "-Infinity");
    EXPECT_EQ(document.at("chunkEmbeddings")[0].at("embedding256")[1], "NaN");
    EXPECT_EQ(document.at("analysisState"), json::parse(R"({"failed":{"message":"Can't identify speakers."}})"));
    EXPECT_FALSE(document.contains("revision"));

    const auto first = decodeNamingPayload(*text);
    const auto second = decodeNamingPayload(*text);
    ASSERT_TRUE(first) << first.error().description();
    ASSERT_TRUE(second);
    expectSame(*first, data);
    EXPECT_NE(first->revision, second->revision);
    EXPECT_FALSE(first->revision.isNull());
}

TEST(NamingPayloadJson, OptionalKeysAndMicDelay)
{
    auto data = minimal();
    data.micDelay = 0;
    const auto document = json::parse(*encodeNamingPayload(data));
    for (const char* absent : {"draftNames", "audioPath", "trackDiarization", "singleSourceTrack"}) {
        EXPECT_FALSE(document.contains(absent)) << absent;
    }
    EXPECT_EQ(document.at("micDelay"), 0);  // written even when 0
    EXPECT_EQ(document.at("storedAudio"), json::object());
    EXPECT_EQ(document.at("analysisState"), json::parse(R"({"idle":{}})"));

    for (const char* missingOrNull : {"missing", "null"}) {
        SCOPED_TRACE(missingOrNull);
        auto edited = document;
        if (std::string_view(missingOrNull) == "missing") {
            edited.erase("micDelay");
        } else {
            edited["micDelay"] = nullptr;
            edited["draftNames"] = nullptr;
        }
        const auto read = decodeNamingPayload(edited.dump());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->micDelay, 0);
        EXPECT_FALSE(read->draftNames);
    }
    // Lower-case UUIDs and unknown keys read too.
    auto edited = document;
    edited["jobID"] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    edited["somethingNewer"] = 1;
    const auto read = decodeNamingPayload(edited.dump());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->jobID, job);
}

TEST(NamingPayloadJson, WhatFailsToRead)
{
    const auto document = json::parse(*encodeNamingPayload(full()));
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        NamingPayloadError::Kind kind;
    };
    const std::vector<Case> cases {
        {"required key missing", [](json& d) { d.erase("storedAudio"); }, NamingPayloadError::Kind::missingKey},
        {"required key null", [](json& d) { d["segments"] = nullptr; }, NamingPayloadError::Kind::missingKey},
        {"segment without speaker", [](json& d) { d["segments"][0].erase("speaker"); }, NamingPayloadError::Kind::missingKey},
        {"track object without mic", [](json& d) { d["trackDiarization"].erase("mic"); }, NamingPayloadError::Kind::missingKey},
        {"string for a number", [](json& d) { d["speakingTimes"]["M_S1"] = "1.25"; }, NamingPayloadError::Kind::wrongType},
        {"unknown stage", [](json& d) { d["analysisState"] = {{"analyzing", {{"_0", "thinking"}}}}; },
         NamingPayloadError::Kind::wrongType},
        {"two case keys", [](json& d) { d["analysisState"] = {{"idle", json::object()}, {"failed", {{"message", "x"}}}}; },
         NamingPayloadError::Kind::invalidAnalysisState},
        {"no case key", [](json& d) { d["analysisState"] = {{"paused", json::object()}}; },
         NamingPayloadError::Kind::invalidAnalysisState},
        {"idle that is not an object", [](json& d) { d["analysisState"] = {{"idle", true}}; }, NamingPayloadError::Kind::wrongType},
        {"not a UUID", [](json& d) { d["jobID"] = "job-1"; }, NamingPayloadError::Kind::wrongType},
        {"not a file URL", [](json& d) { d["audioPath"] = "https://example.com/a.wav"; }, NamingPayloadError::Kind::wrongType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = document;
        c.edit(edited);
        const auto read = decodeNamingPayload(edited.dump());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.kind);
    }
    EXPECT_EQ((NamingPayloadError {NamingPayloadError::Kind::invalidAnalysisState, ""}).description(),
              "Invalid number of keys found, expected one.");

    struct StateCase {
        const char* text;
        SpeakerAnalysisState expected;
    };
    const StateCase states[] = {
        {R"({"analyzing":{"_0":"analyzingVoices"}})", SpeakerAnalysisState::analyzing(SpeakerAnalysisStage::analyzingVoices)},
        {R"({"succeeded":{"previousCount":3}})", SpeakerAnalysisState::succeeded(3)},
        {R"({"idle":{}})", SpeakerAnalysisState::idle()},
    };
    for (const auto& c : states) {
        SCOPED_TRACE(c.text);
        const auto read = decodeAnalysisState(json::parse(c.text));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.expected);
        EXPECT_EQ(encodeAnalysisState(*read), json::parse(c.text));
    }
}

TEST(NamingPayloadJson, PythonReadsAndWritesIt)
{
    TemporaryFolder folder;
    const auto data = full();
    const auto in = folder / "payload.json";
    const auto out = folder / "rewritten.json";
    std::ofstream(in) << *encodeNamingPayload(data);
    // Python's json module parses the text, checks the special numbers and writes it again with
    // its own spacing and number digits (and a new title in escaped Unicode).
    const std::string script = R"(
import json, sys
d = json.load(open(sys.argv[1]))
assert d["speakingTimes"]["R_S1"] == "Infinity"
assert d["embeddings"]["R_S1"][0] == "NaN"
assert d["micDelay"] == 0.125
assert d["analysisState"] == {"failed": {"message": "Can't identify speakers."}}
d["meetingTitle"] = "Wöchentlich"
json.dump(d, open(sys.argv[2], "w"), indent=2)
)";
    const auto scriptPath = folder / "rewrite.py";
    std::ofstream(scriptPath) << script;
    const std::string command = "/usr/bin/python3 '" + scriptPath.string() + "' '" + in.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream rewritten(out);
    const std::string text((std::istreambuf_iterator<char>(rewritten)), std::istreambuf_iterator<char>());
    const auto read = decodeNamingPayload(text);
    ASSERT_TRUE(read) << read.error().description();
    auto expected = data;
    expected.meetingTitle = "Wöchentlich";
    expectSame(*read, expected);
}

TEST(NamingPayload, PlaybackSources)
{
    struct Case {
        const char* name;
        std::string key;
        std::map<std::string, std::filesystem::path> stored;
        bool dual;
        std::optional<TranscriptSourceTrack> track;
        bool withAudioPath;
        std::optional<PlaybackSource> expected;
    };
    const std::vector<Case> cases {
        {"R_ with only app", "R_1", {{"app", "/a"}}, true, {}, true, PlaybackSource {"/a", 0}},
        {"M_ prefers mic16k, minus the delay", "M_1", {{"mic16k", "/m16"}, {"mic", "/m"}}, true, {}, true, PlaybackSource {"/m16", -0.25}},
        {"M_ without a mic file, even with audioPath", "M_1", {{"app", "/a"}}, true, {}, true, std::nullopt},
        {"unprefixed key of a two-track job", "S1", {{"app", "/a"}}, true, {}, true, std::nullopt},
        {"single track", "S1", {{"app", "/a"}}, false, TranscriptSourceTrack::single, true, PlaybackSource {"/mix", 0}},
        {"mic track without mic file falls back", "S1", {}, false, TranscriptSourceTrack::mic, true, PlaybackSource {"/mix", 0}},
        {"app track with app16k", "S1", {{"app16k", "/a16"}}, false, TranscriptSourceTrack::app, true, PlaybackSource {"/a16", 0}},
        {"nothing without audioPath", "S1", {}, false, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerNamingData data;
        data.storedAudio = c.stored;
        data.isDualSource = c.dual;
        data.singleSourceTrack = c.track;
        data.micDelay = 0.25;
        if (c.withAudioPath) {
            data.audioPath = "/mix";
        }
        EXPECT_EQ(playbackSource(data, c.key), c.expected);
    }
    SpeakerNamingData counted;
    counted.mapping = {{"S1", "S1"}, {"S2", "Host"}, {"S3", "S3"}};
    counted.speakingTimes = {{"S4", 1}};
    EXPECT_EQ(unnamedSpeakerCount(counted), 2);
}
