#include "Meetings/Transcript/CorrectionPlanning.h"

#include "Cleanup/TerminologyApplier.h"
#include "Cleanup/TranscriptTurnRenderer.h"
#include "Cleanup/Utf16Text.h"
#include "Meetings/Database/TerminologyRows.h"
#include "Meetings/Database/TextTrimming.h"
#include "Meetings/Database/TranscriptTurnParser.h"

#include <QUuid>

#include <algorithm>
#include <map>

namespace {

using correctionplanning::Error;

using Kind = MeetingTranscriptServiceError::Kind;

std::unexpected<Error> fail(Kind kind)
{
    return std::unexpected(Error::of(kind));
}

bool usable(std::u16string_view text, Utf16Range range)
{
    return range.lower >= 0 && range.lower <= range.upper && range.upper <= std::int64_t(text.size())
        && utf16text::isCharacterBoundary(text, range.lower) && utf16text::isCharacterBoundary(text, range.upper);
}

std::u16string_view slice(std::u16string_view text, Utf16Range range)
{
    return text.substr(std::size_t(range.lower), std::size_t(range.length()));
}

bool sameText(std::string_view a, std::string_view b)
{
    return a == b || utf16text::canonicallyEqual(utf16text::fromUtf8(a), utf16text::fromUtf8(b));
}

bool sameText(std::u16string_view a, std::string_view b)
{
    return utf16text::canonicallyEqual(a, utf16text::fromUtf8(b));
}

std::expected<std::string, Error> selectedText(std::u16string_view text, Utf16Range range)
{
    if (!usable(text, range) || range.length() == 0) {
        return fail(Kind::invalidSelection);
    }
    return utf16text::toUtf8(slice(text, range));
}

std::vector<TranscriptCorrectionRow> correctionsOfTurn(const std::vector<TranscriptCorrectionRow>& corrections,
                                                       std::int64_t turnIndex)
{
    std::vector<TranscriptCorrectionRow> ofTurn;
    for (const TranscriptCorrectionRow& correction : corrections) {
        if (correction.turnIndex == turnIndex) {
            ofTurn.push_back(correction);
        }
    }
    return ofTurn;
}

std::string newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

const TranscriptTurnRow* findTurn(const std::vector<TranscriptTurnRow>& turns, std::int64_t idx)
{
    const auto found = std::ranges::find(turns, idx, &TranscriptTurnRow::idx);
    return found == turns.end() ? nullptr : &*found;
}

struct AnchorMatch {
    TranscriptPhraseSearch::Occurrence occurrence;
    RawSelection selection;
};

struct ResolvedCorrections {
    PlannedCorrection anchor;
    std::vector<PlannedCorrection> others;
    std::set<std::string> removedCorrectionIDs;
};

std::expected<ResolvedCorrections, Error> resolvedCorrections(
    const std::vector<TranscriptPhraseSearch::Occurrence>& occurrences, const AnchorMatch& anchor,
    const std::vector<TranscriptTurnRow>& turns, const std::vector<TranscriptCorrectionRow>& corrections,
    std::int64_t replacementLength)
{
    ResolvedCorrections resolved;
    std::map<std::int64_t, std::int64_t> shifts;
    std::vector<PlannedCorrection> planned;
    std::optional<std::string> anchorID;
    for (const TranscriptPhraseSearch::Occurrence& occurrence : occurrences) {
        const TranscriptTurnRow* turn = findTurn(turns, occurrence.turnIndex);
        if (!turn) {
            continue;
        }
        const bool isAnchor = occurrence == anchor.occurrence;
        RawSelection selection;
        if (isAnchor) {
            selection = anchor.selection;
        } else {
            auto mapped = correctionplanning::rawSelection(*turn, correctionsOfTurn(corrections, turn->idx), occurrence.visibleUTF16Range);
            if (!mapped) {
                continue;
            }
            selection = std::move(*mapped);
        }
        if (selection.replacingCorrectionID) {
            resolved.removedCorrectionIDs.insert(*selection.replacingCorrectionID);
        }
        std::int64_t& shift = shifts[occurrence.turnIndex];
        const Utf16Range visible = occurrence.visibleUTF16Range;
        const Utf16Range corrected {shift + visible.lower, shift + visible.lower + replacementLength};
        shift += replacementLength - visible.length();
        PlannedCorrection correction {newID(), occurrence.turnIndex, selection.sourceText, selection.sourceUTF16Range,
                                      visible, corrected};
        if (isAnchor) {
            anchorID = correction.id;
        }
        planned.push_back(std::move(correction));
    }
    if (!anchorID) {
        return fail(Kind::invalidSelection);
    }
    for (PlannedCorrection& correction : planned) {
        if (correction.id == *anchorID) {
            resolved.anchor = std::move(correction);
        } else {
            resolved.others.push_back(std::move(correction));
        }
    }
    return resolved;
}

// Right to left, so the earlier places of a turn keep their offsets.
std::expected<void, Error> replace(std::vector<PlannedCorrection> planned, std::string_view replacement,
                                   std::vector<TranscriptTurnRow>& turns)
{
    std::ranges::stable_sort(planned, std::greater {}, [](const PlannedCorrection& c) { return c.visibleUTF16Range.lower; });
    if (turns.empty()) {
        return fail(Kind::invalidSelection);
    }
    const std::u16string replacement16 = utf16text::fromUtf8(replacement);
    for (const PlannedCorrection& correction : planned) {
        const auto turn = std::ranges::find(turns, correction.turnIndex, &TranscriptTurnRow::idx);
        if (turn == turns.end()) {
            return fail(Kind::invalidSelection);
        }
        std::u16string text = utf16text::fromUtf8(turn->text);
        if (!usable(text, correction.visibleUTF16Range)) {
            return fail(Kind::invalidSelection);
        }
        text.replace(std::size_t(correction.visibleUTF16Range.lower), std::size_t(correction.visibleUTF16Range.length()),
                     replacement16);
        turn->text = utf16text::toUtf8(text);
    }
    return {};
}

bool overlaps(Utf16Range a, Utf16Range b)
{
    return a.lower < b.upper && b.lower < a.upper;
}

}  // namespace

