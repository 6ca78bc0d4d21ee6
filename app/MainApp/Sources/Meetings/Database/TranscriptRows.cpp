#include "Meetings/Database/TranscriptRows.h"

#include "Meetings/Database/RawValues.h"
#include "Meetings/Database/RowCoding.h"
#include "Support/Database/DatabaseValues.h"

#include <algorithm>
#include <ostream>

namespace {

constexpr std::pair<SpeakerProfileRepairStatus, std::string_view> repairStatuses[] = {
    {SpeakerProfileRepairStatus::pending, "pending"}, {SpeakerProfileRepairStatus::failed, "failed"}};
constexpr std::pair<TranscriptCorrectionOrigin, std::string_view> correctionOrigins[] = {
    {TranscriptCorrectionOrigin::terminology, "terminology"}, {TranscriptCorrectionOrigin::manual, "manual"}};

std::expected<void, DatabaseError> voided(const std::expected<int, DatabaseError>& result)
{
    if (!result) {
        return std::unexpected(result.error());
    }
    return {};
}

}  // namespace

std::string_view toString(SpeakerProfileRepairStatus status)
{
    return rawvalues::of(repairStatuses, status);
}

std::optional<SpeakerProfileRepairStatus> speakerProfileRepairStatusFromString(std::string_view text)
{
    return rawvalues::find(repairStatuses, text);
}

std::ostream& operator<<(std::ostream& os, SpeakerProfileRepairStatus status)
{
    return os << toString(status);
}

std::string_view toString(TranscriptCorrectionOrigin origin)
{
    return rawvalues::of(correctionOrigins, origin);
}

std::optional<TranscriptCorrectionOrigin> transcriptCorrectionOriginFromString(std::string_view text)
{
    return rawvalues::find(correctionOrigins, text);
}

std::ostream& operator<<(std::ostream& os, TranscriptCorrectionOrigin origin)
{
    return os << toString(origin);
}

// TranscriptTurnRow

std::expected<TranscriptTurnRow, DatabaseError> TranscriptTurnRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    TranscriptTurnRow turn {r.text("meeting_id"), r.int64("idx"),     r.real("start_seconds"),
                            r.text("speaker"),    r.text("raw_text"), r.text("text")};
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return turn;
}

std::expected<void, DatabaseError> TranscriptTurnRow::insert(Connection& connection) const
{
    static const std::string sql = rowcoding::insertStatement(
        "transcript_turn", {"meeting_id", "idx", "start_seconds", "speaker", "raw_text", "text"});
    return voided(rowcoding::runBound(connection, sql, [&](Statement& s) {
        s.bind(":meeting_id", meetingID)
            .bind(":idx", idx)
            .bind(":start_seconds", startSeconds)
            .bind(":speaker", speaker)
            .bind(":raw_text", rawText)
            .bind(":text", text);
    }));
}

// TranscriptSourceSegmentRow

std::expected<TranscriptSourceSegmentRow, DatabaseError> TranscriptSourceSegmentRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    TranscriptSourceSegmentRow segment;
    segment.meetingID = r.text("meeting_id");
    segment.idx = r.int64("idx");
    segment.startSeconds = r.real("start_seconds");
    segment.endSeconds = r.real("end_seconds");
    segment.text = r.text("text");
    segment.sourceTrack = r.enumeration<TranscriptSourceTrack>("source_track", transcriptSourceTrackFromString);
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return segment;
}

std::expected<void, DatabaseError> TranscriptSourceSegmentRow::insert(Connection& connection) const
{
    static const std::string sql = rowcoding::insertStatement(
        "transcript_source_segment", {"meeting_id", "idx", "start_seconds", "end_seconds", "text", "source_track"});
    return voided(rowcoding::runBound(connection, sql, [&](Statement& s) {
        s.bind(":meeting_id", meetingID)
            .bind(":idx", idx)
            .bind(":start_seconds", startSeconds)
            .bind(":end_seconds", endSeconds)
            .bind(":text", text)
            .bind(":source_track", toString(sourceTrack));
    }));
}

// DiarizationSegmentRow

std::expected<DiarizationSegmentRow, DatabaseError> DiarizationSegmentRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    DiarizationSegmentRow segment;
    segment.meetingID = r.text("meeting_id");
    segment.idx = r.int64("idx");
    segment.sourceTrack = r.enumeration<TranscriptSourceTrack>("source_track", transcriptSourceTrackFromString);
    segment.startSeconds = r.real("start_seconds");
    segment.endSeconds = r.real("end_seconds");
    segment.speaker = r.text("speaker");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return segment;
}

std::expected<void, DatabaseError> DiarizationSegmentRow::insert(Connection& connection) const
{
    static const std::string sql = rowcoding::insertStatement(
        "diarization_segment", {"meeting_id", "idx", "source_track", "start_seconds", "end_seconds", "speaker"});
    return voided(rowcoding::runBound(connection, sql, [&](Statement& s) {
        s.bind(":meeting_id", meetingID)
            .bind(":idx", idx)
            .bind(":source_track", toString(sourceTrack))
            .bind(":start_seconds", startSeconds)
            .bind(":end_seconds", endSeconds)
            .bind(":speaker", speaker);
    }));
}

