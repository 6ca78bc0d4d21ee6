// The assistant query layer's meeting reads: the workspace list, filtered meeting pages,
// transcript pages with their anchors and cursors, and the grouped search.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/AssistantCursorCodec.h"
#include "Meetings/Database/MeetingSummaryMarkdown.h"
#include "Meetings/Database/RowCoding.h"
#include "Meetings/Database/TextTrimming.h"
#include "Support/Text/GraphemeText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using PageRefusal = AssistantMeetingPageError::Kind;

DatabaseError malformed(std::string what)
{
    return DatabaseError {DatabaseError::Kind::decode, 0, std::move(what)};
}

// A required column missing or NULL is a damaged row; optional ones read as absent.
std::expected<AssistantMeetingRecord, DatabaseError> meetingRecord(const Row& row, bool withRevision)
{
    rowcoding::ColumnReader r(row);
    AssistantMeetingRecord record {r.text("slug"),         r.text("title"),   r.optionalText("app_name"),
                                   r.date("started_at"),   r.optionalReal("duration_seconds"),
                                   r.optionalText("protocol_md"),
                                   r.optionalInt64("protocol_stale").value_or(0) != 0, 0};
    if (withRevision) {
        record.transcriptRevision = r.optionalInt64("transcript_revision").value_or(0);
    }
    if (r.error()) {
        return std::unexpected(malformed("meeting"));
    }
    return record;
}

std::expected<std::int64_t, DatabaseError> countOf(Connection& connection, const std::string& sql,
                                                   const std::vector<SqlValue>& values)
{
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement->bind(int(i + 1), values[i]);
    }
    const auto more = statement->step();
    if (!more) {
        return std::unexpected(more.error());
    }
    if (!*more) {
        return 0;
    }
    const SqlValue value = statement->row().valueAt(0);
    const auto* number = std::get_if<std::int64_t>(&value);
    return number ? *number : 0;
}

}  // namespace

std::expected<std::vector<AssistantWorkspaceRecord>, MeetingsDatabaseError> MeetingsDatabase::assistantWorkspaces()
{
    using Result = std::expected<std::vector<AssistantWorkspaceRecord>, MeetingsDatabaseError>;
    return m_dbQueue->read([&](Connection& connection) -> Result {
        std::vector<AssistantWorkspaceRecord> records;
        const auto read = connection.query(
            "SELECT workspace.id, workspace.name, COUNT(meeting.id) AS meeting_count\n"
            "FROM workspace LEFT JOIN meeting ON meeting.workspace_id = workspace.id\n"
            "GROUP BY workspace.id, workspace.name, workspace.sort_order\n"
            "ORDER BY workspace.sort_order, workspace.id",
            {}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                rowcoding::ColumnReader r(row);
                AssistantWorkspaceRecord record {WorkspaceID {r.text("id")}, r.text("name"),
                                                 r.optionalInt64("meeting_count").value_or(0)};
                if (r.error()) {
                    return std::unexpected(malformed("workspace"));
                }
                records.push_back(std::move(record));
                return {};
            });
        if (!read) {
            return std::unexpected(read.error());
        }
        return records;
    });
}

std::pair<std::string, std::vector<SqlValue>> MeetingsDatabase::assistantMeetingFilterQuery(
    const WorkspaceID& workspace, const AssistantMeetingFilters& filters)
{
    std::string condition = "workspace_id = ?";
    std::vector<SqlValue> values {workspace.rawValue};
    if (filters.startedAfter) {
        condition += " AND started_at > ?";
        values.push_back(rowcoding::date(*filters.startedAfter));
    }
    if (filters.startedBefore) {
        condition += " AND started_at < ?";
        values.push_back(rowcoding::date(*filters.startedBefore));
    }
    if (filters.appName) {
        condition += " AND app_name = ? COLLATE NOCASE";
        values.emplace_back(*filters.appName);
    }
    if (filters.summaryStatus) {
        switch (*filters.summaryStatus) {
        case AssistantSummaryStatus::withoutSummary:
            condition += " AND tallyhollow_has_summary(protocol_md) = 0";
            break;
        case AssistantSummaryStatus::current:
            condition += " AND tallyhollow_has_summary(protocol_md) = 1 AND protocol_stale = 0";
            break;
        case AssistantSummaryStatus::stale:
            condition += " AND tallyhollow_has_summary(protocol_md) = 1 AND protocol_stale = 1";
            break;
        }
    }
    return {std::move(condition), std::move(values)};
}