namespace correctionplanning {

std::string normalizedCorrectedForm(std::string_view text)
{
    return std::string(texttrim::trimWhitespaceAndNewlines(terminologytext::nfkc(text)));
}

std::expected<std::vector<TranscriptTurnRow>, Error> structuredTurns(const MeetingTranscriptSnapshot& snapshot)
{
    if (!snapshot.turns.empty()) {
        std::vector<TranscriptTurnRow> turns = snapshot.turns;
        std::ranges::stable_sort(turns, {}, &TranscriptTurnRow::idx);
        return turns;
    }
    const std::optional<std::string>& transcript = snapshot.row.transcriptMD;
    if (!transcript || texttrim::trimWhitespaceAndNewlines(*transcript).empty()) {
        return fail(Kind::noTranscript);
    }
    const std::vector<ParsedTranscriptTurn> parsed = TranscriptTurnParser::parse(*transcript);
    if (parsed.empty()) {
        return fail(Kind::noTranscript);
    }
    std::vector<TranscriptTurnRow> turns;
    for (const ParsedTranscriptTurn& turn : parsed) {
        turns.push_back({snapshot.row.id, std::int64_t(turns.size()), turn.startSeconds, turn.speaker, turn.text,
                         turn.text});
    }
    return turns;
}

std::expected<RawSelection, Error> rawSelection(const TranscriptTurnRow& turn,
                                                const std::vector<TranscriptCorrectionRow>& turnCorrections,
                                                Utf16Range visibleRange)
{
    const std::u16string text = utf16text::fromUtf8(turn.text);
    auto visible = selectedText(text, visibleRange);
    if (!visible) {
        return std::unexpected(visible.error());
    }
    const std::u16string raw = utf16text::fromUtf8(turn.rawText);
    std::vector<const TranscriptCorrectionRow*> overlapping;
    for (const TranscriptCorrectionRow& correction : turnCorrections) {
        const Utf16Range corrected {correction.correctedUTF16Start,
                                    correction.correctedUTF16Start + correction.correctedUTF16Length};
        if (overlaps(corrected, visibleRange)) {
            overlapping.push_back(&correction);
        }
    }
    if (!overlapping.empty()) {
        // Only one whole, intact earlier correction may be selected: the new one replaces it.
        const TranscriptCorrectionRow& only = *overlapping.front();
        const Utf16Range source {only.sourceUTF16Start, only.sourceUTF16Start + only.sourceUTF16Length};
        if (overlapping.size() != 1 || visibleRange.lower != only.correctedUTF16Start
            || visibleRange.upper != only.correctedUTF16Start + only.correctedUTF16Length
            || !sameText(only.replacementText, *visible) || !usable(raw, source)
            || !sameText(slice(raw, source), only.originalText)) {
            return fail(Kind::selectionIncludesCorrection);
        }
        return RawSelection {only.originalText, source, only.terminologyVariantID, only.id};
    }
    std::int64_t delta = 0;
    for (const TranscriptCorrectionRow& correction : turnCorrections) {
        if (correction.correctedUTF16Start + correction.correctedUTF16Length <= visibleRange.lower) {
            delta += correction.correctedUTF16Length - correction.sourceUTF16Length;
        }
    }
    const Utf16Range source {visibleRange.lower - delta, visibleRange.upper - delta};
    if (!usable(raw, source) || !sameText(slice(raw, source), *visible)) {
        return fail(Kind::selectionChanged);
    }
    return RawSelection {*visible, source, std::nullopt, std::nullopt};
}

}  // namespace correctionplanning

