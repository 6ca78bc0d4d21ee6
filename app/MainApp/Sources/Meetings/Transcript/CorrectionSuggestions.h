#pragma once

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/TerminologyRows.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A Dictionary term offered while the corrected form is typed.
struct TranscriptCorrectionSuggestion {
    std::string entryID;
    std::string canonicalText;  // as stored
    std::optional<std::string> matchedVariant;  // the stored spelling it matched
    friend bool operator==(const TranscriptCorrectionSuggestion&, const TranscriptCorrectionSuggestion&) = default;
};

namespace TranscriptCorrectionSuggestionMatcher {

// The terms that fit the typed text, best first, at most `limit`. A term one of whose spellings
// is the selected phrase names that spelling and outranks terms that merely begin with the text.
std::vector<TranscriptCorrectionSuggestion> suggestions(std::string_view query, std::string_view selectedText,
                                                        const std::vector<TerminologyEntry>& entries, int limit);

}  // namespace TranscriptCorrectionSuggestionMatcher

// The enabled Dictionary terms of one correction's workspace, read once and shared by every
// request of that correction; a later Dictionary change is not seen. GUI thread.
class TranscriptCorrectionSuggestionSource {
public:
    using Loader = std::function<QCoro::Task<std::vector<TerminologyEntry>>()>;

    TranscriptCorrectionSuggestionSource(std::shared_ptr<MeetingsDatabase> database, WorkspaceID workspace);
    explicit TranscriptCorrectionSuggestionSource(Loader loader);

    // Never fails: a failed read gives no terms. Callers during a load wait for that load.
    QCoro::Task<std::vector<TerminologyEntry>> entries();

private:
    struct State;
    Loader m_loader;
    std::shared_ptr<State> m_state;
};
