#pragma once

#include <QString>

#include <string>

// How "Rename with AI" ended for one meeting, with the toast sentence the command shows.
struct MeetingTitleSuggestionOutcome {
    enum class Kind { retitled, unchanged, noSuggestion, noSummary, notConfigured, remoteNotConfirmed, failed };
    Kind kind = Kind::failed;
    std::string from;  // retitled: the title before
    std::string to;    // retitled: the new title

    QString toastMessage() const;
    friend bool operator==(const MeetingTitleSuggestionOutcome&, const MeetingTitleSuggestionOutcome&) = default;
};
