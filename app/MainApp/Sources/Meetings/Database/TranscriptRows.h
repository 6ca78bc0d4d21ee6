#pragma once

#include "Meetings/Database/TranscriptSourceTrack.h"
#include "Support/Database/Connection.h"
#include "Support/JsonEncoding.h"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One row of `transcript_turn`; turns are numbered by `idx` within their meeting.
struct TranscriptTurnRow {
    std::string meetingID;
    std::int64_t idx = 0;
    double startSeconds = 0;
    std::string speaker;  // '' when none
    std::string rawText;  // as recognised
    std::string text;  // after corrections

    friend bool operator==(const TranscriptTurnRow&, const TranscriptTurnRow&) = default;

    static std::expected<TranscriptTurnRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
};

// One row of `transcript_source_segment`: a recognition segment as the recogniser made it.
struct TranscriptSourceSegmentRow {
    std::string meetingID;
    std::int64_t idx = 0;  // unique within the meeting across all its tracks
    double startSeconds = 0;
    double endSeconds = 0;
    std::string text;
    TranscriptSourceTrack sourceTrack = TranscriptSourceTrack::single;

    friend bool operator==(const TranscriptSourceSegmentRow&, const TranscriptSourceSegmentRow&) = default;

    static std::expected<TranscriptSourceSegmentRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
};

// One row of `diarization_segment`: a span attributed to one speaker (track before the times).
struct DiarizationSegmentRow {
    std::string meetingID;
    std::int64_t idx = 0;
    TranscriptSourceTrack sourceTrack = TranscriptSourceTrack::single;
    double startSeconds = 0;
    double endSeconds = 0;
    std::string speaker;

    friend bool operator==(const DiarizationSegmentRow&, const DiarizationSegmentRow&) = default;

    static std::expected<DiarizationSegmentRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
};

// "pending" or "failed".
enum class SpeakerProfileRepairStatus { pending, failed };
std::string_view toString(SpeakerProfileRepairStatus status);
std::optional<SpeakerProfileRepairStatus> speakerProfileRepairStatusFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, SpeakerProfileRepairStatus status);

// One row of `speaker_profile_repair`: a queued update of saved voices from one meeting.
struct SpeakerProfileRepairRow {
    std::string id;
    std::string meetingID;
    std::string payloadJSON;
    SpeakerProfileRepairStatus status = SpeakerProfileRepairStatus::pending;
    std::optional<std::string> lastError {};
    jsonenc::Timestamp createdAt {};
    jsonenc::Timestamp updatedAt {};

    friend bool operator==(const SpeakerProfileRepairRow&, const SpeakerProfileRepairRow&) = default;

    static std::expected<SpeakerProfileRepairRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
    // Update of the row with this id, insert when there is none.
    [[nodiscard]] std::expected<void, DatabaseError> save(Connection& connection) const;
};

// Who made a correction: "terminology" (the Dictionary) or "manual" (the user).
enum class TranscriptCorrectionOrigin { terminology, manual };
std::string_view toString(TranscriptCorrectionOrigin origin);
std::optional<TranscriptCorrectionOrigin> transcriptCorrectionOriginFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, TranscriptCorrectionOrigin origin);

// One row of `transcript_correction`. Ranges are UTF-16 code units: the source range in the
// turn's recognised text, the corrected range in its visible text.
struct TranscriptCorrectionRow {
    std::string id;
    std::string meetingID;
    std::int64_t turnIndex = 0;
    std::optional<std::string> terminologyEntryID {};
    std::optional<std::string> terminologyVariantID {};
    TranscriptCorrectionOrigin origin = TranscriptCorrectionOrigin::manual;
    std::string originalText;
    std::string replacementText;
    std::int64_t sourceUTF16Start = 0;
    std::int64_t sourceUTF16Length = 0;
    std::int64_t correctedUTF16Start = 0;
    std::int64_t correctedUTF16Length = 0;
    jsonenc::Timestamp createdAt {};

    friend bool operator==(const TranscriptCorrectionRow&, const TranscriptCorrectionRow&) = default;

    static std::expected<TranscriptCorrectionRow, DatabaseError> read(const Row& row);
    [[nodiscard]] std::expected<void, DatabaseError> insert(Connection& connection) const;
};

// Float vectors as BLOBs: IEEE 754 binary32, little-endian, 4 bytes per value, nothing else.
namespace Float32Vector {

SqlBlob encode(std::span<const float> values);
// Bit for bit; a length that is not a multiple of 4 gives an empty list.
std::vector<float> decode(const SqlBlob& data);

}  // namespace Float32Vector
