#pragma once

#include "Meetings/Database/MeetingSearch.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Continues a transcript read.
struct AssistantTranscriptCursorPayload {
    std::string slug;
    std::int64_t transcriptRevision = 0;
    std::int64_t offset = 0;  // turn index where the next page starts
    std::optional<std::int64_t> endOffset;  // exclusive end of an anchor window
    friend bool operator==(const AssistantTranscriptCursorPayload&, const AssistantTranscriptCursorPayload&) = default;
};

// Continues one result group of an assistant search.
struct AssistantSearchCursorPayload {
    std::string queryDigest;
    std::string workspace;
    std::optional<double> startedAfter;  // seconds since 1970
    std::optional<double> startedBefore;
    std::string field;  // "title", "protocol" or "transcript"
    std::int64_t offset = 0;
    friend bool operator==(const AssistantSearchCursorPayload&, const AssistantSearchCursorPayload&) = default;
};

// Cursors are unpadded base64url of compact JSON with sorted keys; neither signed nor
// encrypted: a cursor is accepted only when it agrees with the request it comes back with.
namespace AssistantCursorCodec {

inline constexpr std::size_t maximumLength = 512;
inline constexpr std::int64_t maximumSearchOffset = 1'000'000;

std::string encode(const AssistantTranscriptCursorPayload& payload);
std::string encode(const AssistantSearchCursorPayload& payload);
// None for every kind of failure.
std::optional<AssistantTranscriptCursorPayload> decodeTranscript(std::string_view cursor);
std::optional<AssistantSearchCursorPayload> decodeSearch(std::string_view cursor);
// SHA-256 of the query's bytes as given, 64 lower-case hex digits.
std::string digest(std::string_view query);

// Standard base64 (RFC 4648 section 4) with padding, and its strict inverse.
std::string base64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text);

// Optional dates as seconds since 1970: both absent, or within a microsecond.
bool sameInstant(std::optional<double> payload, std::optional<double> request);

enum class TranscriptCursorRefusal { invalidCursor, staleSearchHit };

// The checks, in order, that a returned transcript cursor must pass.
std::expected<AssistantTranscriptCursorPayload, TranscriptCursorRefusal> checkTranscript(
    std::string_view cursor, std::string_view slug, std::int64_t currentRevision, std::int64_t turnCount);
// The same for one group's search cursor; every refusal is an invalid cursor.
std::optional<AssistantSearchCursorPayload> checkSearch(std::string_view cursor, std::string_view query,
                                                        const WorkspaceID& workspace, std::optional<double> startedAfter,
                                                        std::optional<double> startedBefore, MeetingSearchField field);

}  // namespace AssistantCursorCodec
