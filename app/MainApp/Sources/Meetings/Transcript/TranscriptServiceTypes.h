#pragma once

#include "Cleanup/TerminologyApplier.h"
#include "Meetings/Database/MeetingRows.h"
#include "Meetings/Database/OutputProvenance.h"
#include "Meetings/Database/TranscriptReplacement.h"
#include "Meetings/Database/TranscriptRows.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Why a transcript change was refused; each case has the one sentence the user reads.
struct MeetingTranscriptServiceError {
    enum class Kind {
        terminologyVariantConflict,
        operationInProgress,
        meetingNotFound,
        noTranscript,
        turnNotFound,
        invalidSelection,
        selectionChanged,
        selectionIncludesCorrection,
        emptyCorrectForm,
        unchangedCorrection,
        persistenceFailed,
    };
    Kind kind = Kind::persistenceFailed;
    std::string variantText;  // terminologyVariantConflict only
    std::string existingCanonicalText;

    static MeetingTranscriptServiceError of(Kind kind) { return {kind, {}, {}}; }
    static MeetingTranscriptServiceError conflict(std::string variant, std::string existing)
    {
        return {Kind::terminologyVariantConflict, std::move(variant), std::move(existing)};
    }
    QString errorDescription() const;
    friend bool operator==(const MeetingTranscriptServiceError&, const MeetingTranscriptServiceError&) = default;
};

struct MeetingTranscriptCorrectionRequest {
    std::string slug;
    std::int64_t turnIndex = 0;
    std::string sourceText;  // as the turn shows it
    Utf16Range sourceUTF16Range;  // in the turn's visible text
    std::string correctedText;
    bool rememberForFuture = false;
    bool correctsAllMatches = false;
    friend bool operator==(const MeetingTranscriptCorrectionRequest&,
                           const MeetingTranscriptCorrectionRequest&) = default;
};

struct MeetingTranscriptCorrectionResult {
    std::int64_t transcriptRevision = 0;
    std::optional<RememberedTerminologyOutcome> rememberedTerminology;
    friend bool operator==(const MeetingTranscriptCorrectionResult&, const MeetingTranscriptCorrectionResult&) = default;
};

// A stored meeting as read before changing it.
struct MeetingTranscriptSnapshot {
    MeetingRow row;
    std::vector<ArtifactRow> artifacts;
    std::vector<TranscriptTurnRow> turns;  // by idx
    std::vector<TranscriptCorrectionRow> corrections;
};

// The provenance of text a model just wrote for this application version.
OutputProvenance generatedOutputProvenance(OutputContentKind kind, const OutputProvenanceDescriptor& descriptor,
                                           jsonenc::Timestamp generatedAt);
