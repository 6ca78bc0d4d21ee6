#pragma once

// The library search written with the plain statements it was first specified with: every
// filter on the unindexed meeting_id and field columns, one bound parameter per candidate
// meeting. Kept beside the fast search so the two can be compared on the same data.

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/RowCoding.h"

#include <algorithm>
#include <map>

namespace literalsearch {

struct Clause {
    std::string sql;
    std::vector<SqlValue> arguments;
};

inline Clause fieldScope(const std::set<MeetingSearchField>& fields)
{
    if (fields.empty() || fields.size() == 3) {
        return {};
    }
    std::vector<std::string> raw;
    for (const MeetingSearchField field : fields) {
        raw.emplace_back(toString(field));
    }
    std::sort(raw.begin(), raw.end());
    Clause clause {" AND field IN (", {}};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        clause.sql += i ? ",?" : "?";
        clause.arguments.emplace_back(raw[i]);
    }
    clause.sql += ")";
    return clause;
}

inline Clause whereClause(const ScopedQuery& query)
{
    Clause clause {" AND meeting_id IN (SELECT id FROM meeting WHERE workspace_id = ?", {query.workspace.rawValue}};
    if (query.startedAfter) {
        clause.sql += " AND started_at > ?";
        clause.arguments.push_back(rowcoding::date(*query.startedAfter));
    }
    if (query.startedBefore) {
        clause.sql += " AND started_at < ?";
        clause.arguments.push_back(rowcoding::date(*query.startedBefore));
    }
    clause.sql += ")";
    const Clause scope = fieldScope(query.fields);
    clause.sql += scope.sql;
    clause.arguments.insert(clause.arguments.end(), scope.arguments.begin(), scope.arguments.end());
    return clause;
}

template <class OnRow>
void each(Connection& connection, const std::string& sql, const std::vector<SqlValue>& arguments, OnRow onRow)
{
    auto statement = connection.prepare(sql);
    ASSERT_TRUE(statement) << sql;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        statement->bind(int(i + 1), arguments[i]);
    }
    for (;;) {
        const auto more = statement->step();
        ASSERT_TRUE(more) << sql << ": " << more.error().detail;
        if (!*more) {
            return;
        }
        onRow(statement->row());
    }
}

