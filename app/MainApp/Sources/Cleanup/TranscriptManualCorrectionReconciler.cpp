#include "Cleanup/TranscriptManualCorrectionReconciler.h"

#include "Cleanup/Utf16Text.h"

#include <algorithm>
#include <map>

namespace TranscriptManualCorrectionReconciler {

namespace {

bool overlapping(Utf16Range a, Utf16Range b)
{
    return a.lower < b.upper && b.lower < a.upper;
}

Utf16Range sourceRange(const TranscriptCorrectionRow& row)
{
    return {row.sourceUTF16Start, row.sourceUTF16Start + row.sourceUTF16Length};
}

Utf16Range correctedRange(const TranscriptCorrectionRow& row)
{
    return {row.correctedUTF16Start, row.correctedUTF16Start + row.correctedUTF16Length};
}

bool isCharacterRange(std::u16string_view text, Utf16Range range)
{
    return range.lower >= 0 && range.upper <= static_cast<std::int64_t>(text.size()) && range.lower <= range.upper
        && utf16text::isCharacterBoundary(text, range.lower) && utf16text::isCharacterBoundary(text, range.upper);
}

Result fallback(std::span<const TranscriptTurnRow> turns, std::span<const TranscriptCorrectionRow> corrections)
{
    return Result {{turns.begin(), turns.end()}, {corrections.begin(), corrections.end()}, true};
}

Result apply(const std::vector<Overlay>& overlays, std::span<const TranscriptTurnRow> processedTurns,
             std::span<const TranscriptCorrectionRow> processedCorrections,
             std::span<const TranscriptTurnRow> fallbackTurns, std::span<const TranscriptCorrectionRow> fallbackCorrections)
{
    std::vector<TranscriptTurnRow> turns(processedTurns.begin(), processedTurns.end());
    std::vector<TranscriptCorrectionRow> working(processedCorrections.begin(), processedCorrections.end());
    for (const Overlay& overlay : overlays) {
        const auto turn = std::find_if(turns.begin(), turns.end(),
                                       [&](const TranscriptTurnRow& row) { return row.idx == overlay.targetTurnIndex; });
        if (turn == turns.end()) {
            return fallback(fallbackTurns, fallbackCorrections);
        }
        std::vector<TranscriptCorrectionRow> ofTurn;
        std::copy_if(working.begin(), working.end(), std::back_inserter(ofTurn),
                     [&](const TranscriptCorrectionRow& row) { return row.turnIndex == overlay.targetTurnIndex; });
        std::u16string text = utf16text::fromUtf8(turn->text);
        const std::optional<Utf16Range> visible = visibleRange(overlay.targetRawRange, ofTurn);
        if (!visible || !isCharacterRange(text, *visible)) {
            return fallback(fallbackTurns, fallbackCorrections);
        }
        const std::u16string replacement = utf16text::fromUtf8(overlay.correction.replacementText);
        text.replace(static_cast<std::size_t>(visible->lower), static_cast<std::size_t>(visible->length()), replacement);
        turn->text = utf16text::toUtf8(text);
        const std::int64_t delta = static_cast<std::int64_t>(replacement.size()) - visible->length();

        std::vector<TranscriptCorrectionRow> rebuilt;
        rebuilt.reserve(working.size() + 1);
        for (TranscriptCorrectionRow& row : working) {
            if (row.turnIndex != overlay.targetTurnIndex) {
                rebuilt.push_back(std::move(row));
                continue;
            }
            if (overlapping(correctedRange(row), *visible)) {
                continue;  // the manual text has replaced it
            }
            if (row.correctedUTF16Start >= visible->upper) {
                row.correctedUTF16Start += delta;
            }
            rebuilt.push_back(std::move(row));
        }
        TranscriptCorrectionRow placed = overlay.correction;
        placed.meetingID = turn->meetingID;
        placed.turnIndex = overlay.targetTurnIndex;
        placed.originalText = utf16text::toUtf8(overlay.sourceText);
        placed.sourceUTF16Start = overlay.targetRawRange.lower;
        placed.sourceUTF16Length = overlay.targetRawRange.length();
        placed.correctedUTF16Start = visible->lower;
        placed.correctedUTF16Length = static_cast<std::int64_t>(replacement.size());
        rebuilt.push_back(std::move(placed));
        working = std::move(rebuilt);
    }
    std::stable_sort(working.begin(), working.end(), [](const TranscriptCorrectionRow& a, const TranscriptCorrectionRow& b) {
        if (a.turnIndex != b.turnIndex) {
            return a.turnIndex < b.turnIndex;
        }
        if (a.correctedUTF16Start != b.correctedUTF16Start) {
            return a.correctedUTF16Start < b.correctedUTF16Start;
        }
        return a.id < b.id;
    });
    return Result {std::move(turns), std::move(working), false};
}

}  // namespace

std::vector<RawOccurrence> occurrences(std::u16string_view text, std::span<const TranscriptTurnRow> turns)
{
    std::vector<RawOccurrence> found;
    if (text.empty()) {
        return found;
    }
    std::vector<const TranscriptTurnRow*> ordered;
    for (const TranscriptTurnRow& turn : turns) {
        ordered.push_back(&turn);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->idx < b->idx; });
    for (const TranscriptTurnRow* turn : ordered) {
        const std::u16string raw = utf16text::fromUtf8(turn->rawText);
        for (std::size_t at = raw.find(text); at != std::u16string::npos; at = raw.find(text, at + text.size())) {
            const auto lower = static_cast<std::int64_t>(at);
            found.push_back(RawOccurrence {turn->idx, {lower, lower + static_cast<std::int64_t>(text.size())}});
        }
    }
    return found;
}

