#pragma once

#include "Meetings/Database/MeetingSearch.h"
#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Detail/RecentCache.h"
#include "Meetings/Detail/SummaryDocument.h"
#include "Meetings/Transcript/CorrectionPlanning.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class MeetingDocumentFindScope { protocolDocument, transcript };

// Where a match lies: half-open UTF-16 ranges into the searched text.
struct DocumentSearchLocation {
    enum class Kind { protocolDocument, transcriptSpeaker, transcriptText, legacyTranscriptLine };
    Kind kind = Kind::protocolDocument;
    std::int64_t id = 0;  // the turn's id or the line's index; 0 for the summary
    std::int32_t begin = 0;
    std::int32_t end = 0;

    friend bool operator==(const DocumentSearchLocation&, const DocumentSearchLocation&) = default;
};

struct DocumentSearchMatch {
    // The same match across searches: same fragment, same occurrence number within it.
    struct ID {
        DocumentSearchLocation::Kind fragment = DocumentSearchLocation::Kind::protocolDocument;
        std::int64_t fragmentID = 0;
        int occurrence = 0;
        friend bool operator==(const ID&, const ID&) = default;
    };
    ID id;
    DocumentSearchLocation location;

    friend bool operator==(const DocumentSearchMatch&, const DocumentSearchMatch&) = default;
};

std::ostream& operator<<(std::ostream& os, const DocumentSearchMatch& match);

// Case- and accent-blind search: a collator at primary strength under the locale, matches never
// overlapping ("aa" in "aaaa" is found twice). Ranges in UTF-16 units of `text`.
namespace DocumentTextSearch {
std::vector<std::pair<std::int32_t, std::int32_t>> ranges(std::string_view text, std::string_view query,
                                                          const std::string& locale);
}

// A correction of one place (or of every place) of the phrase, as handed to the transcript service.
struct FindCorrectionDraft {
    std::int64_t turnIndex = 0;  // the turn's id
    std::string sourceText;  // the turn text at the range now
    Utf16Range sourceUTF16Range;  // in the turn's text
    std::string correctedText;  // the target form
    bool rememberForFuture = true;
    bool correctsAllMatches = false;
    friend bool operator==(const FindCorrectionDraft&, const FindCorrectionDraft&) = default;
};

// Find in one meeting document: query, scope, every match in document order and the current
// one. The summary is searched as the text the summary view shows: the styled document of its
// Markdown, made again only when the Markdown changes.
class MeetingDocumentFindModel {
public:
    explicit MeetingDocumentFindModel(std::string locale = "en_US");

    bool isPresented = false;
    int focusGeneration = 0;

    const std::string& query() const noexcept { return m_query; }
    MeetingDocumentFindScope scope() const noexcept { return m_scope; }
    const std::vector<DocumentSearchMatch>& matches() const noexcept { return m_matches; }
    std::optional<std::size_t> currentMatchIndex() const noexcept { return m_current; }
    std::optional<DocumentSearchMatch> currentMatch() const;
    // (current number from 1, total); none without a current match.
    std::optional<std::pair<std::size_t, std::size_t>> resultPosition() const;

    void setQuery(std::string query);
    void present();
    void reset();
    void activate(std::string query, const MeetingSearchTarget& target);
    void setScope(MeetingDocumentFindScope scope);
    void setLocale(std::string locale);
    void replaceDocument(std::optional<std::string> protocolMarkdown, std::vector<MeetingDetailContent::Turn> turns,
                         std::vector<std::string> legacyLines);
    const std::optional<SummaryDocument>& summaryDocument() const noexcept { return m_summaryDocument; }
    void next();
    void previous();

    std::vector<DocumentSearchMatch> protocolMatches() const;
    std::vector<DocumentSearchMatch> transcriptTextMatches(std::int64_t turnID) const;
    std::vector<DocumentSearchMatch> transcriptSpeakerMatches(std::int64_t turnID) const;
    std::vector<DocumentSearchMatch> legacyLineMatches(std::int64_t lineID) const;

    // Find and correct: while the correction row is open the matches are the phrase's places
    // as the transcript service plans corrections, minus those already reading as the target form.
    bool remembersCorrection = true;
    int correctFormFocusGeneration = 0;
    // Selects the document's Transcript tab; the owner installs it.
    std::function<void()> showTranscript;

    bool isCorrectionAvailable() const noexcept { return m_correctionAvailable; }
    bool isCorrecting() const noexcept { return m_correcting; }
    bool isApplyingCorrection() const noexcept { return m_applying; }
    bool opensCorrectingOnTranscript() const noexcept { return m_opensCorrectingOnTranscript; }
    const std::string& correctForm() const noexcept { return m_correctForm; }
    struct ResumePoint {
        std::int64_t turnID = 0;
        std::int64_t utf16Offset = 0;
        friend bool operator==(const ResumePoint&, const ResumePoint&) = default;
    };
    const std::optional<ResumePoint>& resumePoint() const noexcept { return m_resumePoint; }

    // The owner's answer: the loaded meeting has at least one transcript turn.
    void setCorrectionAvailable(bool available);
    void setCorrectForm(std::string text);
    void requestCorrecting();
    void setCorrecting(bool correcting);
    bool canApplyCorrection() const;
    std::optional<FindCorrectionDraft> correctionDraft(bool correctsAll) const;
    // Storing is a pair around the owner's asynchronous store: begin gives the draft to store (none:
    // nothing to do) and marks the model busy; finish takes whether the store succeeded.
    std::optional<FindCorrectionDraft> beginCorrection(bool all);
    void finishCorrection(bool succeeded);

private:
    struct CorrectionScan {
        std::string query;
        std::vector<MeetingDetailContent::Turn> turns;
        std::vector<TranscriptPhraseSearch::Occurrence> occurrences;
    };

    void recompute(const std::optional<DocumentSearchMatch::ID>& keep);
    void recomputeKeepingCurrent();
    void openCorrectingRow();
    void resumeAfterCorrection();
    const std::vector<TranscriptPhraseSearch::Occurrence>& scannedOccurrences();
    std::vector<DocumentSearchMatch> correctionMatches();
    std::optional<std::string> turnText(std::int64_t turnID, Utf16Range range) const;
    std::vector<DocumentSearchMatch> filtered(DocumentSearchLocation::Kind kind, std::int64_t id) const;

    std::string m_query;
    MeetingDocumentFindScope m_scope = MeetingDocumentFindScope::protocolDocument;
    std::vector<DocumentSearchMatch> m_matches;
    std::optional<std::size_t> m_current;
    std::optional<std::string> m_protocolMarkdown;
    std::optional<SummaryDocument> m_summaryDocument;
    // Going back to a meeting shown a moment ago does not style its summary again.
    RecentCache<std::string, SummaryDocument> m_styledSummaries {8};
    std::vector<MeetingDetailContent::Turn> m_turns;
    std::vector<std::string> m_legacyLines;
    std::string m_locale;

    bool m_correctionAvailable = false;
    bool m_correcting = false;
    bool m_applying = false;
    bool m_opensCorrectingOnTranscript = false;
    std::string m_correctForm;
    std::optional<ResumePoint> m_resumePoint;
    std::optional<CorrectionScan> m_scan;
};