std::expected<AssistantMeetingPage, AssistantMeetingPageFailure> MeetingsDatabase::assistantMeetingPage(
    const WorkspaceID& workspace, std::int64_t page, std::int64_t pageSize, const AssistantMeetingFilters& filters)
{
    using Result = std::expected<AssistantMeetingPage, AssistantMeetingPageFailure>;
    if (page < 1 || pageSize < 1 || pageSize > AssistantLimits::maximumPageSize) {
        return std::unexpected(AssistantMeetingPageError {PageRefusal::invalidPagination});
    }
    if ((filters.startedAfter && filters.startedBefore && *filters.startedAfter >= *filters.startedBefore)
        || (filters.appName && texttrim::trimWhitespaceAndNewlines(*filters.appName).empty())) {
        return std::unexpected(AssistantMeetingPageError {PageRefusal::invalidFilters});
    }
    return m_dbQueue->read([&](Connection& connection) -> Result {
        const auto fail = [](const DatabaseError& error) { return std::unexpected(AssistantMeetingPageFailure(MeetingsDatabaseError(error))); };
        std::optional<std::string> name;
        bool found = false;
        const auto read = connection.query("SELECT id, name FROM workspace WHERE id = ?", {workspace.rawValue},
                                           [&](const Row& row) -> std::expected<void, DatabaseError> {
                                               found = true;
                                               auto value = row.optionalText("name");
                                               if (!value) {
                                                   return std::unexpected(value.error());
                                               }
                                               name = std::move(*value);
                                               return {};
                                           });
        if (!read) {
            return fail(read.error());
        }
        if (!found) {
            return std::unexpected(AssistantMeetingPageError {PageRefusal::unknownWorkspace});
        }
        if (!name) {
            return fail(malformed("workspace.name"));
        }
        auto [condition, values] = assistantMeetingFilterQuery(workspace, filters);
        const auto total = countOf(connection, "SELECT COUNT(*) FROM meeting WHERE " + condition, values);
        if (!total) {
            return fail(total.error());
        }
        const std::int64_t pages = *total == 0 ? 1 : (*total - 1) / pageSize + 1;
        if (page > pages) {
            return std::unexpected(AssistantMeetingPageError {PageRefusal::pageOutOfRange, page, pages});
        }
        auto statement = connection.prepare(
            "SELECT slug, title, app_name, started_at, duration_seconds, protocol_md, protocol_stale FROM meeting WHERE "
            + condition + "\nORDER BY started_at DESC, slug DESC\nLIMIT ? OFFSET ?");
        if (!statement) {
            return fail(statement.error());
        }
        values.emplace_back(pageSize);
        values.emplace_back((page - 1) * pageSize);
        for (std::size_t i = 0; i < values.size(); ++i) {
            statement->bind(int(i + 1), values[i]);
        }
        AssistantMeetingPage result {{workspace, *name, *total}, page, pageSize, *total, {}};
        for (;;) {
            const auto more = statement->step();
            if (!more) {
                return fail(more.error());
            }
            if (!*more) {
                break;
            }
            const Row row = statement->row();
            auto record = meetingRecord(row, false);
            if (!record) {
                return fail(record.error());
            }
            result.meetings.push_back(std::move(*record));
        }
        return result;
    });
}

