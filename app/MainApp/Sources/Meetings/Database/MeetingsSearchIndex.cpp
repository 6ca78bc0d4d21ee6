// The library search index: one FTS5 row per searchable piece of a meeting (its title, the
// body of its summary, each transcript turn). Derived data, rewritten per meeting inside the
// transaction that changed the meeting.
//
// Each meeting owns a block of rowids (search_index_block, which like the index has no foreign
// key, so a rebuild after the meeting is gone still finds its rows): slot 0 its title, 1 its summary
// body, 2 the legacy whole-transcript row, 3 onwards its turns in index order. Filtering the
// index by its unindexed meeting_id column scans every row, so writes delete by rowid range and
// a hit's rowid names its meeting and field without reading the row.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingSummaryMarkdown.h"
#include "Meetings/Database/TranscriptTurnParser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace {

constexpr std::string_view insertWholeMeetingRow =
    "INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content)\n"
    "VALUES (?, ?, -1, NULL, '', ?)";

std::expected<void, DatabaseError> insertRow(Connection& connection, std::string_view meetingID, std::string_view field,
                                             const std::string& content)
{
    const auto inserted = connection.run(insertWholeMeetingRow, {std::string(meetingID), std::string(field), content});
    if (!inserted) {
        return std::unexpected(inserted.error());
    }
    return {};
}

std::expected<std::int64_t, DatabaseError> turnCount(Connection& connection, std::string_view meetingID)
{
    const auto count =
        connection.scalar("SELECT COUNT(*) FROM transcript_turn WHERE meeting_id = ?", {std::string(meetingID)});
    if (!count) {
        return std::unexpected(count.error());
    }
    const auto* value = *count ? std::get_if<std::int64_t>(&**count) : nullptr;
    return value ? *value : 0;
}

// The summary body as the 'protocol' row, and the transcript section as the idx -1
// 'transcript' row when the meeting has no turns of its own.
std::expected<void, DatabaseError> insertSummaryRows(Connection& connection, std::string_view meetingID,
                                                     const std::string& protocolMD)
{
    const auto parts = MeetingSummaryMarkdown::split(protocolMD);
    if (parts.body) {
        if (const auto done = insertRow(connection, meetingID, "protocol", *parts.body); !done) {
            return done;
        }
    }
    const auto turns = turnCount(connection, meetingID);
    if (!turns) {
        return std::unexpected(turns.error());
    }
    if (*turns == 0 && parts.transcript) {
        return insertRow(connection, meetingID, "transcript", *parts.transcript);
    }
    return {};
}

struct MeetingSummary {
    std::optional<std::string> id;
    std::optional<std::string> protocolMD;
};

