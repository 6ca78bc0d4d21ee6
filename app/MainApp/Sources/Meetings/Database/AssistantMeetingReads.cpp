// The assistant query layer's meeting reads: the workspace list, filtered meeting pages and
// transcript pages with their anchors and cursors.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/AssistantCursorCodec.h"
#include "Meetings/Database/RowCoding.h"
#include "Meetings/Database/TextTrimming.h"

#include <cmath>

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