std::expected<AssistantTranscriptPage, AssistantTranscriptFailure> MeetingsDatabase::assistantMeetingTranscript(
    std::string_view slug, const std::optional<AssistantTranscriptAnchor>& anchor, std::int64_t before,
    std::int64_t after, const std::optional<std::string>& cursor, std::int64_t limit)
{
    using Result = std::expected<AssistantTranscriptPage, AssistantTranscriptFailure>;
    using Error = AssistantTranscriptError;
    if (before < 0 || before > 20 || after < 0 || after > 50 || limit < 1 || limit > 100 || (anchor && cursor)) {
        return std::unexpected(Error::invalidAnchor);
    }
    return m_dbQueue->read([&](Connection& connection) -> Result {
        const auto fail = [](const DatabaseError& error) { return std::unexpected(AssistantTranscriptFailure(MeetingsDatabaseError(error))); };
        std::optional<AssistantMeetingRecord> meeting;
        std::string meetingID;
        const auto read = connection.query(
            "SELECT slug, title, app_name, started_at, duration_seconds,\n"
            "       protocol_md, protocol_stale, transcript_revision, id\nFROM meeting WHERE slug = ?",
            {std::string(slug)}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                auto record = meetingRecord(row, true);
                auto id = row.text("id");
                if (!record || !id) {
                    return std::unexpected(malformed("meeting"));
                }
                meeting = std::move(*record);
                meetingID = std::move(*id);
                return {};
            });
        if (!read) {
            return fail(read.error());
        }
        if (!meeting) {
            return std::unexpected(Error::unknownMeeting);
        }
        const std::int64_t revision = meeting->transcriptRevision;
        const auto turns = countOf(connection, "SELECT COUNT(*) FROM transcript_turn WHERE meeting_id = ?", {meetingID});
        if (!turns) {
            return fail(turns.error());
        }
        if (*turns < 1) {
            return std::unexpected(Error::transcriptUnavailable);
        }
        std::int64_t start = 0;
        std::optional<std::int64_t> windowEnd;
        std::int64_t pageSize = limit;
        if (cursor) {
            const auto payload = AssistantCursorCodec::checkTranscript(*cursor, slug, revision, *turns);
            if (!payload) {
                return std::unexpected(payload.error() == AssistantCursorCodec::TranscriptCursorRefusal::staleSearchHit
                                           ? Error::staleSearchHit
                                           : Error::invalidCursor);
            }
            start = payload->offset;
            if (payload->endOffset) {
                windowEnd = std::min(*payload->endOffset, *turns);
                pageSize = std::min(std::max<std::int64_t>(*windowEnd - start, 0), limit);
            }
        } else if (anchor) {
            if (anchor->turnIndex < 0 || !std::isfinite(anchor->startSeconds) || anchor->startSeconds < 0) {
                return std::unexpected(Error::invalidAnchor);
            }
            if (anchor->transcriptRevision != revision) {
                return std::unexpected(Error::staleSearchHit);
            }
            const auto stored = connection.scalar("SELECT start_seconds FROM transcript_turn WHERE meeting_id = ? AND idx = ?",
                                                  {meetingID, anchor->turnIndex});
            if (!stored) {
                return fail(stored.error());
            }
            std::optional<double> storedStart;
            if (*stored) {
                if (const auto* real = std::get_if<double>(&**stored)) {
                    storedStart = *real;
                } else if (const auto* integer = std::get_if<std::int64_t>(&**stored)) {
                    storedStart = double(*integer);
                }
            }
            if (!storedStart || !(std::abs(*storedStart - anchor->startSeconds) < 0.01)) {
                return std::unexpected(Error::staleSearchHit);
            }
            start = std::max<std::int64_t>(anchor->turnIndex - before, 0);
            windowEnd = std::min(anchor->turnIndex + after + 1, *turns);
            pageSize = std::min(std::max<std::int64_t>(*windowEnd - start, 0), limit);
        }
        std::vector<SqlValue> values {meetingID, start};
        std::string sql = "SELECT idx, start_seconds, speaker, text\nFROM transcript_turn WHERE meeting_id = ?";
        if (windowEnd) {
            sql += " AND idx >= ? AND idx < ?";
            values.emplace_back(*windowEnd);
        } else {
            sql += " AND idx >= ?";
        }
        sql += " ORDER BY idx LIMIT ?";
        values.emplace_back(pageSize + 1);  // one more only tells whether more follow
        auto statement = connection.prepare(sql);
        if (!statement) {
            return fail(statement.error());
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            statement->bind(int(i + 1), values[i]);
        }
        AssistantTranscriptPage page {*meeting, revision, 0, false, std::nullopt, {}};
        std::int64_t rows = 0;
        for (;;) {
            const auto more = statement->step();
            if (!more) {
                return fail(more.error());
            }
            if (!*more) {
                break;
            }
            if (++rows > pageSize) {
                continue;
            }
            const Row row = statement->row();
            rowcoding::ColumnReader r(row);
            const double startSeconds = r.optionalReal("start_seconds").value_or(0);
            AssistantTranscriptTurn turn {r.int64("idx"), std::isfinite(startSeconds) && startSeconds > 0 ? startSeconds : 0,
                                          r.optionalText("speaker"), r.optionalText("text").value_or(std::string())};
            if (r.error()) {
                return fail(*r.error());
            }
            if (turn.speaker && turn.speaker->empty()) {
                turn.speaker.reset();
            }
            page.turns.push_back(std::move(turn));
        }
        page.returned = std::int64_t(page.turns.size());
        page.hasMore = rows > pageSize;
        if (page.hasMore) {
            page.nextCursor = AssistantCursorCodec::encode(
                AssistantTranscriptCursorPayload {std::string(slug), revision, start + page.returned, windowEnd});
        }
        return page;
    });
}

