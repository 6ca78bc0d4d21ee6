#include "ASR/TranscriberStatus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Kind = TranscriberStatusError::Kind;

TEST(TranscriberState, RawValuesAndSymbols)
{
    struct Case {
        TranscriberState state;
        const char* raw;
        const char* symbol;
    };
    const Case cases[] = {
        {TranscriberState::idle, "idle", "waveform.circle"},
        {TranscriberState::watching, "watching", "eye.fill"},
        {TranscriberState::recording, "recording", "record.circle.fill"},
        {TranscriberState::transcribing, "transcribing", "waveform"},
        {TranscriberState::generatingProtocol, "generating_protocol", "waveform"},
        {TranscriberState::waitingForSpeakerCount, "waiting_for_speaker_count", "person.2.wave.2"},
        {TranscriberState::waitingForSpeakerNames, "waiting_for_speaker_names", "person.2.fill"},
        {TranscriberState::recordingDone, "recording_done", "waveform"},
        {TranscriberState::protocolReady, "protocol_ready", "checkmark.circle.fill"},
        {TranscriberState::error, "error", "exclamationmark.triangle.fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.state), c.raw);
        EXPECT_EQ(transcriberState(c.raw), c.state);
        EXPECT_EQ(icon(c.state), c.symbol);
    }
    // The case name is not the raw value.
    EXPECT_EQ(transcriberState("protocolReady"), std::nullopt);
    EXPECT_EQ(transcriberState(""), std::nullopt);
}

TEST(TranscriberStatus, MinimalRecordWritesOnlyTheFourRequiredKeys)
{
    TranscriberStatus status;
    status.timestamp = "2026-03-01T09:30:00Z";
    status.state = TranscriberState::watching;
    status.detail = "  ";
    const auto json = status.toJSON();
    EXPECT_EQ(json, R"({"version":1,"timestamp":"2026-03-01T09:30:00Z","state":"watching","detail":"  "})");
    EXPECT_EQ(TranscriberStatus::fromJSON(json), status);
}

TEST(TranscriberStatus, FullRecordKeepsKeyOrderAndRoundTrips)
{
    TranscriberStatus status;
    status.timestamp = "2026-03-01T09:30:00Z";
    status.state = TranscriberState::generatingProtocol;
    status.detail = "Summarising";
    // Beyond 32 bits, so a narrower pid would not come back unchanged.
    status.meeting = TranscriberStatus::MeetingInfo {"Chat", "Weekly \"sync\"", 5'000'000'000};
    status.protocolPath = "/data/p.md";
    status.error = "late";
    status.audioPath = "/data/a.wav";
    status.pid = 4'294'967'296;
    const auto json = status.toJSON();
    const auto object = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> {"version", "timestamp", "state", "detail", "meeting", "error", "pid",
                                               "protocol_path", "audio_path"}));
    EXPECT_EQ(object["state"], "generating_protocol");
    EXPECT_EQ(TranscriberStatus::fromJSON(json), status);
}

TEST(TranscriberStatus, DecodingRules)
{
    const std::string head = R"({"version":1,"timestamp":"t","state":"protocol_ready","detail":"")";
    struct Case {
        const char* name;
        std::string json;
        std::optional<Kind> failure;  // none: decodes
    };
    const Case cases[] = {
        {"nulls are absent", head + R"(,"meeting":null,"error":null,"pid":null})", std::nullopt},
        {"meeting without pid", head + R"(,"meeting":{"app":"A","title":"T"}})", Kind::missingKey},
        {"meeting pid as text", head + R"(,"meeting":{"app":"A","title":"T","pid":"1"}})", Kind::wrongType},
        {"camel-case state", R"({"version":1,"timestamp":"t","state":"protocolReady","detail":""})", Kind::unknownState},
        {"no detail", R"({"version":1,"timestamp":"t","state":"idle"})", Kind::missingKey},
        {"version as text", R"({"version":"1","timestamp":"t","state":"idle","detail":""})", Kind::wrongType},
        {"error as number", head + R"(,"error":3})", Kind::wrongType},
        {"not an object", "[1]", Kind::notJSON},
        {"not JSON", "{", Kind::notJSON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = TranscriberStatus::fromJSON(c.json);
        if (c.failure) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().kind, *c.failure);
            EXPECT_FALSE(decoded.error().userMessage().empty());
        } else {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->state, TranscriberState::protocolReady);
            EXPECT_EQ(decoded->meeting, std::nullopt);
            EXPECT_EQ(decoded->error, std::nullopt);
            EXPECT_EQ(decoded->pid, std::nullopt);
        }
    }
}

}  // namespace
