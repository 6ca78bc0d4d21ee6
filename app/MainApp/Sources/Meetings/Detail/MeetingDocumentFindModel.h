#pragma once

#include "Meetings/Database/MeetingSearch.h"
#include "Meetings/Detail/MeetingDetailContent.h"

#include <cstdint>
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

// Find in one meeting document: query, scope, every match in document order and the current
// one. The summary is searched as the text the summary view shows, which the owner passes in.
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
    void replaceDocument(std::optional<std::string> summaryText, std::vector<MeetingDetailContent::Turn> turns,
                         std::vector<std::string> legacyLines);
    void next();
    void previous();

    std::vector<DocumentSearchMatch> protocolMatches() const;
    std::vector<DocumentSearchMatch> transcriptTextMatches(std::int64_t turnID) const;
    std::vector<DocumentSearchMatch> transcriptSpeakerMatches(std::int64_t turnID) const;
    std::vector<DocumentSearchMatch> legacyLineMatches(std::int64_t lineID) const;

private:
    void recompute(const std::optional<DocumentSearchMatch::ID>& keep);
    std::vector<DocumentSearchMatch> filtered(DocumentSearchLocation::Kind kind, std::int64_t id) const;

    std::string m_query;
    MeetingDocumentFindScope m_scope = MeetingDocumentFindScope::protocolDocument;
    std::vector<DocumentSearchMatch> m_matches;
    std::optional<std::size_t> m_current;
    std::optional<std::string> m_summaryText;
    std::vector<MeetingDetailContent::Turn> m_turns;
    std::vector<std::string> m_legacyLines;
    std::string m_locale;
};