// --- Assistant search ------------------------------------------------------------------------

namespace {

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Simple case folding, one code point for one, so positions in the folded text are those of
// the original: diacritics stay significant.
icu::UnicodeString folded(const icu::UnicodeString& text)
{
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        out.append(u_foldCase(text.char32At(i), U_FOLD_CASE_DEFAULT));
    }
    return out.length() == text.length() ? out : text;
}

// Every non-overlapping case-insensitive occurrence of the token, as UTF-16 (start, length).
std::vector<std::pair<std::int32_t, std::int32_t>> occurrencesOf(const icu::UnicodeString& foldedBody,
                                                                 std::string_view token)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> found;
    const icu::UnicodeString needle = folded(unicode(token));
    if (needle.isEmpty()) {
        return found;
    }
    for (std::int32_t at = foldedBody.indexOf(needle, 0); at >= 0; at = foldedBody.indexOf(needle, at + needle.length())) {
        found.emplace_back(at, needle.length());
    }
    return found;
}

std::optional<double> unixSeconds(const std::optional<jsonenc::Timestamp>& time)
{
    if (!time) {
        return std::nullopt;
    }
    return double(jsonenc::unixMilliseconds(*time)) / 1000.0;
}

struct SearchScope {
    std::string_view query;
    const WorkspaceID& workspace;
    std::optional<jsonenc::Timestamp> startedAfter;
    std::optional<jsonenc::Timestamp> startedBefore;
    std::int64_t limit;
    jsonenc::Timestamp now;
};

struct RankedPage {
    std::int64_t offset = 0;
    std::int64_t rankedCount = 0;
    std::vector<MeetingSearchResult> page;
    std::map<std::string, AssistantMeetingRecord> records;
};

using GroupFailure = std::variant<AssistantMeetingPageError, DatabaseError>;

