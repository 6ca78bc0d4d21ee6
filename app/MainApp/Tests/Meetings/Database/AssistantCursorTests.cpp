#include "Meetings/Database/AssistantCursorCodec.h"

#include <gtest/gtest.h>

namespace {

namespace codec = AssistantCursorCodec;

std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(AssistantCursorCodec, Base64FollowsTheRfcVectorsAndIsStrict)
{
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(codec::base64(bytes(plain)), encoded);
        EXPECT_EQ(codec::fromBase64(encoded), bytes(plain));
    }
    for (const char* bad : {"Zg=", "Zm9v!A==", "Z===", "Zm=v", "Zh==", "Zm9"}) {
        EXPECT_EQ(codec::fromBase64(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(codec::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(codec::digest("abc "), codec::digest("abc"));
}

TEST(AssistantCursorCodec, PayloadsRoundTripAsUnpaddedBase64UrlOfSortedJson)
{
    const AssistantTranscriptCursorPayload transcript {"weekly-sync", 3, 20, std::nullopt};
    const std::string cursor = codec::encode(transcript);
    EXPECT_EQ(cursor.find_first_of("+/="), std::string::npos);
    std::string standard = cursor;
    for (char& c : standard) {
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    standard.append((4 - standard.size() % 4) % 4, '=');
    const auto json = codec::fromBase64(standard).value();
    EXPECT_EQ(std::string(json.begin(), json.end()), R"({"offset":20,"slug":"weekly-sync","transcriptRevision":3})");
    EXPECT_EQ(codec::decodeTranscript(cursor), transcript);
    EXPECT_EQ(codec::decodeTranscript(standard), transcript) << "standard alphabet and padding decode the same";

    const AssistantSearchCursorPayload search {codec::digest("budget"), "personal", 1.7e9, std::nullopt, "protocol", 40};
    EXPECT_EQ(codec::decodeSearch(codec::encode(search)), search);
    EXPECT_EQ(codec::decodeTranscript(codec::encode(search)), std::nullopt) << "wrong payload type";

    // Length is checked before decoding: 512 characters are read, 513 are not.
    std::string json512(384, ' ');
    const std::string document = R"({"offset":0,"slug":"s","transcriptRevision":0})";
    json512.replace(0, document.size(), document);
    const std::string exactly512 = codec::base64(bytes(json512));
    ASSERT_EQ(exactly512.size(), 512u);
    EXPECT_TRUE(codec::decodeTranscript(exactly512));
    EXPECT_FALSE(codec::decodeTranscript(exactly512 + "A"));
    std::string broken = cursor;
    broken[3] = '*';
    EXPECT_FALSE(codec::decodeTranscript(broken));
    EXPECT_FALSE(codec::decodeTranscript(""));
}

TEST(AssistantCursorCodec, TranscriptCursorChecks)
{
    using Refusal = codec::TranscriptCursorRefusal;
    const auto cursor = [](std::string slug, std::int64_t revision, std::int64_t offset, std::optional<std::int64_t> end = {}) {
        return codec::encode(AssistantTranscriptCursorPayload {std::move(slug), revision, offset, end});
    };
    struct Case {
        const char* name;
        std::string cursor;
        std::optional<Refusal> refusal;
    };
    const Case cases[] = {
        {"valid", cursor("s", 2, 20), std::nullopt},
        {"empty page at the end", cursor("s", 2, 61), std::nullopt},
        {"beyond the end", cursor("s", 2, 62), Refusal::invalidCursor},
        {"another slug", cursor("S", 2, 20), Refusal::invalidCursor},
        {"negative offset", cursor("s", 2, -1), Refusal::invalidCursor},
        {"older revision", cursor("s", 1, 20), Refusal::staleSearchHit},
        {"stale beats a bad end", cursor("s", 1, 20, 3), Refusal::staleSearchHit},
        {"window end before offset", cursor("s", 2, 20, 19), Refusal::invalidCursor},
        {"garbage", "!!", Refusal::invalidCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = codec::checkTranscript(c.cursor, "s", 2, 61);
        EXPECT_EQ(checked ? std::nullopt : std::optional<Refusal>(checked.error()), c.refusal);
    }
}

TEST(AssistantCursorCodec, SearchCursorChecks)
{
    const WorkspaceID personal = WorkspaceID::personal();
    const double bound = 1'700'000'000.25;
    const auto cursor = [&](std::int64_t offset, std::optional<double> after = {}, std::string field = "title",
                            std::string query = "budget", std::string workspace = "personal") {
        return codec::encode(
            AssistantSearchCursorPayload {codec::digest(query), std::move(workspace), after, std::nullopt, field, offset});
    };
    const auto accepted = [&](const std::string& c, std::optional<double> after = {},
                              MeetingSearchField field = MeetingSearchField::title, std::string_view query = "budget") {
        return codec::checkSearch(c, query, personal, after, std::nullopt, field).has_value();
    };
    EXPECT_TRUE(accepted(cursor(1'000'000)));
    EXPECT_FALSE(accepted(cursor(1'000'001)));
    EXPECT_FALSE(accepted(cursor(-1)));
    EXPECT_FALSE(accepted(cursor(20), {}, MeetingSearchField::transcript)) << "another group's cursor";
    EXPECT_FALSE(accepted(cursor(20), {}, MeetingSearchField::title, "budget ")) << "not byte-identical";
    EXPECT_FALSE(accepted(cursor(20, {}, "title", "budget", "work")));
    EXPECT_FALSE(accepted(cursor(20), bound)) << "a bound added";
    EXPECT_FALSE(accepted(cursor(20, bound))) << "a bound dropped";
    EXPECT_TRUE(accepted(cursor(20, bound), bound + 0.0000005));
    EXPECT_FALSE(accepted(cursor(20, bound), bound + 0.001));
}

}  // namespace
