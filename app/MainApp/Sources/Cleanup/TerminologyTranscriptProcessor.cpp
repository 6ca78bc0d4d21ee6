#include "Cleanup/TerminologyTranscriptProcessor.h"

#include "Cleanup/TranscriptTurnRenderer.h"
#include "Meetings/Database/TranscriptTurnParser.h"

#include <QUuid>

#include <algorithm>

std::vector<TranscriptCorrectionRow> TerminologyProcessedTranscript::correctionRows(std::string_view meetingID,
                                                                                    jsonenc::Timestamp createdAt) const
{
    std::vector<TranscriptCorrectionRow> rows;
    for (const Turn& turn : turns) {
        for (const TerminologyReplacement& replacement : turn.replacements) {
            TranscriptCorrectionRow row;
            row.id = jsonenc::formatUuid(QUuid::createUuid());
            row.meetingID = std::string(meetingID);
            row.turnIndex = turn.idx;
            row.terminologyEntryID = replacement.entryID;
            row.terminologyVariantID = replacement.variantID;
            row.origin = TranscriptCorrectionOrigin::terminology;
            row.originalText = replacement.sourceText;
            row.replacementText = replacement.replacementText;
            row.sourceUTF16Start = replacement.sourceUTF16Range.lower;
            row.sourceUTF16Length = replacement.sourceUTF16Range.length();
            row.correctedUTF16Start = replacement.correctedUTF16Range.lower;
            row.correctedUTF16Length = replacement.correctedUTF16Range.length();
            row.createdAt = createdAt;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

namespace TerminologyTranscriptProcessor {

TerminologyProcessedTranscript apply(std::string_view transcript, std::span<const TerminologyEntry> entries)
{
    TerminologyProcessedTranscript processed {std::string(transcript), {}};
    const std::vector<ParsedTranscriptTurn> parsed = TranscriptTurnParser::parse(transcript);
    if (parsed.empty()) {
        return processed;
    }
    const TerminologyApplier applier(entries);
    processed.turns.reserve(parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        TerminologyApplication applied = applier.apply(parsed[i].text);
        processed.turns.push_back(TerminologyProcessedTranscript::Turn {
            static_cast<std::int64_t>(i),
            parsed[i].startSeconds,
            parsed[i].speaker,
            parsed[i].text,
            std::move(applied.text),
            std::move(applied.replacements),
        });
    }
    const bool changed = std::any_of(processed.turns.begin(), processed.turns.end(),
                                     [](const auto& turn) { return !turn.replacements.empty(); });
    if (changed) {
        processed.transcript =
            TranscriptTurnRenderer::renderInOrder(std::span<const TerminologyProcessedTranscript::Turn>(processed.turns));
    }
    return processed;
}

}  // namespace TerminologyTranscriptProcessor