std::expected<std::map<std::string, AssistantMeetingRecord>, DatabaseError> assistantSearchRecords(
    Connection& connection, const std::vector<MeetingSearchResult>& selected)
{
    std::map<std::string, AssistantMeetingRecord> records;
    if (selected.empty()) {
        return records;
    }
    std::string sql = "SELECT slug, title, app_name, started_at, duration_seconds,\n"
                      "       protocol_md, protocol_stale, transcript_revision\nFROM meeting WHERE slug IN (";
    std::vector<SqlValue> values;
    for (const auto& result : selected) {
        sql += values.empty() ? "?" : ",?";
        values.emplace_back(result.slug);
    }
    sql += ")";
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement->bind(int(i + 1), values[i]);
    }
    for (;;) {
        const auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            break;
        }
        auto record = meetingRecord(statement->row(), true);
        if (!record) {
            return std::unexpected(record.error());
        }
        std::string slug = record->slug;
        records.insert_or_assign(std::move(slug), std::move(*record));
    }
    return records;
}

// One group's ranked page and the records of its meetings; a bad cursor is an invalid cursor.
std::expected<RankedPage, GroupFailure> rankedPage(Connection& connection, const SearchScope& scope,
                                                   MeetingSearchField field, const std::optional<std::string>& cursor)
{
    RankedPage result;
    if (cursor) {
        const auto payload = AssistantCursorCodec::checkSearch(*cursor, scope.query, scope.workspace,
                                                               unixSeconds(scope.startedAfter),
                                                               unixSeconds(scope.startedBefore), field);
        if (!payload) {
            return std::unexpected(AssistantMeetingPageError {AssistantMeetingPageError::Kind::invalidCursor});
        }
        result.offset = payload->offset;
    }
    std::vector<MeetingSearchResult> ranked;
    if (auto expression = MeetingSearchMatchExpression::from(scope.query)) {
        const ScopedQuery query {std::move(*expression), {field}, scope.workspace, scope.startedAfter, scope.startedBefore};
        const std::int64_t snippetCount = field == MeetingSearchField::title ? 0 : field == MeetingSearchField::protocolDoc ? 2 : 3;
        auto results = MeetingsDatabase::searchMeetings(connection, query, result.offset + scope.limit + 1, snippetCount, scope.now);
        if (!results) {
            return std::unexpected(results.error());
        }
        ranked = std::move(*results);
    }
    result.rankedCount = std::int64_t(ranked.size());
    const auto first = std::min<std::size_t>(std::size_t(result.offset), ranked.size());
    const auto last = std::min<std::size_t>(first + std::size_t(scope.limit), ranked.size());
    result.page.assign(std::make_move_iterator(ranked.begin() + std::ptrdiff_t(first)),
                       std::make_move_iterator(ranked.begin() + std::ptrdiff_t(last)));
    auto records = assistantSearchRecords(connection, result.page);
    if (!records) {
        return std::unexpected(records.error());
    }
    result.records = std::move(*records);
    return result;
}

template <class Match>
void finishGroup(AssistantSearchGroup<Match>& group, const RankedPage& ranked, std::string_view query,
                 const SearchScope& scope, MeetingSearchField field)
{
    group.returned = std::int64_t(group.matches.size());
    const std::int64_t next = ranked.offset + std::int64_t(ranked.page.size());
    group.hasMore = next < ranked.rankedCount;
    if (group.hasMore) {
        group.nextCursor = AssistantCursorCodec::encode(AssistantSearchCursorPayload {
            AssistantCursorCodec::digest(query), scope.workspace.rawValue, unixSeconds(scope.startedAfter),
            unixSeconds(scope.startedBefore), std::string(toString(field)), next});
    }
}

// Hits of every token in the summary body, counted without overlap.
std::int64_t summaryHits(const std::optional<std::string>& markdown, std::string_view query)
{
    if (!markdown) {
        return 0;
    }
    const auto body = MeetingSummaryMarkdown::split(*markdown).body;
    const auto expression = MeetingSearchMatchExpression::from(query);
    if (!body || !expression) {
        return 0;
    }
    const icu::UnicodeString foldedBody = folded(unicode(*body));
    std::int64_t hits = 0;
    for (const auto& token : expression->tokens) {
        hits += std::int64_t(occurrencesOf(foldedBody, token).size());
    }
    return hits;
}

