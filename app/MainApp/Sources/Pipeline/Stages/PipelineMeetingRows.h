#pragma once

#include "Meetings/Database/TranscriptReplacement.h"
#include "Meetings/Database/TranscriptTurnParser.h"
#include "Pipeline/Queue/PipelineQueue.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

// The transcript a job's meeting gets: rows derived from the final text, or, when a person has
// revised the stored transcript since its summary, the stored one.
struct CanonicalTranscript {
    std::string transcript;
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptCorrectionRow> corrections;
    bool protocolIsStale = false;  // the text differs from what the summary was made from
    friend bool operator==(const CanonicalTranscript&, const CanonicalTranscript&) = default;
};

// Writes the meeting rows of the queue's jobs: the early registration (with the recording's
// files), the full row once a job is done, and the retained transcript in between. Database
// calls run on the calling (GUI) thread, which waits for each.
class PipelineMeetingRows final : public MeetingRowWriter {
public:
    bool registerMeeting(PipelineQueue& queue, const PipelineJob& job, const std::string& slug) override;
    void writeMeetingRow(PipelineQueue& queue, const PipelineJob& job) override;
    void persistRetainedTranscript(PipelineQueue& queue, const QUuid& jobID) override;
    std::expected<StructuredTranscript, MeetingsDatabaseError> structuredTranscript(
        const std::string& text, const QUuid& jobID, const MeetingRow& existingMeeting, MeetingsDatabase& database,
        std::shared_ptr<const TerminologyProcessedTranscript> terminology) const override;

    std::expected<CanonicalTranscript, MeetingsDatabaseError> canonicalTranscript(
        const PipelineQueue& queue, const QUuid& jobID, const std::string& text, const std::string& meetingID,
        const std::optional<MeetingRow>& existingMeeting, MeetingsDatabase& database) const;
    // None when the stored transcript already equals the payload and nothing was written.
    static std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError> replaceTranscriptIfChanged(
        const MeetingRow& meeting, const CanonicalTranscript& transcript, const std::optional<OutputProvenance>& provenance,
        MeetingsDatabase& database);
    // Equal in everything but id, meeting and creation time, pair by pair.
    static bool sameCorrectionContent(const std::vector<TranscriptCorrectionRow>& a,
                                      const std::vector<TranscriptCorrectionRow>& b);
    static std::vector<TranscriptSourceSegmentRow> sourceSegmentRows(const PipelineQueue& queue, const QUuid& jobID,
                                                                     const std::string& meetingID);
    static std::vector<DiarizationSegmentRow> diarizationRows(const PipelineQueue& queue, const QUuid& jobID,
                                                              const std::string& meetingID);

    // The dictionary's rows of the text, the meeting's manual corrections carried over onto them
    // (or, when one cannot be placed, the stored rows kept); none when the dictionary's turns no
    // longer match the text.
    static std::expected<std::optional<StructuredTranscript>, MeetingsDatabaseError> structuredProcessedTranscript(
        const TerminologyProcessedTranscript& processed, const std::vector<ParsedTranscriptTurn>& parsed,
        const std::string& meetingID, MeetingsDatabase& database);
    // Gives the meeting the job's suggested title unless the database refuses (a person's title,
    // or an automatic rename already made); failures are logged.
    static void applySuggestedTitle(PipelineQueue& queue, const std::string& slug, const QUuid& jobID,
                                    MeetingsDatabase& database);
    // The job's meeting records that a person chose its title; false whenever that cannot be read.
    static bool titleWasChosenByAPerson(const PipelineQueue& queue, const QUuid& jobID);

    // The warning a job gets when its meeting could not be written.
    static constexpr const char* meetingNotSavedWarning = "Meeting couldn't be saved";

private:
    std::expected<void, MeetingsDatabaseError> persistMeetingRow(PipelineQueue& queue, const PipelineJob& job,
                                                                 const MeetingRow& row,
                                                                 const std::vector<ArtifactRow>& artifacts,
                                                                 MeetingsDatabase& database) const;
};
