#include "Meetings/UI/MeetingDocumentSupport.h"

#include "Meetings/Transcript/CorrectionPlanning.h"

#include <QString>

#include <algorithm>

namespace {

// A stand-in corrected form no transcript contains, so no place is excluded from the search.
const std::string objectReplacement = "\xEF\xBF\xBC";

std::vector<std::string> placeTexts(const TranscriptTurnTextSelection& selection,
                                    const std::vector<MeetingDetailContent::Turn>& turns)
{
    TranscriptPhraseSearch search;
    search.selectedText = selection.text;
    search.anchor = TranscriptPhraseSearch::Occurrence {selection.turnIndex, selection.utf16Range()};
    for (const auto& turn : turns) {
        TranscriptPhraseSearch::Turn described {turn.id, turn.text, {}};
        for (const auto& correction : turn.corrections) {
            described.correctedRanges.push_back(
                {correction.correctedUTF16Start, correction.correctedUTF16Start + correction.correctedUTF16Length});
        }
        search.turns.push_back(std::move(described));
    }
    std::vector<std::string> texts;
    for (const auto& place : search.occurrences(objectReplacement)) {
        const auto turn = std::ranges::find(turns, place.turnIndex, &MeetingDetailContent::Turn::id);
        if (turn == turns.end()) {
            continue;
        }
        if (auto text = utf16Slice(turn->text, place.visibleUTF16Range)) {
            texts.push_back(std::move(*text));
        }
    }
    return texts;
}

}  // namespace

MeetingDetailTab shownDocumentTab(std::optional<MeetingDetailTab> picked, bool hasProtocol)
{
    if (picked) {
        return *picked;
    }
    return hasProtocol ? MeetingDetailTab::protocolDoc : MeetingDetailTab::transcript;
}

std::optional<std::string> utf16Slice(std::string_view text, Utf16Range range)
{
    const QString units = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (range.lower < 0 || range.upper < range.lower || range.upper > units.size()) {
        return std::nullopt;
    }
    const auto splitsPair = [&units](std::int64_t at) {
        return at > 0 && at < units.size() && units.at(at).isLowSurrogate() && units.at(at - 1).isHighSurrogate();
    };
    if (splitsPair(range.lower) || splitsPair(range.upper)) {
        return std::nullopt;
    }
    return units.mid(range.lower, range.length()).toStdString();
}

TranscriptCorrectionPresentation TranscriptCorrectionPresentation::make(const TranscriptTurnTextSelection& selection,
                                                                       const std::vector<MeetingDetailContent::Turn>& turns)
{
    TranscriptCorrectionPresentation presentation {selection.text, {}, placeTexts(selection, turns)};
    const auto turn = std::ranges::find(turns, selection.turnIndex, &MeetingDetailContent::Turn::id);
    if (turn == turns.end()) {
        return presentation;
    }
    for (const auto& correction : turn->corrections) {
        if (correction.correctedUTF16Start == selection.utf16Range().lower
            && correction.correctedUTF16Start + correction.correctedUTF16Length == selection.utf16Range().upper) {
            // Editing an earlier correction: name what was heard before it.
            presentation.recognizedText = correction.originalText;
            presentation.initialCorrectedText = selection.text;
            break;
        }
    }
    return presentation;
}

int TranscriptCorrectionPresentation::matchCount(std::string_view correctedText) const
{
    const std::string typed = QString::fromUtf8(correctedText.data(), qsizetype(correctedText.size()))
                                  .normalized(QString::NormalizationForm_KC)
                                  .trimmed()
                                  .toStdString();
    if (typed.empty()) {
        return 0;
    }
    return int(std::ranges::count_if(matchTexts, [&typed](const std::string& text) { return text != typed; }));
}

std::string TranscriptCorrectionSheetState::id() const
{
    return std::to_string(selection.turnIndex) + "-" + std::to_string(selection.utf16Range().lower) + "-"
        + std::to_string(selection.utf16Range().upper);
}
