// Library search over the index: match, count and score every meeting in one statement,
// rank by relevance and recency, then read a few excerpts of the meetings kept.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"
#include "Support/CancellationToken.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace {

constexpr std::string_view slotOfRow = "(rowid & 16777215)";  // the low 24 bits: see MeetingsSearchIndex.cpp

bool everyField(const std::set<MeetingSearchField>& fields)
{
    return fields.empty() || fields.size() == 3;
}

// The rows of the chosen fields, told apart by their slot.
std::string slotScope(const std::set<MeetingSearchField>& fields)
{
    if (everyField(fields)) {
        return {};
    }
    std::string clause;
    for (const MeetingSearchField field : fields) {
        clause += clause.empty() ? " AND (" : " OR ";
        clause += std::string(slotOfRow);
        switch (field) {
        case MeetingSearchField::title:
            clause += " = 0";
            break;
        case MeetingSearchField::protocolDoc:
            clause += " = 1";
            break;
        case MeetingSearchField::transcript:
            clause += " >= 2";
            break;
        }
    }
    return clause + ")";
}

MeetingSearchField fieldOfRank(std::int64_t rank)
{
    return rank == 0 ? MeetingSearchField::title
        : rank == 2  ? MeetingSearchField::protocolDoc
                     : MeetingSearchField::transcript;
}

}  // namespace

std::expected<std::vector<MeetingsDatabase::SearchHit>, DatabaseError> MeetingsDatabase::searchHits(
    Connection& connection, const ScopedQuery& query)
{
    // Meeting and field come from the rowid, so matching rows are counted and scored without
    // reading their stored columns, and candidates are joined rather than bound one by one.
    // bm25 cannot run inside an aggregate, so the matching rows are scored first.
    std::string sql = "WITH hit AS MATERIALIZED (\n"
                      "    SELECT rowid >> 24 AS block, " + std::string(slotOfRow) + " AS slot,\n"
                      "           bm25(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0) AS score\n"
                      "    FROM meeting_search WHERE meeting_search MATCH ?" + slotScope(query.fields) + "),\n"
                      "counted AS (\n"
                      "    SELECT block, COUNT(*) AS matches,\n"
                      "           MIN(CASE slot WHEN 0 THEN 0 WHEN 1 THEN 2 ELSE 3 END) AS strongest, MIN(score) AS best\n"
                      "    FROM hit GROUP BY block)\n"
                      "SELECT m.id, m.slug, m.title, m.app_name, m.started_at, m.duration_seconds,\n"
                      "       c.matches, c.strongest, c.best\n"
                      "FROM counted c\n"
                      "JOIN search_index_block b ON b.block = c.block\n"
                      "JOIN meeting m ON m.id = b.meeting_id\n"
                      "WHERE m.workspace_id = ?";
    if (query.startedAfter) {
        sql += " AND m.started_at > ?";
    }
    if (query.startedBefore) {
        sql += " AND m.started_at < ?";
    }
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(1, query.expression.sql);
    statement->bind(2, query.workspace.rawValue);
    int index = 3;
    if (query.startedAfter) {
        statement->bind(index++, rowcoding::date(*query.startedAfter));
    }
    if (query.startedBefore) {
        statement->bind(index++, rowcoding::date(*query.startedBefore));
    }
    std::vector<SearchHit> hits;
    for (;;) {
        const auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            break;
        }
        const Row row = statement->row();  // the reader keeps a reference
        rowcoding::ColumnReader r(row);
        SearchHit hit {{r.text("id"), r.text("slug"), r.text("title"), r.optionalText("app_name"),
                        r.date("started_at"), r.optionalReal("duration_seconds")},
                       {r.int64("matches"), fieldOfRank(r.int64("strongest"))},
                       r.real("best")};
        if (r.error()) {
            return std::unexpected(*r.error());
        }
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::vector<MeetingsDatabase::SearchHit> MeetingsDatabase::ranked(std::vector<SearchHit> hits,
                                                                  std::int64_t meetingLimit, jsonenc::Timestamp now)
{
    std::vector<std::pair<double, SearchHit>> scored;
    scored.reserve(hits.size());
    for (SearchHit& hit : hits) {
        const double score =
            MeetingSearch::rankScore(hit.bestScore, hit.count.strongestField, hit.meeting.startedAt, now);
        scored.emplace_back(score, std::move(hit));
    }
    const auto before = [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        if (a.second.meeting.startedAt != b.second.meeting.startedAt) {
            return a.second.meeting.startedAt > b.second.meeting.startedAt;
        }
        return a.second.meeting.id < b.second.meeting.id;
    };
    const std::size_t kept = std::min<std::size_t>(scored.size(), static_cast<std::size_t>(std::max<std::int64_t>(meetingLimit, 0)));
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(), before);
    std::vector<SearchHit> result;
    result.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        result.push_back(std::move(scored[i].second));
    }
    return result;
}