std::optional<std::vector<Overlay>> overlays(std::span<const TranscriptCorrectionRow> manualCorrections,
                                             std::span<const TranscriptTurnRow> existingTurns,
                                             std::span<const TranscriptTurnRow> processedTurns)
{
    std::map<std::int64_t, const TranscriptTurnRow*> stored;
    for (const TranscriptTurnRow& turn : existingTurns) {
        stored.emplace(turn.idx, &turn);
    }
    std::vector<Overlay> placed;
    for (const TranscriptCorrectionRow& correction : manualCorrections) {
        const auto turn = stored.find(correction.turnIndex);
        if (turn == stored.end()) {
            return std::nullopt;
        }
        const std::u16string raw = utf16text::fromUtf8(turn->second->rawText);
        const Utf16Range range = sourceRange(correction);
        if (!isCharacterRange(raw, range)) {
            return std::nullopt;
        }
        const std::u16string sourceText = raw.substr(static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.length()));
        if (!utf16text::canonicallyEqual(sourceText, utf16text::fromUtf8(correction.originalText))) {
            return std::nullopt;
        }
        const std::vector<RawOccurrence> before = occurrences(sourceText, existingTurns);
        const auto ordinal = std::find(before.begin(), before.end(), RawOccurrence {correction.turnIndex, range});
        if (ordinal == before.end()) {
            return std::nullopt;
        }
        const std::vector<RawOccurrence> after = occurrences(sourceText, processedTurns);
        const auto k = static_cast<std::size_t>(ordinal - before.begin());
        if (after.size() <= k) {
            return std::nullopt;
        }
        placed.push_back(Overlay {correction, sourceText, after[k].turnIndex, after[k].range});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Overlay& a, const Overlay& b) {
        if (a.targetTurnIndex != b.targetTurnIndex) {
            return a.targetTurnIndex < b.targetTurnIndex;
        }
        return a.targetRawRange.lower < b.targetRawRange.lower;
    });
    std::map<std::int64_t, Utf16Range> lastInTurn;
    for (const Overlay& overlay : placed) {
        const auto last = lastInTurn.find(overlay.targetTurnIndex);
        if (last != lastInTurn.end() && overlapping(last->second, overlay.targetRawRange)) {
            return std::nullopt;
        }
        lastInTurn[overlay.targetTurnIndex] = overlay.targetRawRange;
    }
    return placed;
}

std::optional<Utf16Range> visibleRange(Utf16Range rawRange, std::span<const TranscriptCorrectionRow> corrections)
{
    std::int64_t shiftBefore = 0;
    std::int64_t shiftThrough = 0;
    for (const TranscriptCorrectionRow& row : corrections) {
        const Utf16Range source = sourceRange(row);
        if (overlapping(source, rawRange) && (source.lower < rawRange.lower || source.upper > rawRange.upper)) {
            return std::nullopt;
        }
        const std::int64_t change = row.correctedUTF16Length - row.sourceUTF16Length;
        if (source.upper <= rawRange.lower) {
            shiftBefore += change;
        }
        if (source.upper <= rawRange.upper) {
            shiftThrough += change;
        }
    }
    return Utf16Range {rawRange.lower + shiftBefore, rawRange.upper + shiftThrough};
}

Result reconcile(std::span<const TranscriptTurnRow> existingTurns,
                 std::span<const TranscriptCorrectionRow> existingCorrections,
                 std::span<const TranscriptTurnRow> processedTurns,
                 std::span<const TranscriptCorrectionRow> processedCorrections)
{
    std::vector<TranscriptCorrectionRow> manual;
    std::copy_if(existingCorrections.begin(), existingCorrections.end(), std::back_inserter(manual),
                 [](const TranscriptCorrectionRow& row) { return row.origin == TranscriptCorrectionOrigin::manual; });
    if (manual.empty()) {
        return Result {{processedTurns.begin(), processedTurns.end()}, {processedCorrections.begin(), processedCorrections.end()}, false};
    }
    const auto resolved = overlays(manual, existingTurns, processedTurns);
    if (!resolved) {
        return fallback(existingTurns, existingCorrections);
    }
    return apply(*resolved, processedTurns, processedCorrections, existingTurns, existingCorrections);
}

}  // namespace TranscriptManualCorrectionReconciler
