#include "Pipeline/Stages/PipelineMeetingRows.h"

#include "Pipeline/Stages/PipelineStageTypes.h"

#include "Cleanup/TranscriptTurnRenderer.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"

#include <QString>

TALLYHOLLOW_LOG(lcRetained, "PipelineQueue")

namespace {

jsonenc::Timestamp retainedTranscriptNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

bool sameText(const std::string& a, const std::string& b) { return sameUnicodeText(a, b); }

bool sameTurns(const std::vector<TranscriptTurnRow>& a, const std::vector<TranscriptTurnRow>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].meetingID != b[i].meetingID || a[i].idx != b[i].idx || a[i].startSeconds != b[i].startSeconds
            || !sameText(a[i].speaker, b[i].speaker) || !sameText(a[i].rawText, b[i].rawText)
            || !sameText(a[i].text, b[i].text)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool PipelineMeetingRows::sameCorrectionContent(const std::vector<TranscriptCorrectionRow>& a,
                                                const std::vector<TranscriptCorrectionRow>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.turnIndex != y.turnIndex || x.terminologyEntryID != y.terminologyEntryID
            || x.terminologyVariantID != y.terminologyVariantID || x.origin != y.origin
            || x.originalText != y.originalText || x.replacementText != y.replacementText
            || x.sourceUTF16Start != y.sourceUTF16Start || x.sourceUTF16Length != y.sourceUTF16Length
            || x.correctedUTF16Start != y.correctedUTF16Start || x.correctedUTF16Length != y.correctedUTF16Length) {
            return false;
        }
    }
    return true;
}

std::expected<CanonicalTranscript, MeetingsDatabaseError> PipelineMeetingRows::canonicalTranscript(
    const PipelineQueue& queue, const QUuid& jobID, const std::string& text, const std::string& meetingID,
    const std::optional<MeetingRow>& existingMeeting, MeetingsDatabase& database) const
{
    const auto* results = queue.results(jobID);
    const bool revisedSinceSummary = existingMeeting && results && results->protocolSourceRevision
        && existingMeeting->transcriptRevision != *results->protocolSourceRevision;
    MeetingRow meeting = existingMeeting.value_or(MeetingRow {});
    meeting.id = meetingID;
    auto structured = structuredTranscript(text, jobID, meeting, database,
                                           results ? results->terminologyTranscript : nullptr);
    if (!structured) {
        return std::unexpected(structured.error());
    }
    // A stored speaker name may hold a line break or ": " (typed in by a person); written as it is,
    // the line would read back as another turn or another speaker.
    for (auto& turn : structured->turns) {
        turn.speaker = TranscriptLines::lineSafeSpeaker(turn.speaker);
    }
    const std::string rendered = structured->turns.empty() ? text : TranscriptTurnRenderer::render(structured->turns);
    if (revisedSinceSummary) {
        auto turns = database.turns(meetingID);
        if (!turns) {
            return std::unexpected(turns.error());
        }
        auto corrections = database.corrections(meetingID);
        if (!corrections) {
            return std::unexpected(corrections.error());
        }
        return CanonicalTranscript {existingMeeting->transcriptMD.value_or(rendered), std::move(*turns),
                                    std::move(*corrections), false};
    }
    return CanonicalTranscript {rendered, std::move(structured->turns), std::move(structured->corrections),
                                !sameText(rendered, text)};
}

std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>
PipelineMeetingRows::replaceTranscriptIfChanged(const MeetingRow& meeting, const CanonicalTranscript& transcript,
                                                const std::optional<OutputProvenance>& provenance,
                                                MeetingsDatabase& database)
{
    auto turns = database.turns(meeting.id);
    if (!turns) {
        return std::unexpected(turns.error());
    }
    auto corrections = database.corrections(meeting.id);
    if (!corrections) {
        return std::unexpected(corrections.error());
    }
    bool incrementRevision = true;
    if (meeting.transcriptMD) {
        const bool unchanged = sameText(*meeting.transcriptMD, transcript.transcript)
            && sameTurns(*turns, transcript.turns) && sameCorrectionContent(*corrections, transcript.corrections);
        if (unchanged && !transcript.protocolIsStale) {
            return std::optional<TranscriptRevisionState>();
        }
    } else {
        // The first transcript of a fresh meeting does not raise its revision.
        incrementRevision = meeting.transcriptRevision != 0 || !turns->empty() || !corrections->empty();
    }
    return database.replaceTranscript(meeting.slug, transcript.transcript, transcript.turns, transcript.corrections,
                                      provenance, incrementRevision, retainedTranscriptNow());
}

void PipelineMeetingRows::persistRetainedTranscript(PipelineQueue& queue, const QUuid& jobID)
{
    const auto& database = queue.meetingsDatabase();
    const auto job = queue.job(jobID);
    const auto* results = queue.results(jobID);
    if (!database || !job || !results || !results->finalTranscript) {
        return;
    }
    const auto failed = [] { qCCritical(lcRetained) << "Failed to write the retained transcript"; };
    const auto meeting = database->meetingBySlug(targetSlug(*job));
    if (!meeting) {
        failed();
        return;
    }
    if (!*meeting) {
        return;
    }
    const std::string text = *results->finalTranscript;
    const auto provenance = results->finalTranscriptProvenance;
    queue.updateResults(jobID, [](PipelineJobResults& r) { r.unsavedTranscript = true; });
    const auto payload = canonicalTranscript(queue, jobID, text, (*meeting)->id, *meeting, *database);
    if (!payload) {
        failed();
        return;
    }
    const auto state = replaceTranscriptIfChanged(**meeting, *payload, provenance, *database);
    if (!state) {
        failed();
        return;
    }
    queue.updateResults(jobID, [](PipelineJobResults& r) { r.unsavedTranscript = false; });
    if (!*state) {
        return;
    }
    if (const auto rows = sourceSegmentRows(queue, jobID, (*meeting)->id); !rows.empty()) {
        if (!database->replaceSourceSegments((*meeting)->id, rows)) {
            failed();
            return;
        }
    }
    if (const auto rows = diarizationRows(queue, jobID, (*meeting)->id); !rows.empty()) {
        if (!database->replaceDiarizationSegments((*meeting)->id, rows)) {
            failed();
            return;
        }
    }
    queue.announce(AppNotificationName::meetingStagesDidChange);
}
