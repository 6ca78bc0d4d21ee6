#include "Meetings/Detail/MeetingDocumentFindModel.h"

#include "Meetings/Detail/SummaryMarkdownStyler.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <ostream>

namespace {

using Kind = DocumentSearchLocation::Kind;

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
}

// The text at a UTF-16 range; none when the range does not fit.
std::optional<std::string> utf16Slice(std::string_view text, Utf16Range range)
{
    const icu::UnicodeString whole = unicode(text);
    if (range.lower < 0 || range.upper < range.lower || range.upper > whole.length()) {
        return std::nullopt;
    }
    std::string out;
    whole.tempSubStringBetween(std::int32_t(range.lower), std::int32_t(range.upper)).toUTF8String(out);
    return out;
}

std::int64_t utf16Length(std::string_view text)
{
    return unicode(text).length();
}

// Stands for "whatever the user will type": never empty and never equal to a phrase, so the
// phrase search reports every place.
constexpr std::string_view anyCorrectedForm = "\xEF\xBF\xBC";

}  // namespace

std::ostream& operator<<(std::ostream& os, const DocumentSearchMatch& match)
{
    return os << "match(kind=" << int(match.location.kind) << " id=" << match.location.id << " "
              << match.location.begin << ".." << match.location.end << " #" << match.id.occurrence << ')';
}

std::vector<std::pair<std::int32_t, std::int32_t>> DocumentTextSearch::ranges(std::string_view text,
                                                                              std::string_view query,
                                                                              const std::string& locale)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> found;
    if (query.empty() || text.empty()) {
        return found;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString haystack = unicode(text);
    icu::StringSearch search(unicode(query), haystack, icu::Locale(locale.c_str()), nullptr, status);
    if (U_FAILURE(status)) {
        return found;
    }
    // Primary strength: letters compare without case and accents.
    search.getCollator()->setStrength(icu::Collator::PRIMARY);
    search.reset();
    for (std::int32_t at = search.first(status); at != USEARCH_DONE && U_SUCCESS(status); at = search.next(status)) {
        found.emplace_back(at, at + search.getMatchedLength());
    }
    return found;
}

MeetingDocumentFindModel::MeetingDocumentFindModel(std::string locale)
    : m_locale(std::move(locale))
{
}

