#pragma once

#include "Meetings/Database/Workspace.h"
#include "Support/JsonEncoding.h"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CancellationToken;

// The vocabulary of library search: which part of a meeting matched, the match expression
// made from typed text, the ranked results with their cleaned excerpts.

enum class MeetingSearchField { title, protocolDoc, transcript };
std::string_view toString(MeetingSearchField field);  // "title", "protocol", "transcript"
std::optional<MeetingSearchField> meetingSearchFieldFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, MeetingSearchField field);

// The words of typed text as an FTS5 expression: quoted tokens, all required, the last one
// a prefix.
struct MeetingSearchMatchExpression {
    std::vector<std::string> tokens;  // as typed: case and accents kept
    std::string sql;

    // None when the text holds no letter and no digit.
    static std::optional<MeetingSearchMatchExpression> from(std::string_view userText);
    friend bool operator==(const MeetingSearchMatchExpression&, const MeetingSearchMatchExpression&) = default;
};

// A half-open range of UTF-16 code units.
struct TextRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct MeetingSearchSnippet {
    MeetingSearchField field = MeetingSearchField::transcript;  // never title
    std::optional<std::int64_t> turnIndex;  // -1 for the legacy whole-transcript row
    std::optional<double> startSeconds;
    std::optional<std::string> speaker;
    std::string text;
    std::vector<TextRange> matchRanges;
    friend bool operator==(const MeetingSearchSnippet&, const MeetingSearchSnippet&) = default;
};

// Where opening a hit lands inside the meeting.
struct MeetingSearchTarget {
    enum class Kind { protocolDocument, transcript, titleOnly };
    Kind kind = Kind::titleOnly;
    std::optional<std::int64_t> turnID;  // transcript only

    static MeetingSearchTarget protocolDocument() { return {Kind::protocolDocument, std::nullopt}; }
    static MeetingSearchTarget transcript(std::optional<std::int64_t> turn) { return {Kind::transcript, turn}; }
    static MeetingSearchTarget titleOnly() { return {Kind::titleOnly, std::nullopt}; }
    friend bool operator==(const MeetingSearchTarget&, const MeetingSearchTarget&) = default;
};

struct MeetingSearchResult {
    std::string slug;
    std::string title;
    jsonenc::Timestamp startedAt {};
    std::optional<double> durationSeconds;
    std::optional<std::string> appName;
    std::int64_t totalMatches = 0;
    MeetingSearchField bestField = MeetingSearchField::transcript;
    std::vector<MeetingSearchSnippet> snippets;

    MeetingSearchTarget searchTarget() const;
    friend bool operator==(const MeetingSearchResult&, const MeetingSearchResult&) = default;
};

// What the search runs over.
struct ScopedQuery {
    MeetingSearchMatchExpression expression;
    std::set<MeetingSearchField> fields;  // empty or all three: every field
    WorkspaceID workspace;
    std::optional<jsonenc::Timestamp> startedAfter;  // both bounds exclusive
    std::optional<jsonenc::Timestamp> startedBefore;
};

struct MatchCount {
    std::int64_t matches = 0;
    MeetingSearchField strongestField = MeetingSearchField::transcript;
    friend bool operator==(const MatchCount&, const MatchCount&) = default;
};

struct SearchMeetingRecord {
    std::string id;
    std::string slug;
    std::string title;
    std::optional<std::string> appName;
    jsonenc::Timestamp startedAt {};
    std::optional<double> durationSeconds;
    friend bool operator==(const SearchMeetingRecord&, const SearchMeetingRecord&) = default;
};

// How the palette reaches the search; MeetingsDatabase is the real one. Throws nothing: a
// failure is an unexpected value.
class MeetingContentSearching {
public:
    virtual ~MeetingContentSearching() = default;
    struct Failure {
        bool interrupted = false;  // overtaken by a newer search
        std::string detail;
    };
    virtual std::expected<std::vector<MeetingSearchResult>, Failure> searchMeetings(
        std::string_view text, const WorkspaceID& workspace, const std::set<MeetingSearchField>& fields,
        std::int64_t meetingLimit, std::int64_t snippetsPerMeeting, const CancellationToken* cancellation) = 0;
};

// Excerpt cleaning. Inside the database matches are wrapped in U+FFF9 … U+FFFB; those marks
// never leave the search.
namespace MeetingSearch {

inline constexpr std::string_view matchStartMarker = "\xEF\xBF\xB9";  // U+FFF9
inline constexpr std::string_view matchEndMarker = "\xEF\xBF\xBB";  // U+FFFB

std::string collapsingWhitespace(std::string_view text);
std::string strippingMarkup(std::string_view text);
// Keeps at most `characters` characters before the first match, cut at a word.
std::string trimmingLeadingContext(std::string_view text, std::size_t characters);
std::pair<std::string, std::vector<TextRange>> parseMarkedSnippet(std::string_view text);
// The four steps in order.
std::pair<std::string, std::vector<TextRange>> cleanExcerpt(std::string_view excerpt);

// Recency and strongest-field weight blended with the best bm25 score (negative is better).
double rankScore(double bestBM25, MeetingSearchField strongest, jsonenc::Timestamp startedAt, jsonenc::Timestamp now);

}  // namespace MeetingSearch