inline std::vector<MeetingSearchResult> search(Connection& connection, std::string_view text,
                                               const WorkspaceID& workspace, const std::set<MeetingSearchField>& fields,
                                               std::int64_t meetingLimit, std::int64_t snippetsPerMeeting,
                                               std::optional<jsonenc::Timestamp> after,
                                               std::optional<jsonenc::Timestamp> before, jsonenc::Timestamp now)
{
    std::vector<MeetingSearchResult> results;
    if (meetingLimit < 1 || snippetsPerMeeting < 0) {
        return results;
    }
    const auto expression = MeetingSearchMatchExpression::from(text);
    if (!expression) {
        return results;
    }
    const ScopedQuery query {*expression, fields, workspace, after, before};
    const Clause clause = whereClause(query);
    std::vector<SqlValue> arguments {expression->sql};
    arguments.insert(arguments.end(), clause.arguments.begin(), clause.arguments.end());

    std::map<std::string, MatchCount> counts;
    each(connection,
         "SELECT meeting_id, COUNT(*) AS matches, MIN(CASE field WHEN 'title' THEN 0 WHEN 'protocol' THEN 2 ELSE 3 "
         "END) AS strongest FROM meeting_search WHERE meeting_search MATCH ?" + clause.sql + " GROUP BY meeting_id",
         arguments, [&](const Row& row) {
             const std::int64_t strongest = row.int64("strongest").value();
             counts[row.text("meeting_id").value()] = {
                 row.int64("matches").value(), strongest == 0 ? MeetingSearchField::title
                     : strongest == 2                         ? MeetingSearchField::protocolDoc
                                                              : MeetingSearchField::transcript};
         });
    if (counts.empty()) {
        return results;
    }
    std::map<std::string, double> best;
    each(connection,
         "SELECT meeting_id, bm25(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0) AS score FROM meeting_search WHERE "
         "meeting_search MATCH ?" + clause.sql,
         arguments, [&](const Row& row) {
             const std::string id = row.text("meeting_id").value();
             const double score = row.real("score").value();
             const auto found = best.find(id);
             if (found == best.end() || score < found->second) {
                 best[id] = score;
             }
         });
    std::string candidates = "SELECT id, slug, title, app_name, started_at, duration_seconds FROM meeting WHERE id IN (";
    std::vector<SqlValue> ids;
    for (const auto& [id, count] : counts) {
        candidates += ids.empty() ? "?" : ",?";
        ids.emplace_back(id);
    }
    candidates += ")";
    std::vector<MeetingsDatabase::SearchHit> hits;
    each(connection, candidates, ids, [&](const Row& row) {
        rowcoding::ColumnReader r(row);
        SearchMeetingRecord record {r.text("id"), r.text("slug"), r.text("title"), r.optionalText("app_name"),
                                    r.date("started_at"), r.optionalReal("duration_seconds")};
        if (best.contains(record.id)) {
            hits.push_back({record, counts[record.id], best[record.id]});
        }
    });
    std::vector<std::pair<double, MeetingsDatabase::SearchHit>> scored;
    for (const auto& hit : hits) {
        scored.emplace_back(
            MeetingSearch::rankScore(hit.bestScore, hit.count.strongestField, hit.meeting.startedAt, now), hit);
    }
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        if (a.second.meeting.startedAt != b.second.meeting.startedAt) {
            return a.second.meeting.startedAt > b.second.meeting.startedAt;
        }
        return a.second.meeting.id < b.second.meeting.id;
    });
    if (scored.size() > std::size_t(meetingLimit)) {
        scored.resize(std::size_t(meetingLimit));
    }
    const Clause scope = fieldScope(fields);
    for (const auto& [score, hit] : scored) {
        MeetingSearchResult result {hit.meeting.slug,  hit.meeting.title,         hit.meeting.startedAt,
                                    hit.meeting.durationSeconds, hit.meeting.appName, hit.count.matches,
                                    hit.count.strongestField, {}};
        std::vector<SqlValue> snippetArguments {std::string(MeetingSearch::matchStartMarker),
                                                std::string(MeetingSearch::matchEndMarker), expression->sql,
                                                hit.meeting.id};
        snippetArguments.insert(snippetArguments.end(), scope.arguments.begin(), scope.arguments.end());
        snippetArguments.emplace_back(snippetsPerMeeting);
        each(connection,
             "SELECT field, idx, start_seconds, speaker, snippet(meeting_search, 5, ?, ?, '\xE2\x80\xA6', 12) AS "
             "excerpt, bm25(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0) AS score FROM meeting_search WHERE "
             "meeting_search MATCH ? AND meeting_id = ? AND field <> 'title'" + scope.sql + " ORDER BY score LIMIT ?",
             snippetArguments, [&](const Row& row) {
                 rowcoding::ColumnReader r(row);
                 MeetingSearchSnippet snippet;
                 const std::string field = r.text("field");
                 snippet.field = field == "protocol" ? MeetingSearchField::protocolDoc : MeetingSearchField::transcript;
                 if (snippet.field == MeetingSearchField::transcript) {
                     snippet.turnIndex = r.optionalInt64("idx");
                     snippet.startSeconds = r.optionalReal("start_seconds");
                     const std::string speaker = r.text("speaker");
                     if (!speaker.empty()) {
                         snippet.speaker = speaker;
                     }
                 }
                 std::tie(snippet.text, snippet.matchRanges) = MeetingSearch::cleanExcerpt(r.text("excerpt"));
                 result.snippets.push_back(std::move(snippet));
             });
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace literalsearch
