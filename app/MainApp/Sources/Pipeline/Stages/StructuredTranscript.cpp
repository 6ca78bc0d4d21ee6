#include "Pipeline/Stages/PipelineMeetingRows.h"

#include "Pipeline/Stages/PipelineStageTypes.h"

#include "Cleanup/TerminologyTranscriptProcessor.h"
#include "Cleanup/TranscriptManualCorrectionReconciler.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/TranscriptTurnParser.h"
#include "Support/Logging.h"

#include <QString>

#include <algorithm>

TALLYHOLLOW_LOG(lcStructured, "PipelineQueue")

namespace {

// Each turn of `kept` lines up with the parsed turn at the same place, by its corrected text.
template <class Turn>
bool linesUp(const std::vector<Turn>& kept, const std::vector<ParsedTranscriptTurn>& parsed)
{
    return kept.size() == parsed.size()
        && std::ranges::equal(kept, parsed, [](const Turn& k, const ParsedTranscriptTurn& p) { return sameUnicodeText(k.text, p.text); });
}

// Speaker and start come from the final text (a speaker may have been named since); the texts
// from the turn that was kept.
template <class Turn>
std::vector<TranscriptTurnRow> pairwise(const std::vector<Turn>& kept, const std::vector<ParsedTranscriptTurn>& parsed,
                                        const std::string& meetingID)
{
    std::vector<TranscriptTurnRow> rows;
    rows.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        rows.push_back({meetingID, kept[i].idx, parsed[i].startSeconds, parsed[i].speaker, kept[i].rawText, kept[i].text});
    }
    return rows;
}

bool hasManualCorrection(const std::vector<TranscriptCorrectionRow>& corrections)
{
    return std::ranges::any_of(corrections, [](const TranscriptCorrectionRow& row) {
        return row.origin == TranscriptCorrectionOrigin::manual;
    });
}

}  // namespace

std::expected<std::optional<StructuredTranscript>, MeetingsDatabaseError>
PipelineMeetingRows::structuredProcessedTranscript(const TerminologyProcessedTranscript& processed,
                                                   const std::vector<ParsedTranscriptTurn>& parsed,
                                                   const std::string& meetingID, MeetingsDatabase& database)
{
    // The dictionary's turns belong to another text once a turn was added, dropped or edited.
    if (!linesUp(processed.turns, parsed)) {
        return std::optional<StructuredTranscript>();
    }
    StructuredTranscript rebuilt;
    rebuilt.turns = pairwise(processed.turns, parsed, meetingID);
    rebuilt.corrections = processed.correctionRows(
        meetingID, std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));

    auto storedTurns = database.turns(meetingID);
    if (!storedTurns) {
        return std::unexpected(storedTurns.error());
    }
    auto storedCorrections = database.corrections(meetingID);
    if (!storedCorrections) {
        return std::unexpected(storedCorrections.error());
    }
    if (!hasManualCorrection(*storedCorrections)) {
        return std::optional(std::move(rebuilt));
    }
    auto reconciled = TranscriptManualCorrectionReconciler::reconcile(*storedTurns, *storedCorrections, rebuilt.turns,
                                                                      rebuilt.corrections);
    if (reconciled.retainedExisting) {
        qCCritical(lcStructured) << "Late transcript rebuild retained existing manual corrections";
    }
    return std::optional(StructuredTranscript {std::move(reconciled.turns), std::move(reconciled.corrections)});
}

std::expected<StructuredTranscript, MeetingsDatabaseError> PipelineMeetingRows::structuredTranscript(
    const std::string& text, const QUuid&, const MeetingRow& existingMeeting, MeetingsDatabase& database,
    std::shared_ptr<const TerminologyProcessedTranscript> terminology) const
{
    const std::string& meetingID = existingMeeting.id;
    const auto parsed = TranscriptTurnParser::parse(text);
    if (terminology) {
        auto processed = structuredProcessedTranscript(*terminology, parsed, meetingID, database);
        if (!processed) {
            return std::unexpected(processed.error());
        }
        if (*processed) {
            return std::move(**processed);
        }
    }
    // A meeting not written yet has no stored rows, so the reads below find nothing.
    auto storedTurns = database.turns(meetingID);
    if (!storedTurns) {
        return std::unexpected(storedTurns.error());
    }
    auto storedCorrections = database.corrections(meetingID);
    if (!storedCorrections) {
        return std::unexpected(storedCorrections.error());
    }
    if (hasManualCorrection(*storedCorrections)) {
        qCCritical(lcStructured) << "Recovered transcript rebuild retained existing manual corrections";
        return StructuredTranscript {std::move(*storedTurns), std::move(*storedCorrections)};
    }
    if (!storedTurns->empty() && linesUp(*storedTurns, parsed)) {
        return StructuredTranscript {pairwise(*storedTurns, parsed, meetingID), std::move(*storedCorrections)};
    }
    StructuredTranscript rows;
    std::int64_t index = 0;
    for (const auto& turn : parsed) {
        rows.turns.push_back({meetingID, index++, turn.startSeconds, turn.speaker, turn.text, turn.text});
    }
    return rows;
}
