#pragma once

#include "Cleanup/TerminologyApplier.h"
#include "Meetings/Database/TranscriptRows.h"

#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

// Carries the user's manual corrections over to a rebuilt transcript, or, when even one of
// them cannot be placed with certainty, hands back the stored transcript unchanged.
namespace TranscriptManualCorrectionReconciler {

struct Result {
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptCorrectionRow> corrections;
    bool retainedExisting = false;  // the stored turns and corrections came back
    friend bool operator==(const Result&, const Result&) = default;
};

Result reconcile(std::span<const TranscriptTurnRow> existingTurns,
                 std::span<const TranscriptCorrectionRow> existingCorrections,
                 std::span<const TranscriptTurnRow> processedTurns,
                 std::span<const TranscriptCorrectionRow> processedCorrections);

// The steps below are exposed for their tests only.

struct RawOccurrence {
    std::int64_t turnIndex = 0;
    Utf16Range range;
    friend bool operator==(const RawOccurrence&, const RawOccurrence&) = default;
};

struct Overlay {
    TranscriptCorrectionRow correction;
    std::u16string sourceText;
    std::int64_t targetTurnIndex = 0;
    Utf16Range targetRawRange;
    friend bool operator==(const Overlay&, const Overlay&) = default;
};

// Literal, non-overlapping matches in every turn's rawText, turns in idx order.
std::vector<RawOccurrence> occurrences(std::u16string_view text, std::span<const TranscriptTurnRow> turns);
// Absent: unresolvable.
std::optional<std::vector<Overlay>> overlays(std::span<const TranscriptCorrectionRow> manualCorrections,
                                             std::span<const TranscriptTurnRow> existingTurns,
                                             std::span<const TranscriptTurnRow> processedTurns);
std::optional<Utf16Range> visibleRange(Utf16Range rawRange, std::span<const TranscriptCorrectionRow> corrections);

}  // namespace TranscriptManualCorrectionReconciler
