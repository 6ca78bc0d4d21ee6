// The library search index: one FTS5 row per searchable piece of a meeting (its title, the
// body of its summary, each transcript turn). Derived data, rewritten per meeting inside the
// transaction that changed the meeting.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingSummaryMarkdown.h"
#include "Meetings/Database/TranscriptTurnParser.h"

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

}  // namespace

std::expected<void, DatabaseError> MeetingsDatabase::rebuildSearchIndex(Connection& connection,
                                                                        std::string_view meetingID)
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
        if (const auto rebuilt = rebuildSearchIndex(connection, id); !rebuilt) {
            return rebuilt;
        }
    }
    return {};
}