std::vector<TranscriptPhraseSearch::Occurrence> TranscriptPhraseSearch::occurrences(std::string_view correctedText) const
{
    const std::string corrected = correctionplanning::normalizedCorrectedForm(correctedText);
    std::vector<Occurrence> found;
    if (anchor) {
        found.push_back(*anchor);
    }
    if (corrected.empty() || sameText(corrected, selectedText)) {
        return found;
    }
    const std::vector<TerminologyEntry> entries {
        {"transcript-phrase-search", corrected, {{"transcript-phrase-search.selection", selectedText}}}};
    const TerminologyApplier applier(entries);
    for (const Turn& turn : turns) {
        for (const TerminologyReplacement& replacement : applier.apply(turn.text).replacements) {
            const Utf16Range range = replacement.sourceUTF16Range;
            if (anchor && anchor->turnIndex == turn.turnIndex && overlaps(range, anchor->visibleUTF16Range)) {
                continue;
            }
            const bool touchesCorrection = std::ranges::any_of(
                turn.correctedRanges, [&](Utf16Range corrected) { return overlaps(range, corrected) && range != corrected; });
            if (!touchesCorrection) {
                found.push_back({turn.turnIndex, range});
            }
        }
    }
    std::ranges::stable_sort(found, [](const Occurrence& a, const Occurrence& b) {
        return std::pair(a.turnIndex, a.visibleUTF16Range.lower) < std::pair(b.turnIndex, b.visibleUTF16Range.lower);
    });
    return found;
}