std::optional<DocumentSearchMatch> MeetingDocumentFindModel::currentMatch() const
{
    if (m_current && *m_current < m_matches.size()) {
        return m_matches[*m_current];
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> MeetingDocumentFindModel::resultPosition() const
{
    if (m_current && !m_matches.empty()) {
        return std::pair {*m_current + 1, m_matches.size()};
    }
    return std::nullopt;
}

void MeetingDocumentFindModel::recompute(const std::optional<DocumentSearchMatch::ID>& keep)
{
    m_matches.clear();
    m_current.reset();
    if (m_query.empty()) {
        return;
    }
    const auto add = [&](Kind kind, std::int64_t id, std::string_view text) {
        int occurrence = 0;
        for (const auto& [begin, end] : DocumentTextSearch::ranges(text, m_query, m_locale)) {
            m_matches.push_back({{kind, id, occurrence++}, {kind, id, begin, end}});
        }
    };
    if (m_correcting) {
        m_matches = correctionMatches();
    } else if (m_scope == MeetingDocumentFindScope::transcript) {
        if (!m_turns.empty()) {
            for (const auto& turn : m_turns) {
                if (turn.showsSpeaker && !turn.speaker.empty()) {
                    add(Kind::transcriptSpeaker, turn.id, turn.speaker);
                }
                add(Kind::transcriptText, turn.id, turn.text);
            }
        } else {
            for (std::size_t i = 0; i < m_legacyLines.size(); ++i) {
                add(Kind::legacyTranscriptLine, std::int64_t(i), m_legacyLines[i]);
            }
        }
    } else if (m_summaryDocument && !m_summaryDocument->text.empty()) {
        add(Kind::protocolDocument, 0, m_summaryDocument->text);
    }
    if (keep) {
        for (std::size_t i = 0; i < m_matches.size(); ++i) {
            if (m_matches[i].id == *keep) {
                m_current = i;
                return;
            }
        }
    }
    if (!m_matches.empty()) {
        m_current = 0;
    }
}

void MeetingDocumentFindModel::setQuery(std::string query)
{
    if (query == m_query) {
        return;
    }
    m_query = std::move(query);
    recompute(std::nullopt);
}

void MeetingDocumentFindModel::recomputeKeepingCurrent()
{
    const auto current = currentMatch();
    recompute(current ? std::optional(current->id) : std::nullopt);
}

void MeetingDocumentFindModel::present()
{
    isPresented = true;
    ++focusGeneration;
    setCorrecting(false);
}

void MeetingDocumentFindModel::reset()
{
    isPresented = false;
    m_query.clear();
    m_scope = MeetingDocumentFindScope::protocolDocument;
    m_matches.clear();
    m_current.reset();
    m_protocolMarkdown.reset();
    m_summaryDocument.reset();
    m_turns.clear();
    m_legacyLines.clear();
    m_correcting = false;
    m_correctForm.clear();
    remembersCorrection = true;
    m_opensCorrectingOnTranscript = false;
    m_resumePoint.reset();
}

void MeetingDocumentFindModel::activate(std::string query, const MeetingSearchTarget& target)
{
    if (target.kind == MeetingSearchTarget::Kind::titleOnly || query.empty()) {
        return;
    }
    setScope(target.kind == MeetingSearchTarget::Kind::transcript ? MeetingDocumentFindScope::transcript
                                                                  : MeetingDocumentFindScope::protocolDocument);
    setQuery(std::move(query));
    if (target.kind == MeetingSearchTarget::Kind::transcript && target.turnID) {
        for (std::size_t i = 0; i < m_matches.size(); ++i) {
            const auto& location = m_matches[i].location;
            if ((location.kind == Kind::transcriptSpeaker || location.kind == Kind::transcriptText)
                && location.id == *target.turnID) {
                m_current = i;
                break;
            }
        }
    }
    present();
}

void MeetingDocumentFindModel::setScope(MeetingDocumentFindScope scope)
{
    if (scope == m_scope) {
        return;
    }
    m_scope = scope;
    if (scope == MeetingDocumentFindScope::protocolDocument) {
        m_correcting = false;
    } else if (m_opensCorrectingOnTranscript) {
        m_opensCorrectingOnTranscript = false;
        openCorrectingRow();
    }
    recompute(std::nullopt);
}

void MeetingDocumentFindModel::setLocale(std::string locale)
{
    if (locale == m_locale) {
        return;
    }
    m_locale = std::move(locale);
    const auto current = currentMatch();
    recompute(current ? std::optional(current->id) : std::nullopt);
}

void MeetingDocumentFindModel::replaceDocument(std::optional<std::string> protocolMarkdown,
                                               std::vector<MeetingDetailContent::Turn> turns,
                                               std::vector<std::string> legacyLines)
{
    const auto current = currentMatch();
    if (protocolMarkdown != m_protocolMarkdown) {
        m_protocolMarkdown = std::move(protocolMarkdown);
        m_summaryDocument.reset();
        if (m_protocolMarkdown) {
            if (const SummaryDocument* styled = m_styledSummaries.find(*m_protocolMarkdown)) {
                m_summaryDocument = *styled;
            } else {
                m_summaryDocument = m_styledSummaries.insert(*m_protocolMarkdown,
                                                             SummaryMarkdownStyler::attributedText(*m_protocolMarkdown));
            }
        }
    }
    const bool turnsChanged = turns != m_turns;
    m_turns = std::move(turns);
    m_legacyLines = std::move(legacyLines);
    recompute(current ? std::optional(current->id) : std::nullopt);
    if (turnsChanged) {
        resumeAfterCorrection();
    }
}

void MeetingDocumentFindModel::next()
{
    if (m_matches.empty()) {
        return;
    }
    const std::ptrdiff_t index = m_current ? std::ptrdiff_t(*m_current) : -1;
    m_current = std::size_t((index + 1) % std::ptrdiff_t(m_matches.size()));
}

void MeetingDocumentFindModel::previous()
{
    if (m_matches.empty()) {
        return;
    }
    const auto count = std::ptrdiff_t(m_matches.size());
    const std::ptrdiff_t index = m_current ? std::ptrdiff_t(*m_current) : 0;
    m_current = std::size_t((index - 1 + count) % count);
}

std::vector<DocumentSearchMatch> MeetingDocumentFindModel::filtered(Kind kind, std::int64_t id) const
{
    std::vector<DocumentSearchMatch> out;
    if (!isPresented) {
        return out;
    }
    for (const auto& match : m_matches) {
        if (match.location.kind == kind && (kind == Kind::protocolDocument || match.location.id == id)) {
            out.push_back(match);
        }
    }
    return out;
}

std::vector<DocumentSearchMatch> MeetingDocumentFindModel::protocolMatches() const
{
    return filtered(Kind::protocolDocument, 0);
}

std::vector<DocumentSearchMatch> MeetingDocumentFindModel::transcriptTextMatches(std::int64_t turnID) const
{
    return filtered(Kind::transcriptText, turnID);
}

std::vector<DocumentSearchMatch> MeetingDocumentFindModel::transcriptSpeakerMatches(std::int64_t turnID) const
{
    return filtered(Kind::transcriptSpeaker, turnID);
}

std::vector<DocumentSearchMatch> MeetingDocumentFindModel::legacyLineMatches(std::int64_t lineID) const
{
    return filtered(Kind::legacyTranscriptLine, lineID);
}

void MeetingDocumentFindModel::setCorrectionAvailable(bool available)
{
    m_correctionAvailable = available;
    if (!m_correctionAvailable) {
        setCorrecting(false);
    }
}

void MeetingDocumentFindModel::setCorrectForm(std::string text)
{
    if (text == m_correctForm) {
        return;
    }
    m_correctForm = std::move(text);
    if (m_correcting) {
        recomputeKeepingCurrent();
    }
}

void MeetingDocumentFindModel::openCorrectingRow()
{
    if (!m_correctionAvailable) {
        return;
    }
    m_correcting = true;
    if (!m_query.empty()) {
        ++correctFormFocusGeneration;
    } else {
        ++focusGeneration;
    }
}

void MeetingDocumentFindModel::requestCorrecting()
{
    if (!m_correctionAvailable) {
        return;
    }
    isPresented = true;
    if (m_scope == MeetingDocumentFindScope::transcript) {
        if (!m_correcting) {
            openCorrectingRow();
            recompute(std::nullopt);
        }
    } else {
        // The row opens once the Transcript tab is shown and its scope arrives.
        m_opensCorrectingOnTranscript = true;
        if (showTranscript) {
            showTranscript();
        }
    }
}

void MeetingDocumentFindModel::setCorrecting(bool correcting)
{
    if (correcting) {
        requestCorrecting();
        return;
    }
    m_opensCorrectingOnTranscript = false;
    if (m_correcting) {
        m_correcting = false;
        recomputeKeepingCurrent();
    }
}

const std::vector<TranscriptPhraseSearch::Occurrence>& MeetingDocumentFindModel::scannedOccurrences()
{
    if (m_scan && m_scan->query == m_query && m_scan->turns == m_turns) {
        return m_scan->occurrences;
    }
    TranscriptPhraseSearch search;
    search.selectedText = m_query;
    for (const auto& turn : m_turns) {
        TranscriptPhraseSearch::Turn scanned {turn.id, turn.text, {}};
        for (const auto& correction : turn.corrections) {
            scanned.correctedRanges.push_back(
                {correction.correctedUTF16Start, correction.correctedUTF16Start + correction.correctedUTF16Length});
        }
        search.turns.push_back(std::move(scanned));
    }
    auto occurrences = search.occurrences(anyCorrectedForm);
    m_scan = CorrectionScan {m_query, m_turns, std::move(occurrences)};
    return m_scan->occurrences;
}

std::vector<DocumentSearchMatch> MeetingDocumentFindModel::correctionMatches()
{
    const std::string target = correctionplanning::normalizedCorrectedForm(m_correctForm);
    // Typing the corrected form re-filters every place: look turns up by id, and convert a
    // turn's text once for all its places (the scan reports them turn by turn).
    std::unordered_map<std::int64_t, const MeetingDetailContent::Turn*> byID;
    for (const auto& turn : m_turns) {
        byID.try_emplace(turn.id, &turn);
    }
    const MeetingDetailContent::Turn* converted = nullptr;
    icu::UnicodeString text16;
    const auto placeText = [&](std::int64_t turnID, Utf16Range range) -> std::optional<std::string> {
        const auto found = byID.find(turnID);
        if (found == byID.end()) {
            return std::nullopt;
        }
        if (found->second != converted) {
            converted = found->second;
            text16 = unicode(converted->text);
        }
        if (range.lower < 0 || range.upper < range.lower || range.upper > text16.length()) {
            return std::nullopt;
        }
        std::string out;
        text16.tempSubStringBetween(std::int32_t(range.lower), std::int32_t(range.upper)).toUTF8String(out);
        return out;
    };
    std::map<std::int64_t, int> counters;
    std::vector<DocumentSearchMatch> out;
    for (const auto& occurrence : scannedOccurrences()) {
        const auto text = placeText(occurrence.turnIndex, occurrence.visibleUTF16Range);
        // Exact comparison: a place differing from the target only in letter case stays.
        if (!text || *text == target) {
            continue;
        }
        const auto range = occurrence.visibleUTF16Range;
        int& counter = counters[occurrence.turnIndex];
        out.push_back({{Kind::transcriptText, occurrence.turnIndex, counter},
                       {Kind::transcriptText, occurrence.turnIndex, std::int32_t(range.lower), std::int32_t(range.upper)}});
        ++counter;
    }
    return out;
}

std::optional<std::string> MeetingDocumentFindModel::turnText(std::int64_t turnID, Utf16Range range) const
{
    const auto turn = std::ranges::find(m_turns, turnID, &MeetingDetailContent::Turn::id);
    if (turn == m_turns.end()) {
        return std::nullopt;
    }
    return utf16Slice(turn->text, range);
}

bool MeetingDocumentFindModel::canApplyCorrection() const
{
    return m_correcting && !m_applying && currentMatch()
        && !correctionplanning::normalizedCorrectedForm(m_correctForm).empty();
}

std::optional<FindCorrectionDraft> MeetingDocumentFindModel::correctionDraft(bool correctsAll) const
{
    if (!canApplyCorrection()) {
        return std::nullopt;
    }
    const DocumentSearchLocation location = currentMatch()->location;
    if (location.kind != Kind::transcriptText) {
        return std::nullopt;
    }
    const Utf16Range range {location.begin, location.end};
    auto source = turnText(location.id, range);
    if (!source) {
        return std::nullopt;
    }
    return FindCorrectionDraft {location.id,          std::move(*source),  range,
                                correctionplanning::normalizedCorrectedForm(m_correctForm),
                                remembersCorrection, correctsAll};
}

std::optional<FindCorrectionDraft> MeetingDocumentFindModel::beginCorrection(bool all)
{
    auto draft = correctionDraft(all);
    if (!draft) {
        return std::nullopt;
    }
    m_applying = true;
    if (all) {
        m_resumePoint.reset();
    } else {
        m_resumePoint = ResumePoint {draft->turnIndex,
                                     draft->sourceUTF16Range.lower + utf16Length(draft->correctedText)};
    }
    return draft;
}

void MeetingDocumentFindModel::finishCorrection(bool succeeded)
{
    m_applying = false;
    if (!succeeded) {
        m_resumePoint.reset();
    }
}

void MeetingDocumentFindModel::resumeAfterCorrection()
{
    if (!m_resumePoint) {
        return;
    }
    const ResumePoint point = *m_resumePoint;
    m_resumePoint.reset();
    for (std::size_t i = 0; i < m_matches.size(); ++i) {
        const auto& location = m_matches[i].location;
        if (location.kind == Kind::transcriptText
            && (location.id > point.turnID || (location.id == point.turnID && location.begin >= point.utf16Offset))) {
            m_current = i;
            return;
        }
    }
    m_current = m_matches.empty() ? std::nullopt : std::optional<std::size_t>(0);
}