// SpeakerProfileRepairRow

namespace {

const std::initializer_list<std::string_view> repairColumns = {"id",         "meeting_id", "payload_json", "status",
                                                               "last_error", "created_at", "updated_at"};

void bindRepair(Statement& s, const SpeakerProfileRepairRow& row)
{
    s.bind(":id", row.id)
        .bind(":meeting_id", row.meetingID)
        .bind(":payload_json", row.payloadJSON)
        .bind(":status", toString(row.status))
        .bind(":last_error", row.lastError)
        .bind(":created_at", rowcoding::date(row.createdAt))
        .bind(":updated_at", rowcoding::date(row.updatedAt));
}

}  // namespace

std::expected<SpeakerProfileRepairRow, DatabaseError> SpeakerProfileRepairRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    SpeakerProfileRepairRow repair;
    repair.id = r.text("id");
    repair.meetingID = r.text("meeting_id");
    repair.payloadJSON = r.text("payload_json");
    repair.status = r.enumeration<SpeakerProfileRepairStatus>("status", speakerProfileRepairStatusFromString);
    repair.lastError = r.optionalText("last_error");
    repair.createdAt = r.date("created_at");
    repair.updatedAt = r.date("updated_at");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return repair;
}

std::expected<void, DatabaseError> SpeakerProfileRepairRow::insert(Connection& connection) const
{
    static const std::string sql = rowcoding::insertStatement("speaker_profile_repair", repairColumns);
    return voided(rowcoding::runBound(connection, sql, [&](Statement& s) { bindRepair(s, *this); }));
}

std::expected<void, DatabaseError> SpeakerProfileRepairRow::save(Connection& connection) const
{
    static const std::string sql = rowcoding::updateStatement("speaker_profile_repair", repairColumns, {"id"});
    const auto updated = rowcoding::runBound(connection, sql, [&](Statement& s) { bindRepair(s, *this); });
    if (!updated) {
        return std::unexpected(updated.error());
    }
    return *updated > 0 ? std::expected<void, DatabaseError> {} : insert(connection);
}

// TranscriptCorrectionRow

std::expected<TranscriptCorrectionRow, DatabaseError> TranscriptCorrectionRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    TranscriptCorrectionRow correction;
    correction.id = r.text("id");
    correction.meetingID = r.text("meeting_id");
    correction.turnIndex = r.int64("turn_idx");
    correction.terminologyEntryID = r.optionalText("terminology_entry_id");
    correction.terminologyVariantID = r.optionalText("terminology_variant_id");
    correction.origin = r.enumeration<TranscriptCorrectionOrigin>("origin", transcriptCorrectionOriginFromString);
    correction.originalText = r.text("original_text");
    correction.replacementText = r.text("replacement_text");
    correction.sourceUTF16Start = r.int64("source_utf16_start");
    correction.sourceUTF16Length = r.int64("source_utf16_length");
    correction.correctedUTF16Start = r.int64("corrected_utf16_start");
    correction.correctedUTF16Length = r.int64("corrected_utf16_length");
    correction.createdAt = r.date("created_at");
    if (r.error()) {
        return std::unexpected(*r.error());
    }
    return correction;
}

std::expected<void, DatabaseError> TranscriptCorrectionRow::insert(Connection& connection) const
{
    static const std::string sql = rowcoding::insertStatement(
        "transcript_correction",
        {"id", "meeting_id", "turn_idx", "terminology_entry_id", "terminology_variant_id", "origin", "original_text",
         "replacement_text", "source_utf16_start", "source_utf16_length", "corrected_utf16_start",
         "corrected_utf16_length", "created_at"});
    return voided(rowcoding::runBound(connection, sql, [&](Statement& s) {
        s.bind(":id", id)
            .bind(":meeting_id", meetingID)
            .bind(":turn_idx", turnIndex)
            .bind(":terminology_entry_id", terminologyEntryID)
            .bind(":terminology_variant_id", terminologyVariantID)
            .bind(":origin", toString(origin))
            .bind(":original_text", originalText)
            .bind(":replacement_text", replacementText)
            .bind(":source_utf16_start", sourceUTF16Start)
            .bind(":source_utf16_length", sourceUTF16Length)
            .bind(":corrected_utf16_start", correctedUTF16Start)
            .bind(":corrected_utf16_length", correctedUTF16Length)
            .bind(":created_at", rowcoding::date(createdAt));
    }));
}

namespace Float32Vector {

SqlBlob encode(std::span<const float> values)
{
    return dbvalue::encodeFloat32Vector(values);
}

std::vector<float> decode(const SqlBlob& data)
{
    auto values = dbvalue::decodeFloat32Vector(data);
    return values ? std::move(*values) : std::vector<float> {};
}

}  // namespace Float32Vector