std::expected<std::vector<std::vector<MeetingSearchSnippet>>, DatabaseError> MeetingsDatabase::snippets(
    Connection& connection, const ScopedQuery& query, const std::vector<std::string>& meetingIDs, std::int64_t limit)
{
    std::vector<std::vector<MeetingSearchSnippet>> result(meetingIDs.size());
    if (meetingIDs.empty() || limit <= 0) {
        return result;
    }
    // The lists travel as one JSON parameter each, however many meetings are listed.
    std::map<std::int64_t, std::size_t> positionOfBlock;
    const auto blocks = connection.query(
        "SELECT b.block, j.key AS position FROM json_each(?) j JOIN search_index_block b ON b.meeting_id = j.value",
        {nlohmann::json(meetingIDs).dump()}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            const std::int64_t block = r.int64("block");
            const std::int64_t position = r.int64("position");
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            positionOfBlock.emplace(block, std::size_t(position));
            return {};
        });
    if (!blocks) {
        return std::unexpected(blocks.error());
    }
    if (positionOfBlock.empty()) {
        return result;
    }
    nlohmann::json blockList = nlohmann::json::array();
    for (const auto& entry : positionOfBlock) {
        blockList.push_back(entry.first);
    }
    // Rows of other meetings are passed over before their excerpt or score is made. The title
    // row (slot 0) gives no excerpt. Within a meeting, equal scores keep rowid order, as a
    // per-meeting "ORDER BY score LIMIT n" does.
    const std::string sql = "WITH scored AS MATERIALIZED (\n"
                            "    SELECT rowid AS r, field, idx, start_seconds, speaker,\n"
                            "           snippet(meeting_search, 5, ?, ?, '\xE2\x80\xA6', 12) AS excerpt,\n"
                            "           bm25(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0) AS score\n"
                            "    FROM meeting_search\n"
                            "    WHERE meeting_search MATCH ? AND " + std::string(slotOfRow) + " >= 1"
                            + slotScope(query.fields) + "\n"
                            "      AND (rowid >> 24) IN (SELECT value FROM json_each(?))),\n"
                            "ranked AS (\n"
                            "    SELECT *, row_number() OVER (PARTITION BY r >> 24 ORDER BY score, r) AS place FROM scored)\n"
                            "SELECT r >> 24 AS block, field, idx, start_seconds, speaker, excerpt FROM ranked\n"
                            "WHERE place <= ? ORDER BY block, place";
    const auto read = connection.query(
        sql,
        {std::string(MeetingSearch::matchStartMarker), std::string(MeetingSearch::matchEndMarker),
         query.expression.sql, blockList.dump(), limit},
        [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            const std::int64_t block = r.int64("block");
            const std::string field = r.text("field");
            MeetingSearchSnippet snippet;
            snippet.field = field == "title" ? MeetingSearchField::title
                : field == "protocol"        ? MeetingSearchField::protocolDoc
                                             : MeetingSearchField::transcript;
            if (snippet.field == MeetingSearchField::transcript) {
                snippet.turnIndex = r.optionalInt64("idx");
                snippet.startSeconds = r.optionalReal("start_seconds");
                auto speaker = r.optionalText("speaker");
                if (speaker && !speaker->empty()) {
                    snippet.speaker = std::move(speaker);
                }
            }
            auto [text, ranges] = MeetingSearch::cleanExcerpt(r.optionalText("excerpt").value_or(std::string()));
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            const auto position = positionOfBlock.find(block);
            if (position == positionOfBlock.end()) {
                return {};
            }
            snippet.text = std::move(text);
            snippet.matchRanges = std::move(ranges);
            result[position->second].push_back(std::move(snippet));
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return result;
}

std::expected<std::vector<MeetingSearchResult>, DatabaseError> MeetingsDatabase::searchMeetings(
    Connection& connection, const ScopedQuery& query, std::int64_t meetingLimit, std::int64_t snippetsPerMeeting,
    jsonenc::Timestamp now)
{
    auto hits = searchHits(connection, query);
    if (!hits) {
        return std::unexpected(hits.error());
    }
    std::vector<SearchHit> kept = ranked(std::move(*hits), meetingLimit, now);
    std::vector<std::string> ids;
    ids.reserve(kept.size());
    for (const SearchHit& hit : kept) {
        ids.push_back(hit.meeting.id);
    }
    auto excerpts = snippets(connection, query, ids, snippetsPerMeeting);
    if (!excerpts) {
        return std::unexpected(excerpts.error());
    }
    std::vector<MeetingSearchResult> results;
    results.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SearchHit& hit = kept[i];
        results.push_back({std::move(hit.meeting.slug), std::move(hit.meeting.title), hit.meeting.startedAt,
                           hit.meeting.durationSeconds, std::move(hit.meeting.appName), hit.count.matches,
                           hit.count.strongestField, std::move((*excerpts)[i])});
    }
    return results;
}

std::expected<std::vector<MeetingSearchResult>, MeetingsDatabaseError> MeetingsDatabase::searchMeetings(
    std::string_view text, const WorkspaceID& workspace, const std::set<MeetingSearchField>& fields,
    std::int64_t meetingLimit, std::int64_t snippetsPerMeeting, std::optional<jsonenc::Timestamp> startedAfter,
    std::optional<jsonenc::Timestamp> startedBefore, jsonenc::Timestamp now, const CancellationToken* cancellation)
{
    using Result = std::expected<std::vector<MeetingSearchResult>, MeetingsDatabaseError>;
    if (meetingLimit < 1 || snippetsPerMeeting < 0) {
        return std::vector<MeetingSearchResult>();
    }
    auto expression = MeetingSearchMatchExpression::from(text);
    if (!expression) {
        return std::vector<MeetingSearchResult>();
    }
    const ScopedQuery query {std::move(*expression), fields, workspace, startedAfter, startedBefore};
    return m_dbQueue->read([&](Connection& connection) -> Result {
        if (cancellation) {
            if (cancellation->isCancelled()) {
                return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 9 /* SQLITE_INTERRUPT */, "interrupted"});
            }
            // An overtaken search gives the queue back at once instead of running to the end.
            connection.setProgressHandler(1000, [cancellation] { return cancellation->isCancelled(); });
        }
        auto results = searchMeetings(connection, query, meetingLimit, snippetsPerMeeting, now);
        if (cancellation) {
            connection.setProgressHandler(0, {});
        }
        if (!results) {
            return std::unexpected(results.error());
        }
        return std::move(*results);
    });
}
