#pragma once

#include "Cleanup/TranscriptManualCorrectionReconciler.h"
#include "Meetings/Database/MeetingRows.h"
#include "Meetings/Database/SpeakerReview.h"
#include "Meetings/Database/TranscriptRows.h"
#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Naming/Voices/VoiceRecords.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Everything stored about one meeting's transcript and speakers when its review starts.
struct RepairSnapshot {
    MeetingRow meeting;
    std::vector<ArtifactRow> artifacts;
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptCorrectionRow> corrections;
    std::vector<TranscriptSourceSegmentRow> sourceSegments;
    std::vector<DiarizationSegmentRow> diarizationSegments;
    std::vector<SpeakerReviewRecord> review;
};

// The plaintext 16 kHz working copies of one re-analysis, in a folder of their own.
struct PreparedSpeakerRepairAudio {
    std::filesystem::path directory;
    std::filesystem::path mix;
    std::optional<std::filesystem::path> app {};
    std::optional<std::filesystem::path> mic {};
    friend bool operator==(const PreparedSpeakerRepairAudio&, const PreparedSpeakerRepairAudio&) = default;
};

// A meeting's track files, each present or not.
struct SpeakerRepairSources {
    std::optional<std::filesystem::path> mix {};
    std::optional<std::filesystem::path> app {};
    std::optional<std::filesystem::path> mic {};
    friend bool operator==(const SpeakerRepairSources&, const SpeakerRepairSources&) = default;
};

// The state of one review: what was stored when it began, and what the repair works with.
struct MeetingSpeakerRepairDraft {
    std::string slug;
    MeetingRow meeting;
    std::vector<ArtifactRow> artifacts;
    std::vector<TranscriptTurnRow> existingTurns;
    std::vector<TranscriptCorrectionRow> existingCorrections;
    std::vector<TranscriptSourceSegmentRow> existingSourceSegments;
    std::vector<DiarizationSegmentRow> existingDiarizationSegments;
    std::vector<SpeakerReviewRecord> existingReview;
    std::vector<TranscriptSourceSegmentRow> sourceSegments;
    std::optional<DiarizationRun> run {};
    SpeakerNamingData namingData;
    std::optional<PreparedSpeakerRepairAudio> preparedAudio {};
    bool retranscribedLegacyMeeting = false;
    bool manualOnly = false;
    // The workspace's saved voices when the draft was loaded: people already saved are not
    // asked about again, and their names are offered while naming.
    std::vector<std::string> knownSpeakerNames {};
};

// The new turns of a save, and how the manual corrections carry over to them.
struct SpeakerRepairProposal {
    std::vector<TranscriptTurnRow> proposed;  // empty when there was no manual correction: the reconciled turns are them
    TranscriptManualCorrectionReconciler::Result reconciled;
};

// A save waiting for the corrections question, or on its way to the commit.
struct PendingMeetingSpeakerRepair {
    MeetingSpeakerRepairDraft draft;
    std::map<std::string, std::string> mapping;
    std::map<std::string, SpeakerAuthorityRecord> authorities;
    std::vector<TranscriptTurnRow> proposedTurns;
    std::vector<TranscriptTurnRow> reconciledTurns;
    std::vector<TranscriptCorrectionRow> reconciledCorrections;
    bool replaceLegacyBaseline = false;
};

// One meeting's review phase; each case carries what it needs.
struct MeetingSpeakerRepairPhase {
    struct Idle {};
    struct LoadingExisting {};
    struct Review {
        MeetingSpeakerRepairDraft draft;
    };
    struct ChooseLegacyProfile {
        MeetingSpeakerRepairDraft draft;
        std::map<std::string, std::string> mapping;
        std::map<std::string, SpeakerAuthorityRecord> authorities;
        std::vector<std::string> names;
    };
    struct ChooseCorrectionPolicy {
        PendingMeetingSpeakerRepair pending;
        std::int64_t affectedCount = 0;
    };
    struct Saving {};
    struct Saved {};
    struct Failed {
        std::string message;
    };
    std::variant<Idle, LoadingExisting, Review, ChooseLegacyProfile, ChooseCorrectionPolicy, Saving, Saved, Failed> value {};

    template <class T>
    const T* as() const
    {
        return std::get_if<T>(&value);
    }
    template <class T>
    bool is() const
    {
        return std::holds_alternative<T>(value);
    }
    // The draft the phase holds, if any.
    const MeetingSpeakerRepairDraft* draft() const;
};

// The speaker-side state of one meeting that an undo or redo puts back. The segments and review
// records are there only when the save changed them (it carried a new analysis): a rename left
// them, so its undo and redo leave them too.
struct SpeakerRepairUndoSnapshot {
    std::string transcript;
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptCorrectionRow> corrections;
    // The repair row, the evidence flag, and the review records and segments when there are any;
    // kept in the form the database writes, so every undo and redo hands it over as it is.
    SpeakerUndoPersistence speakerState;
    std::vector<StoredSpeaker> profiles;
    WorkspaceID workspaceID;
};

// The service's own failures, each with the sentence the review shows.
enum class SpeakerRepairError { audioUnavailable, transcriptionUnavailable, profilePayloadInvalid, profileUpdateFailed };
std::string userMessage(SpeakerRepairError error);

// "speaker-repair|" + slug: the id of a meeting's one queued saved-voice update.
std::string speakerRepairKey(const std::string& slug);
