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

bool sameReal(const Row& row, int index, double wanted)
{
    const SqlValue value = row.valueAt(index);
    if (const auto* real = std::get_if<double>(&value)) {
        return *real == wanted;
    }
    const auto* whole = std::get_if<std::int64_t>(&value);
    return whole && double(*whole) == wanted;
}

bool sameText(const Row& row, int index, std::string_view wanted)
{
    const auto text = row.textView(index, {});
    return text && *text == wanted;
}

// The stored row's columns, as selected below, compared in place: no row is decoded, so one
// that no longer reads counts as changed and is written again.
struct DiarizationColumns {
    static constexpr std::string_view select = "SELECT idx, source_track, start_seconds, end_seconds, speaker "
                                               "FROM diarization_segment WHERE meeting_id = ? ORDER BY idx";
    static bool same(const Row& row, const DiarizationSegmentRow& wanted)
    {
        return sameText(row, 1, toString(wanted.sourceTrack)) && sameReal(row, 2, wanted.startSeconds)
            && sameReal(row, 3, wanted.endSeconds) && sameText(row, 4, wanted.speaker);
    }
};

struct SourceSegmentColumns {
    static constexpr std::string_view select = "SELECT idx, start_seconds, end_seconds, text, source_track "
                                               "FROM transcript_source_segment WHERE meeting_id = ? ORDER BY idx";
    static bool same(const Row& row, const TranscriptSourceSegmentRow& wanted)
    {
        return sameReal(row, 1, wanted.startSeconds) && sameReal(row, 2, wanted.endSeconds)
            && sameText(row, 3, wanted.text) && sameText(row, 4, toString(wanted.sourceTrack));
    }
};

// The stored rows end up exactly as `rows`, but only the rows that differ are written: a
// speaker edit hands back tens of thousands of segments, nearly all as stored. A list the
// plain rewrite would refuse (a repeated index, a row of another meeting) takes that rewrite,
// so it fails as before.
template <class Columns, class Record>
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
    std::vector<std::int64_t> stale;
    std::vector<const Record*> fresh;
    std::size_t storedCount = 0;
    std::size_t j = 0;
    const SqlValue args[] = {std::string(meetingID)};
    const auto compared = meetingqueries::forEachRow(
        connection, Columns::select, args, [&](const Row& row) -> std::expected<void, DatabaseError> {
            const Row::Lock held(row);  // tens of thousands of rows, five columns each
            const auto idx = row.int64At(0, "idx");
            if (!idx) {
                return std::unexpected(idx.error());
            }
            ++storedCount;
            while (j < wanted.size() && wanted[j]->idx < *idx) {
                fresh.push_back(wanted[j++]);
            }
            if (j < wanted.size() && wanted[j]->idx == *idx) {
                if (!Columns::same(row, *wanted[j])) {
                    stale.push_back(*idx);
                    fresh.push_back(wanted[j]);
                }
                ++j;
            } else {
                stale.push_back(*idx);
            }
            return {};
        });
    if (!compared || (storedCount > 0 && stale.size() == storedCount)) {
        return rewriteRows(connection, table, meetingID, rows);
    }
    fresh.insert(fresh.end(), wanted.begin() + std::ptrdiff_t(j), wanted.end());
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
    return replaceRows<SourceSegmentColumns>(connection, "transcript_source_segment", meetingID, segments);
}

std::expected<void, DatabaseError> MeetingsDatabase::replaceDiarizationSegments(
    Connection& connection, std::string_view meetingID, std::span<const DiarizationSegmentRow> segments)
{
    return replaceRows<DiarizationColumns>(connection, "diarization_segment", meetingID, segments);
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
