#pragma once

#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Meetings/Database/TranscriptRows.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// How one speaker label of a meeting was reviewed: the name confirmed, the saved voice that
// was suggested, and where the voice samples are heard.
struct SpeakerReviewRecord {
    std::string label;
    TranscriptSourceTrack sourceTrack = TranscriptSourceTrack::single;
    std::string confirmedName;
    std::optional<std::string> suggestedName {};
    std::vector<std::pair<double, double>> samples {};  // half-open ranges of seconds
    double micDelay = 0;

    friend bool operator==(const SpeakerReviewRecord&, const SpeakerReviewRecord&) = default;
};

// Why a meeting's speaker review could not be saved.
struct SpeakerReviewSaveError {
    enum class Kind {
        meetingMissing,  // no meeting row belongs to the request
        unencodableSamples,  // a sample bound that is not a finite number
        database,
    };
    Kind kind = Kind::database;
    std::optional<MeetingsDatabaseError> database {};

    SpeakerReviewSaveError(Kind kind)  // NOLINT
        : kind(kind)
    {
    }
    // Implicit, so a failed statement inside the save's transaction comes back as this error.
    SpeakerReviewSaveError(DatabaseError error)  // NOLINT
        : database(MeetingsDatabaseError(std::move(error)))
    {
    }
    SpeakerReviewSaveError(MeetingsDatabaseError error)  // NOLINT
        : database(std::move(error))
    {
    }

    std::string userMessage() const;
    friend bool operator==(const SpeakerReviewSaveError&, const SpeakerReviewSaveError&) = default;
};

namespace SpeakerReviewCoding {
// `samples_json`: an array of [start, end] pairs; none when a bound is not finite.
std::optional<std::string> encodeSamples(const std::vector<std::pair<double, double>>& samples);
// Keeps the pairs of two numbers whose start lies before their end; anything else reads as none.
std::vector<std::pair<double, double>> decodeSamples(const std::string& json);
}  // namespace SpeakerReviewCoding

// One commit of edited speakers: the transcript, turns and corrections replace the stored ones;
// the rest is written only when given (or flagged).
struct SpeakerEditCommit {
    std::string slug;
    std::string transcript;
    std::vector<TranscriptTurnRow> turns {};
    std::vector<TranscriptCorrectionRow> corrections {};
    std::optional<SpeakerProfileRepairRow> repair {};
    std::optional<bool> speakerEvidenceNeedsRepair {};
    std::optional<std::vector<SpeakerReviewRecord>> review {};
    std::vector<TranscriptSourceSegmentRow> sourceSegments {};
    bool replacesSourceSegments = false;
    std::vector<DiarizationSegmentRow> diarizationSegments {};
    bool replacesDiarizationSegments = false;
    jsonenc::Timestamp updatedAt {};
};

// The speaker-side state of a meeting captured before a speaker edit; undo writes it back, a
// false flag and no repair row included. The review records and segments are written only when
// given, empty lists included: an edit that left them (a rename) leaves them on undo too.
struct SpeakerUndoPersistence {
    std::optional<SpeakerProfileRepairRow> repair {};
    bool needsNewEvidence = false;
    std::optional<std::vector<SpeakerReviewRecord>> review {};
    std::optional<std::vector<TranscriptSourceSegmentRow>> sourceSegments {};
    std::optional<std::vector<DiarizationSegmentRow>> diarizationSegments {};
};
