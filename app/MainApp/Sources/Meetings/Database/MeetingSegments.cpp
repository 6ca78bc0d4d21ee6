// A meeting's time-coded rows read back in index order, the two segment tables replaced as a
// whole, and the queue of saved-voice repairs that transcript editing fills.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingQueries.h"

#include <algorithm>

namespace {

using meetingqueries::records;

template <class Record>
std::expected<std::vector<Record>, DatabaseError> ofMeeting(Connection& connection, std::string_view table,
                                                            std::string_view meetingID)
{
    const SqlValue args[] = {std::string(meetingID)};
    return records<Record>(connection, "SELECT * FROM " + std::string(table) + " WHERE meeting_id = ? ORDER BY idx",
                           args);
}

// Delete, then plain inserts in list order: a repeated index or an unknown meeting fails the
// caller's transaction, which brings the old rows back.
template <class Record>
std::expected<void, DatabaseError> rewriteRows(Connection& connection, std::string_view table,
                                               std::string_view meetingID, std::span<const Record> rows)
{
    const auto deleted =
        connection.run("DELETE FROM " + std::string(table) + " WHERE meeting_id = ?", {std::string(meetingID)});
    if (!deleted) {
        return std::unexpected(deleted.error());
    }
    for (const Record& row : rows) {
        if (const auto inserted = row.insert(connection); !inserted) {
            return inserted;
        }
    }
    return {};
}

// The stored rows end up exactly as `rows`, but only the rows that differ are written: a
// speaker edit hands back tens of thousands of segments, nearly all as stored. A list the
// plain rewrite would refuse (a repeated index, a row of another meeting) takes that rewrite,
// so it fails as before.
template <class Record>
std::expected<void, DatabaseError> replaceRows(Connection& connection, std::string_view table,
                                               std::string_view meetingID, std::span<const Record> rows)
{
    std::vector<const Record*> wanted;
    wanted.reserve(rows.size());
    for (const Record& row : rows) {
        if (row.meetingID != meetingID) {
            return rewriteRows(connection, table, meetingID, rows);
        }
        wanted.push_back(&row);
    }
    std::ranges::sort(wanted, {}, [](const Record* row) { return row->idx; });
    if (std::ranges::adjacent_find(wanted, {}, [](const Record* row) { return row->idx; }) != wanted.end()) {
        return rewriteRows(connection, table, meetingID, rows);
    }
    const auto stored = ofMeeting<Record>(connection, table, meetingID);
    if (!stored) {
        return rewriteRows(connection, table, meetingID, rows);  // rows that do not decode are replaced all the same
    }
    std::vector<std::int64_t> stale;
    std::vector<const Record*> fresh;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < stored->size() || j < wanted.size()) {
        if (j == wanted.size() || (i < stored->size() && (*stored)[i].idx < wanted[j]->idx)) {
            stale.push_back((*stored)[i++].idx);
        } else if (i == stored->size() || wanted[j]->idx < (*stored)[i].idx) {
            fresh.push_back(wanted[j++]);
        } else {
            if (!((*stored)[i] == *wanted[j])) {
                stale.push_back((*stored)[i].idx);
                fresh.push_back(wanted[j]);
            }
            ++i;
            ++j;
        }
    }
    if (!stored->empty() && stale.size() == stored->size()) {
        return rewriteRows(connection, table, meetingID, rows);
    }
    const std::string remove = "DELETE FROM " + std::string(table) + " WHERE meeting_id = ? AND idx = ?";
    for (const std::int64_t idx : stale) {
        if (const auto deleted = connection.run(remove, {std::string(meetingID), idx}); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    for (const Record* row : fresh) {
        if (const auto inserted = row->insert(connection); !inserted) {
            return inserted;
        }
    }
    return {};
}

}  // namespace

std::expected<std::vector<TranscriptTurnRow>, MeetingsDatabaseError> MeetingsDatabase::turns(std::string_view meetingID)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<TranscriptTurnRow>, MeetingsDatabaseError> {
            return ofMeeting<TranscriptTurnRow>(connection, "transcript_turn", meetingID);
        });
}

std::expected<std::vector<TranscriptSourceSegmentRow>, MeetingsDatabaseError> MeetingsDatabase::sourceSegments(
    std::string_view meetingID)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<TranscriptSourceSegmentRow>, MeetingsDatabaseError> {
            return ofMeeting<TranscriptSourceSegmentRow>(connection, "transcript_source_segment", meetingID);
        });
}

std::expected<std::vector<DiarizationSegmentRow>, MeetingsDatabaseError> MeetingsDatabase::diarizationSegments(
    std::string_view meetingID)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<DiarizationSegmentRow>, MeetingsDatabaseError> {
            return ofMeeting<DiarizationSegmentRow>(connection, "diarization_segment", meetingID);
        });
}

std::expected<void, DatabaseError> MeetingsDatabase::replaceSourceSegments(
    Connection& connection, std::string_view meetingID, std::span<const TranscriptSourceSegmentRow> segments)
{
    return replaceRows(connection, "transcript_source_segment", meetingID, segments);
}

std::expected<void, DatabaseError> MeetingsDatabase::replaceDiarizationSegments(
    Connection& connection, std::string_view meetingID, std::span<const DiarizationSegmentRow> segments)
{
    return replaceRows(connection, "diarization_segment", meetingID, segments);
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::replaceSourceSegments(
    std::string_view meetingID, std::span<const TranscriptSourceSegmentRow> segments)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        if (const auto done = replaceSourceSegments(connection, meetingID, segments); !done) {
            return std::unexpected(done.error());
        }
        return {};
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::replaceDiarizationSegments(
    std::string_view meetingID, std::span<const DiarizationSegmentRow> segments)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        if (const auto done = replaceDiarizationSegments(connection, meetingID, segments); !done) {
            return std::unexpected(done.error());
        }
        return {};
    });
}

std::expected<std::vector<SpeakerProfileRepairRow>, MeetingsDatabaseError> MeetingsDatabase::pendingSpeakerProfileRepairs()
{
    return m_dbQueue->read(
        [](Connection& connection) -> std::expected<std::vector<SpeakerProfileRepairRow>, MeetingsDatabaseError> {
            return records<SpeakerProfileRepairRow>(connection,
                                                    "SELECT * FROM speaker_profile_repair ORDER BY created_at ASC");
        });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::deleteSpeakerProfileRepair(std::string_view id)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto deleted = connection.run("DELETE FROM speaker_profile_repair WHERE id = ?", {std::string(id)});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return *deleted > 0;
    });
}
