#pragma once

#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Detail/TranscriptEditingRules.h"
#include "Meetings/Transcript/TranscriptServiceTypes.h"
#include "Support/JsonEncoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The two tabs of a meeting document.
enum class MeetingDetailTab { protocolDoc, transcript };

// The tab shown: the user's pick, else Summary when the meeting has one, else Transcript.
MeetingDetailTab shownDocumentTab(std::optional<MeetingDetailTab> picked, bool hasProtocol);

// What the find model searches: the loaded document of one meeting. Any change, even of one
// correction, is a new document.
struct FindDocumentSnapshot {
    std::string recordID;
    std::optional<std::string> protocolMarkdown;
    std::vector<MeetingDetailContent::Turn> turns;
    std::vector<std::string> legacyLines;
    friend bool operator==(const FindDocumentSnapshot&, const FindDocumentSnapshot&) = default;
};

// What the correction sheet opens with, and where else the same correction would land.
struct TranscriptCorrectionPresentation {
    std::string recognizedText;
    std::string initialCorrectedText;  // empty for a new correction
    std::vector<std::string> matchTexts;  // the selection's own place first

    static TranscriptCorrectionPresentation make(const TranscriptTurnTextSelection& selection,
                                                 const std::vector<MeetingDetailContent::Turn>& turns);
    // Places the typed correction would change: compared after NFKC and trimming; a place that
    // already reads as the correction does not count.
    int matchCount(std::string_view correctedText) const;

    friend bool operator==(const TranscriptCorrectionPresentation&, const TranscriptCorrectionPresentation&) = default;
};

// One open correction sheet. A new selection range is a new sheet.
struct TranscriptCorrectionSheetState {
    TranscriptTurnTextSelection selection;
    TranscriptCorrectionPresentation presentation;

    // "<turn>-<lower>-<upper>".
    std::string id() const;
    friend bool operator==(const TranscriptCorrectionSheetState&, const TranscriptCorrectionSheetState&) = default;
};

// The key of the content task: another meeting, another version, or a document appearing or going.
struct DocumentLoadKey {
    std::string id;
    jsonenc::Timestamp version {};
    bool hasDocument = false;
    friend bool operator==(const DocumentLoadKey&, const DocumentLoadKey&) = default;
};

// The key of the unnamed-speaker count.
struct UnnamedSpeakersKey {
    std::string id;
    bool awaiting = false;
    friend bool operator==(const UnnamedSpeakersKey&, const UnnamedSpeakersKey&) = default;
};

// The text at a UTF-16 range of UTF-8 text; none outside it or when it splits a surrogate pair.
std::optional<std::string> utf16Slice(std::string_view text, Utf16Range range);