std::expected<AssistantSearchTextGroup, GroupFailure> readAssistantTextGroup(Connection& connection,
                                                                             const SearchScope& scope,
                                                                             MeetingSearchField field,
                                                                             const std::optional<std::string>& cursor)
{
    auto ranked = rankedPage(connection, scope, field, cursor);
    if (!ranked) {
        return std::unexpected(ranked.error());
    }
    AssistantSearchTextGroup group;
    for (const auto& result : ranked->page) {
        const auto record = ranked->records.find(result.slug);
        if (record == ranked->records.end()) {
            continue;
        }
        AssistantSearchTextMatch match {record->second, {}, false};
        if (field == MeetingSearchField::title) {
            if (!record->second.title.empty()) {
                match.occurrences.push_back(graphemetext::prefix(record->second.title, 500));
            }
        } else {
            std::vector<std::string> fallback;
            for (const auto& snippet : result.snippets) {
                fallback.push_back(snippet.text);
            }
            match.occurrences = MeetingsDatabase::summaryOccurrences(record->second.protocolMD, scope.query, fallback);
            match.occurrencesTruncated = std::int64_t(match.occurrences.size()) < summaryHits(record->second.protocolMD, scope.query);
        }
        if (!match.occurrences.empty()) {
            group.matches.push_back(std::move(match));
        }
    }
    finishGroup(group, *ranked, scope.query, scope, field);
    return group;
}

std::expected<AssistantSearchTranscriptGroup, GroupFailure> readAssistantTranscriptGroup(
    Connection& connection, const SearchScope& scope, const std::optional<std::string>& cursor)
{
    auto ranked = rankedPage(connection, scope, MeetingSearchField::transcript, cursor);
    if (!ranked) {
        return std::unexpected(ranked.error());
    }
    AssistantSearchTranscriptGroup group;
    for (const auto& result : ranked->page) {
        const auto record = ranked->records.find(result.slug);
        if (record == ranked->records.end()) {
            continue;
        }
        AssistantSearchTranscriptMatch match {record->second, {}, false};
        for (const auto& snippet : result.snippets) {
            // The whole-transcript row of a meeting without turns has no turn to read around.
            if (snippet.field != MeetingSearchField::transcript || !snippet.turnIndex || *snippet.turnIndex < 0
                || !snippet.startSeconds || !std::isfinite(*snippet.startSeconds) || *snippet.startSeconds < 0) {
                continue;
            }
            match.occurrences.push_back({graphemetext::prefix(snippet.text, 1000), snippet.speaker,
                                         {*snippet.turnIndex, *snippet.startSeconds, record->second.transcriptRevision}});
            if (match.occurrences.size() == 3) {
                break;
            }
        }
        if (match.occurrences.empty()) {
            continue;
        }
        match.occurrencesTruncated = std::int64_t(match.occurrences.size()) < result.totalMatches;
        group.matches.push_back(std::move(match));
    }
    finishGroup(group, *ranked, scope.query, scope, MeetingSearchField::transcript);
    return group;
}

}  // namespace