namespace correctionplanning {

TranscriptPhraseSearch phraseSearch(const std::vector<TranscriptTurnRow>& turns,
                                    const std::vector<TranscriptCorrectionRow>& corrections,
                                    const TranscriptPhraseSearch::Occurrence& anchor, std::string selectedText)
{
    TranscriptPhraseSearch search;
    for (const TranscriptTurnRow& turn : turns) {
        TranscriptPhraseSearch::Turn searched {turn.idx, turn.text, {}};
        for (const TranscriptCorrectionRow& correction : corrections) {
            if (correction.turnIndex == turn.idx) {
                searched.correctedRanges.push_back(
                    {correction.correctedUTF16Start, correction.correctedUTF16Start + correction.correctedUTF16Length});
            }
        }
        search.turns.push_back(std::move(searched));
    }
    search.selectedText = std::move(selectedText);
    search.anchor = anchor;
    return search;
}

std::vector<TranscriptCorrectionRow> shiftedCorrections(const std::vector<TranscriptCorrectionRow>& corrections,
                                                        const std::vector<PlannedCorrection>& replacements,
                                                        std::int64_t replacementLength,
                                                        const std::set<std::string>& removingCorrectionIDs)
{
    std::vector<TranscriptCorrectionRow> kept;
    for (const TranscriptCorrectionRow& correction : corrections) {
        if (removingCorrectionIDs.contains(correction.id)) {
            continue;
        }
        TranscriptCorrectionRow moved = correction;
        for (const PlannedCorrection& planned : replacements) {
            if (planned.turnIndex == correction.turnIndex
                && planned.visibleUTF16Range.upper <= correction.correctedUTF16Start) {
                moved.correctedUTF16Start += replacementLength - planned.visibleUTF16Range.length();
            }
        }
        kept.push_back(std::move(moved));
    }
    return kept;
}

std::expected<CorrectionPlan, Error> makeCorrectionPlan(const MeetingTranscriptSnapshot& snapshot,
                                                        const MeetingTranscriptCorrectionRequest& request,
                                                        jsonenc::Timestamp createdAt)
{
    auto turns = structuredTurns(snapshot);
    if (!turns) {
        return std::unexpected(turns.error());
    }
    const TranscriptTurnRow* turn = findTurn(*turns, request.turnIndex);
    if (!turn) {
        return fail(Kind::turnNotFound);
    }
    auto selected = selectedText(utf16text::fromUtf8(turn->text), request.sourceUTF16Range);
    if (!selected) {
        return std::unexpected(selected.error());
    }
    if (!sameText(*selected, request.sourceText)) {
        return fail(Kind::selectionChanged);
    }
    const std::string corrected = normalizedCorrectedForm(request.correctedText);
    if (corrected.empty()) {
        return fail(Kind::emptyCorrectForm);
    }
    if (sameText(corrected, *selected)) {
        return fail(Kind::unchangedCorrection);
    }
    auto selection = rawSelection(*turn, correctionsOfTurn(snapshot.corrections, turn->idx), request.sourceUTF16Range);
    if (!selection) {
        return std::unexpected(selection.error());
    }
    const TranscriptPhraseSearch::Occurrence anchor {request.turnIndex, request.sourceUTF16Range};
    const std::vector<TranscriptPhraseSearch::Occurrence> occurrences = request.correctsAllMatches
        ? phraseSearch(*turns, snapshot.corrections, anchor, *selected).occurrences(corrected)
        : std::vector {anchor};
    const auto length = std::int64_t(utf16text::fromUtf8(corrected).size());
    auto resolved = resolvedCorrections(occurrences, {anchor, *selection}, *turns, snapshot.corrections, length);
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    std::vector<PlannedCorrection> planned {resolved->anchor};
    planned.insert(planned.end(), resolved->others.begin(), resolved->others.end());
    CorrectionPlan plan;
    plan.retainedCorrections = shiftedCorrections(snapshot.corrections, planned, length, resolved->removedCorrectionIDs);
    if (auto replaced = replace(planned, corrected, *turns); !replaced) {
        return std::unexpected(replaced.error());
    }
    plan.transcript = TranscriptTurnRenderer::render(*turns);
    plan.turns = std::move(*turns);
    plan.meetingID = snapshot.row.id;
    plan.replacementText = corrected;
    plan.anchor = std::move(resolved->anchor);
    plan.others = std::move(resolved->others);
    plan.workspace = WorkspaceID {snapshot.row.workspaceID};
    plan.replacingTerminologyVariantID = selection->replacingTerminologyVariantID;
    plan.createdAt = createdAt;
    return plan;
}

}  // namespace correctionplanning

std::vector<TranscriptCorrectionRow> CorrectionPlan::correctionRows() const
{
    std::vector<TranscriptCorrectionRow> rows = retainedCorrections;
    auto add = [&](const PlannedCorrection& planned) {
        TranscriptCorrectionRow row;
        row.id = planned.id;
        row.meetingID = meetingID;
        row.turnIndex = planned.turnIndex;
        row.origin = TranscriptCorrectionOrigin::manual;
        row.originalText = planned.sourceText;
        row.replacementText = replacementText;
        row.sourceUTF16Start = planned.sourceUTF16Range.lower;
        row.sourceUTF16Length = planned.sourceUTF16Range.length();
        row.correctedUTF16Start = planned.correctedUTF16Range.lower;
        row.correctedUTF16Length = planned.correctedUTF16Range.length();
        row.createdAt = createdAt;
        rows.push_back(std::move(row));
    };
    for (const PlannedCorrection& other : others) {
        add(other);
    }
    add(anchor);
    return rows;
}