std::expected<std::vector<MeetingSummary>, DatabaseError> allSummaries(Connection& connection)
{
    std::vector<MeetingSummary> meetings;
    const auto read = connection.query("SELECT id, protocol_md FROM meeting", {},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto id = row.optionalText("id");
                                           auto protocol = row.optionalText("protocol_md");
                                           if (!id) {
                                               return std::unexpected(id.error());
                                           }
                                           if (!protocol) {
                                               return std::unexpected(protocol.error());
                                           }
                                           meetings.push_back({std::move(*id), std::move(*protocol)});
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    return meetings;
}

// The rebuild as it was before rowid blocks; migration "v26" runs before they exist.
std::expected<void, DatabaseError> rebuildUnblockedSearchIndex(Connection& connection, std::string_view meetingID)
{
    const std::string id(meetingID);
    if (const auto deleted = connection.run("DELETE FROM meeting_search WHERE meeting_id = ?", {id}); !deleted) {
        return std::unexpected(deleted.error());
    }
    std::optional<std::pair<std::string, std::optional<std::string>>> meeting;
    const auto read = connection.query("SELECT title, protocol_md FROM meeting WHERE id = ?", {id},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto title = row.text("title");
                                           auto protocol = row.optionalText("protocol_md");
                                           if (!title) {
                                               return std::unexpected(title.error());
                                           }
                                           if (!protocol) {
                                               return std::unexpected(protocol.error());
                                           }
                                           meeting.emplace(std::move(*title), std::move(*protocol));
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (!meeting) {
        return {};  // no such meeting: it keeps no rows
    }
    if (const auto done = insertRow(connection, id, "title", meeting->first); !done) {
        return done;
    }
    if (meeting->second) {
        if (const auto done = insertSummaryRows(connection, id, *meeting->second); !done) {
            return done;
        }
    }
    // One statement for all turns, not one per turn.
    const auto copied =
        connection.run("INSERT INTO meeting_search (meeting_id, field, idx, start_seconds, speaker, content)\n"
                       "SELECT meeting_id, 'transcript', idx, start_seconds, speaker, text FROM transcript_turn\n"
                       "WHERE meeting_id = ?",
                       {id});
    if (!copied) {
        return std::unexpected(copied.error());
    }
    return {};
}

constexpr int slotBits = 24;
constexpr std::int64_t titleSlot = 0;
constexpr std::int64_t protocolSlot = 1;
constexpr std::int64_t legacyTranscriptSlot = 2;
constexpr std::int64_t firstTurnSlot = 3;

std::int64_t blockBase(std::int64_t block)
{
    return block << slotBits;
}

std::expected<std::optional<std::int64_t>, DatabaseError> storedBlock(Connection& connection, const std::string& id)
{
    const auto block = connection.scalar("SELECT block FROM search_index_block WHERE meeting_id = ?", {id});
    if (!block) {
        return std::unexpected(block.error());
    }
    const auto* value = *block ? std::get_if<std::int64_t>(&**block) : nullptr;
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::expected<void, DatabaseError> deleteBlockRows(Connection& connection, std::int64_t block)
{
    const auto deleted = connection.run("DELETE FROM meeting_search WHERE rowid >= ? AND rowid < ?",
                                        {blockBase(block), blockBase(block + 1)});
    if (!deleted) {
        return std::unexpected(deleted.error());
    }
    return {};
}

// One index row: its rowid and its columns in table order (meeting_id, field, idx,
// start_seconds, speaker, content).
struct IndexRow {
    std::int64_t rowid = 0;
    std::array<SqlValue, 6> values;
};

IndexRow wholeMeetingRow(std::int64_t rowid, const std::string& meetingID, std::string_view field,
                         const std::string& content)
{
    return {rowid, {meetingID, std::string(field), std::int64_t {-1}, SqlNull {}, std::string(), content}};
}

// Whether two values are stored alike: same type and the same bytes (a double by its bits,
// so 0.0 and -0.0 differ).
bool storedAlike(const SqlValue& a, const SqlValue& b)
{
    const auto* x = std::get_if<double>(&a);
    const auto* y = std::get_if<double>(&b);
    if (x && y) {
        return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*y);
    }
    return a == b;
}

bool sameRow(const IndexRow& a, const IndexRow& b)
{
    return a.rowid == b.rowid && std::ranges::equal(a.values, b.values, storedAlike);
}

std::expected<std::int64_t, DatabaseError> rowidOf(const SqlValue& value)
{
    if (const auto* rowid = std::get_if<std::int64_t>(&value)) {
        return *rowid;
    }
    return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search index: no rowid"});
}

// The block's rows as stored, in rowid order.
std::expected<std::vector<IndexRow>, DatabaseError> blockRows(Connection& connection, std::int64_t block)
{
    std::vector<IndexRow> rows;
    const auto read = connection.query(
        "SELECT rowid, meeting_id, field, idx, start_seconds, speaker, content FROM meeting_search\n"
        "WHERE rowid >= ? AND rowid < ? ORDER BY rowid",
        {blockBase(block), blockBase(block + 1)}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            const auto rowid = rowidOf(row.valueAt(0));
            if (!rowid) {
                return std::unexpected(rowid.error());
            }
            IndexRow stored {*rowid, {}};
            for (std::size_t column = 0; column < stored.values.size(); ++column) {
                stored.values[column] = row.valueAt(int(column) + 1);
            }
            rows.push_back(std::move(stored));
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return rows;
}

// The meeting's turns as index rows in turn order, their rowids not yet given.
std::expected<std::vector<IndexRow>, DatabaseError> turnRows(Connection& connection, const std::string& meetingID)
{
    std::vector<IndexRow> rows;
    const auto read = connection.query(
        "SELECT meeting_id, 'transcript', idx, start_seconds, speaker, text FROM transcript_turn\n"
        "WHERE meeting_id = ? ORDER BY idx",
        {meetingID}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            IndexRow turn;
            for (std::size_t column = 0; column < turn.values.size(); ++column) {
                turn.values[column] = row.valueAt(int(column));
            }
            rows.push_back(std::move(turn));
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return rows;
}

std::expected<void, DatabaseError> insertRows(Connection& connection, const std::vector<const IndexRow*>& rows)
{
    if (rows.empty()) {
        return {};
    }
    auto insert = connection.prepareCached(
        "INSERT INTO meeting_search (rowid, meeting_id, field, idx, start_seconds, speaker, content)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!insert) {
        return std::unexpected(insert.error());
    }
    for (const IndexRow* row : rows) {
        insert->reset();
        insert->bind(1, row->rowid);
        for (std::size_t column = 0; column < row->values.size(); ++column) {
            insert->bind(int(column) + 2, row->values[column]);
        }
        if (const auto done = insert->run(); !done) {
            return done;
        }
    }
    return {};
}

}  // namespace

std::expected<void, DatabaseError> MeetingsDatabase::deleteSearchIndex(Connection& connection,
                                                                       std::string_view meetingID)
{
    const std::string id(meetingID);
    const auto block = storedBlock(connection, id);
    if (!block) {
        return std::unexpected(block.error());
    }
    if (!*block) {
        return {};
    }
    if (const auto deleted = deleteBlockRows(connection, **block); !deleted) {
        return deleted;
    }
    const auto released = connection.run("DELETE FROM search_index_block WHERE block = ?", {**block});
    if (!released) {
        return std::unexpected(released.error());
    }
    return {};
}

std::expected<void, DatabaseError> MeetingsDatabase::deleteWorkspaceSearchIndex(Connection& connection,
                                                                                const WorkspaceID& workspace)
{
    std::vector<std::string> ids;
    const auto read = connection.query("SELECT id FROM meeting WHERE workspace_id = ?", {workspace.rawValue},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto id = row.text("id");
                                           if (!id) {
                                               return std::unexpected(id.error());
                                           }
                                           ids.push_back(std::move(*id));
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    for (const std::string& id : ids) {
        if (const auto deleted = deleteSearchIndex(connection, id); !deleted) {
            return deleted;
        }
    }
    return {};
}

std::expected<void, DatabaseError> MeetingsDatabase::rebuildSearchIndex(Connection& connection,
                                                                        std::string_view meetingID)
{
    const std::string id(meetingID);
    std::optional<std::pair<std::string, std::optional<std::string>>> meeting;
    const auto read = connection.query("SELECT title, protocol_md FROM meeting WHERE id = ?", {id},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto title = row.text("title");
                                           auto protocol = row.optionalText("protocol_md");
                                           if (!title) {
                                               return std::unexpected(title.error());
                                           }
                                           if (!protocol) {
                                               return std::unexpected(protocol.error());
                                           }
                                           meeting.emplace(std::move(*title), std::move(*protocol));
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (!meeting) {
        return deleteSearchIndex(connection, id);  // no such meeting: it keeps no rows
    }
    auto block = storedBlock(connection, id);
    if (!block) {
        return std::unexpected(block.error());
    }
    if (!*block) {
        if (const auto added = connection.run("INSERT INTO search_index_block (meeting_id) VALUES (?)", {id}); !added) {
            return std::unexpected(added.error());
        }
        *block = connection.lastInsertRowId();
    }
    const std::int64_t base = blockBase(**block);
    auto turns = turnRows(connection, id);
    if (!turns) {
        return std::unexpected(turns.error());
    }
    if (std::int64_t(turns->size()) >= (std::int64_t {1} << slotBits) - firstTurnSlot) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::constraint, 0, "too many turns for the search index"});
    }
    std::vector<IndexRow> wanted;
    wanted.reserve(turns->size() + 3);
    wanted.push_back(wholeMeetingRow(base + titleSlot, id, "title", meeting->first));
    if (meeting->second) {
        const auto parts = MeetingSummaryMarkdown::split(*meeting->second);
        if (parts.body) {
            wanted.push_back(wholeMeetingRow(base + protocolSlot, id, "protocol", *parts.body));
        }
        if (turns->empty() && parts.transcript) {
            wanted.push_back(wholeMeetingRow(base + legacyTranscriptSlot, id, "transcript", *parts.transcript));
        }
    }
    for (std::size_t k = 0; k < turns->size(); ++k) {
        IndexRow& row = (*turns)[k];
        row.rowid = base + firstTurnSlot + std::int64_t(k);
        wanted.push_back(std::move(row));
    }
    const auto stored = blockRows(connection, **block);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    // Rows already as wanted stay: deleting an index row tokenises its old text again and
    // every changed row is rewritten at the commit, so an edit of a few turns touches only those.
    std::vector<std::int64_t> stale;
    std::vector<const IndexRow*> fresh;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < stored->size() || j < wanted.size()) {
        if (j == wanted.size() || (i < stored->size() && (*stored)[i].rowid < wanted[j].rowid)) {
            stale.push_back((*stored)[i++].rowid);
        } else if (i == stored->size() || wanted[j].rowid < (*stored)[i].rowid) {
            fresh.push_back(&wanted[j++]);
        } else {
            if (!sameRow((*stored)[i], wanted[j])) {
                stale.push_back((*stored)[i].rowid);
                fresh.push_back(&wanted[j]);
            }
            ++i;
            ++j;
        }
    }
    if (!stored->empty() && stale.size() == stored->size()) {
        if (const auto deleted = deleteBlockRows(connection, **block); !deleted) {
            return deleted;
        }
    } else {
        for (const std::int64_t rowid : stale) {
            if (const auto deleted = connection.run("DELETE FROM meeting_search WHERE rowid = ?", {rowid}); !deleted) {
                return std::unexpected(deleted.error());
            }
        }
    }
    return insertRows(connection, fresh);
}

std::expected<void, DatabaseError> MeetingsDatabase::keySearchIndexByMeetingBlocks(Connection& connection)
{
    // The table is recreated with its unchanged definition and filled in rowid order, which
    // is far quicker than deleting and re-inserting every row.
    return connection.execute(R"sql(
CREATE TABLE search_index_block (
    block INTEGER PRIMARY KEY,
    meeting_id TEXT NOT NULL UNIQUE
);
INSERT INTO search_index_block (meeting_id) SELECT id FROM meeting ORDER BY rowid;
CREATE TEMP TABLE search_rekey AS
    SELECT (b.block << 24) + CASE
               WHEN s.field = 'title' THEN 0
               WHEN s.field = 'protocol' THEN 1
               WHEN s.idx = -1 THEN 2
               ELSE 2 + row_number() OVER (PARTITION BY s.meeting_id, s.field = 'transcript' AND s.idx <> -1
                                           ORDER BY s.idx, s.rowid)
           END AS new_rowid,
           s.meeting_id, s.field, s.idx, s.start_seconds, s.speaker, s.content
    FROM meeting_search s JOIN search_index_block b ON b.meeting_id = s.meeting_id;
DROP TABLE meeting_search;
CREATE VIRTUAL TABLE meeting_search USING fts5(
    meeting_id UNINDEXED,
    field UNINDEXED,
    idx UNINDEXED,
    start_seconds UNINDEXED,
    speaker,
    content,
    tokenize = 'unicode61 remove_diacritics 2'
);
INSERT INTO meeting_search (rowid, meeting_id, field, idx, start_seconds, speaker, content)
    SELECT new_rowid, meeting_id, field, idx, start_seconds, speaker, content FROM temp.search_rekey
    ORDER BY new_rowid;
DROP TABLE temp.search_rekey;
)sql");
}

std::expected<void, DatabaseError> MeetingsDatabase::rebuildSearchIndexForSlug(Connection& connection,
                                                                               std::string_view slug)
{
    const auto id = connection.scalar("SELECT id FROM meeting WHERE slug = ?", {std::string(slug)});
    if (!id) {
        return std::unexpected(id.error());
    }
    const auto* text = *id ? std::get_if<std::string>(&**id) : nullptr;
    if (!text) {
        return {};
    }
    return rebuildSearchIndex(connection, *text);
}

std::expected<void, DatabaseError> MeetingsDatabase::migrateSearchSummaryBoundary(Connection& connection)
{
    const auto meetings = allSummaries(connection);
    if (!meetings) {
        return std::unexpected(meetings.error());
    }
    for (const MeetingSummary& meeting : *meetings) {
        if (!meeting.id) {
            continue;
        }
        const std::string& id = *meeting.id;
        for (const std::string_view statement :
             {"DELETE FROM meeting_search WHERE meeting_id = ? AND field = 'protocol'",
              "DELETE FROM meeting_search WHERE meeting_id = ? AND field = 'transcript' AND idx = -1"}) {
            if (const auto deleted = connection.run(statement, {id}); !deleted) {
                return std::unexpected(deleted.error());
            }
        }
        if (!meeting.protocolMD) {
            continue;
        }
        if (const auto done = insertSummaryRows(connection, id, *meeting.protocolMD); !done) {
            return done;
        }
    }
    return {};
}

std::expected<void, DatabaseError> MeetingsDatabase::materializeLegacyTranscriptTurns(Connection& connection)
{
    const auto meetings = allSummaries(connection);
    if (!meetings) {
        return std::unexpected(meetings.error());
    }
    for (const MeetingSummary& meeting : *meetings) {
        if (!meeting.id || !meeting.protocolMD) {
            continue;
        }
        const std::string& id = *meeting.id;
        const auto turns = turnCount(connection, id);
        if (!turns) {
            return std::unexpected(turns.error());
        }
        if (*turns != 0) {
            continue;
        }
        const auto section = MeetingSummaryMarkdown::split(*meeting.protocolMD).transcript;
        if (!section) {
            continue;
        }
        const auto parsed = TranscriptTurnParser::parse(*section);
        if (parsed.empty()) {
            continue;
        }
        auto insert = connection.prepare("INSERT OR IGNORE INTO transcript_turn\n"
                                         "    (meeting_id, idx, start_seconds, speaker, raw_text, text)\n"
                                         "VALUES (?, ?, ?, ?, ?, ?)");
        if (!insert) {
            return std::unexpected(insert.error());
        }
        for (std::size_t j = 0; j < parsed.size(); ++j) {
            const ParsedTranscriptTurn& turn = parsed[j];
            // A negative or non-numeric start is stored as 0.
            const double start = std::isnan(turn.startSeconds) || turn.startSeconds < 0 ? 0.0 : turn.startSeconds;
            insert->reset();
            insert->bind(1, id)
                .bind(2, static_cast<std::int64_t>(j))
                .bind(3, start)
                .bind(4, turn.speaker)
                .bind(5, turn.text)
                .bind(6, turn.text);
            if (const auto done = insert->run(); !done) {
                return done;
            }
        }
        if (const auto rebuilt = rebuildUnblockedSearchIndex(connection, id); !rebuilt) {
            return rebuilt;
        }
    }
    return {};
}