std::vector<std::string> MeetingsDatabase::summaryOccurrences(const std::optional<std::string>& markdown,
                                                              std::string_view query,
                                                              const std::vector<std::string>& fallback)
{
    std::vector<std::string> excerpts;
    const auto body = markdown ? MeetingSummaryMarkdown::split(*markdown).body : std::nullopt;
    const auto expression = MeetingSearchMatchExpression::from(query);
    if (body && expression) {
        const icu::UnicodeString text = unicode(*body);
        const icu::UnicodeString foldedBody = folded(text);
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
        for (const auto& token : expression->tokens) {
            const auto found = occurrencesOf(foldedBody, token);
            ranges.insert(ranges.end(), found.begin(), found.end());
        }
        std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [start, length] : ranges) {
            const std::int32_t from = std::max(start - 120, 0);
            const std::int32_t to = std::min(start + length + 180, text.length());
            std::string cut = utf8(text.tempSubStringBetween(from, to));
            if (from > 0) {
                cut = "\u2026" + cut;
            }
            if (to < text.length()) {
                cut += "\u2026";
            }
            std::string excerpt = MeetingSearch::trimmingLeadingContext(
                MeetingSearch::strippingMarkup(MeetingSearch::collapsingWhitespace(cut)), 26);
            if (excerpt.empty()) {
                continue;
            }
            excerpt = graphemetext::prefix(excerpt, 1000);
            if (std::find(excerpts.begin(), excerpts.end(), excerpt) != excerpts.end()) {
                continue;
            }
            excerpts.push_back(std::move(excerpt));
            if (excerpts.size() == 2) {
                break;
            }
        }
        if (!excerpts.empty()) {
            return excerpts;
        }
    }
    for (std::size_t i = 0; i < fallback.size() && i < 2; ++i) {
        excerpts.push_back(graphemetext::prefix(fallback[i], 1000));
    }
    return excerpts;
}

std::expected<AssistantGlobalSearchPage, AssistantMeetingPageFailure> MeetingsDatabase::assistantSearch(
    std::string_view query, const WorkspaceID& workspace, std::optional<jsonenc::Timestamp> startedAfter,
    std::optional<jsonenc::Timestamp> startedBefore, std::int64_t limit, const AssistantSearchCursors& cursors,
    jsonenc::Timestamp now)
{
    using Result = std::expected<AssistantGlobalSearchPage, AssistantMeetingPageFailure>;
    if (limit < 1 || limit > 20) {
        return std::unexpected(AssistantMeetingPageError {PageRefusal::invalidPagination});
    }
    if (startedAfter && startedBefore && *startedAfter >= *startedBefore) {
        return std::unexpected(AssistantMeetingPageError {PageRefusal::invalidFilters});
    }
    const SearchScope scope {query, workspace, startedAfter, startedBefore, limit, now};
    return m_dbQueue->readSnapshot([&](Connection& connection) -> Result {
        const auto fail = [](const GroupFailure& failure) -> Result {
            if (const auto* refusal = std::get_if<AssistantMeetingPageError>(&failure)) {
                return std::unexpected(*refusal);
            }
            return std::unexpected(MeetingsDatabaseError(std::get<DatabaseError>(failure)));
        };
        std::optional<std::string> name;
        const auto read = connection.query("SELECT id, name FROM workspace WHERE id = ?", {workspace.rawValue},
                                           [&](const Row& row) -> std::expected<void, DatabaseError> {
                                               auto value = row.optionalText("name");
                                               if (value) {
                                                   name = std::move(*value);
                                               }
                                               return {};
                                           });
        if (!read) {
            return fail(read.error());
        }
        if (!name) {
            return std::unexpected(AssistantMeetingPageError {PageRefusal::unknownWorkspace});
        }
        AssistantGlobalSearchPage page;
        auto titles = readAssistantTextGroup(connection, scope, MeetingSearchField::title, cursors.titles);
        if (!titles) {
            return fail(titles.error());
        }
        auto summaries = readAssistantTextGroup(connection, scope, MeetingSearchField::protocolDoc, cursors.summaries);
        if (!summaries) {
            return fail(summaries.error());
        }
        auto transcripts = readAssistantTranscriptGroup(connection, scope, cursors.transcripts);
        if (!transcripts) {
            return fail(transcripts.error());
        }
        const auto count = countOf(connection, "SELECT COUNT(*) FROM meeting WHERE workspace_id = ?", {workspace.rawValue});
        if (!count) {
            return fail(count.error());
        }
        page.workspace = {workspace, std::move(*name), *count};
        page.titles = std::move(*titles);
        page.summaries = std::move(*summaries);
        page.transcripts = std::move(*transcripts);
        return page;
    });
}
