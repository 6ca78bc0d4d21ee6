#pragma once

// What the assistant access server reads and writes of dictionary terms and summary
// templates, and the refusals it words for its own wire.

#include "Meetings/Database/MeetingsDatabaseError.h"
#include "Meetings/Database/Workspace.h"
#include "Support/JsonEncoding.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Limits an assistant write is held to, in user-perceived characters.
namespace AssistantLimits {
inline constexpr std::int64_t maximumPageSize = 100;
inline constexpr std::size_t dictionaryText = 500;
inline constexpr std::size_t dictionaryVariants = 50;
inline constexpr std::size_t templateName = 100;
inline constexpr std::size_t templateDescription = 500;
inline constexpr std::size_t templateFragment = 4000;
}  // namespace AssistantLimits

struct AssistantWorkspaceName {
    WorkspaceID id;
    std::string name;
    friend bool operator==(const AssistantWorkspaceName&, const AssistantWorkspaceName&) = default;
};

// --- Dictionary ------------------------------------------------------------------------------

struct AssistantDictionaryTermRecord {
    std::string id;
    std::string canonicalText;
    std::vector<std::string> variants;  // stored order
    bool isEnabled = true;
    jsonenc::Timestamp updatedAt {};
    friend bool operator==(const AssistantDictionaryTermRecord&, const AssistantDictionaryTermRecord&) = default;
};

struct AssistantDictionaryPage {
    AssistantWorkspaceName workspace;
    std::int64_t page = 1;
    std::int64_t pageSize = 20;
    std::int64_t total = 0;
    std::vector<AssistantDictionaryTermRecord> terms;
    friend bool operator==(const AssistantDictionaryPage&, const AssistantDictionaryPage&) = default;
};

struct AssistantDictionaryUpsertResult {
    AssistantWorkspaceName workspace;
    AssistantDictionaryTermRecord term;
    bool created = false;
    bool changed = false;
    std::optional<AssistantDictionaryTermRecord> previous;  // absent exactly when created
    friend bool operator==(const AssistantDictionaryUpsertResult&, const AssistantDictionaryUpsertResult&) = default;
};

struct AssistantDictionaryError {
    enum class Kind {
        pageOutOfRange,
        unknownWorkspace,
        unknownTerm,
        invalidPagination,
        canonicalTextTooLong,
        variantTextTooLong,
        tooManyVariants,
    };
    Kind kind = Kind::invalidPagination;
    std::int64_t page = 0;  // pageOutOfRange
    std::int64_t totalPages = 0;
    friend bool operator==(const AssistantDictionaryError&, const AssistantDictionaryError&) = default;
};

// A refusal of this layer, or one of the store (dictionary refusals included).
using AssistantDictionaryFailure = std::variant<AssistantDictionaryError, MeetingsDatabaseError>;

// --- Templates -------------------------------------------------------------------------------

struct AssistantTemplateRecord {
    std::string id;
    std::string name;
    std::string templateDescription;
    std::string promptFragment;
    bool isBuiltIn = false;
    bool isEnabled = true;
    bool autoDetect = true;
    jsonenc::Timestamp updatedAt {};
    std::string revision;  // updated_at exactly as stored
    friend bool operator==(const AssistantTemplateRecord&, const AssistantTemplateRecord&) = default;
};

struct AssistantTemplatePage {
    AssistantWorkspaceName workspace;
    std::int64_t page = 1;
    std::int64_t pageSize = 20;
    std::int64_t total = 0;
    std::vector<AssistantTemplateRecord> templates;
    friend bool operator==(const AssistantTemplatePage&, const AssistantTemplatePage&) = default;
};

// The state an assistant wants; an absent field is one the request did not carry.
struct AssistantTemplateWrite {
    std::optional<std::string> name;
    std::optional<std::string> templateDescription;
    std::optional<std::string> promptFragment;
    std::optional<bool> isEnabled;
    std::optional<bool> autoDetect;
};

struct AssistantTemplateUpsertResult {
    AssistantWorkspaceName workspace;
    AssistantTemplateRecord templateRecord;
    bool created = false;
    bool changed = false;
    std::optional<AssistantTemplateRecord> previous;
    friend bool operator==(const AssistantTemplateUpsertResult&, const AssistantTemplateUpsertResult&) = default;
};

struct AssistantTemplateError {
    enum class Kind {
        pageOutOfRange,
        builtInContentIsReadOnly,
        missingField,
        unknownWorkspace,
        unknownTemplate,
        invalidPagination,
        revisionConflict,
        revisionRequired,
        revisionWithoutTemplate,
        nameTooLong,
        descriptionTooLong,
        fragmentTooLong,
    };
    Kind kind = Kind::invalidPagination;
    std::string field {};  // builtInContentIsReadOnly, missingField: "name", "template_description", …
    std::int64_t page = 0;  // pageOutOfRange
    std::int64_t totalPages = 0;
    friend bool operator==(const AssistantTemplateError&, const AssistantTemplateError&) = default;
};

using AssistantTemplateFailure = std::variant<AssistantTemplateError, MeetingsDatabaseError>;

// --- Workspaces, meeting pages and transcript pages -------------------------------------------

struct AssistantWorkspaceRecord {
    WorkspaceID id;
    std::string name;
    std::int64_t meetingCount = 0;  // in a meeting page: the filtered total
    friend bool operator==(const AssistantWorkspaceRecord&, const AssistantWorkspaceRecord&) = default;
};

struct AssistantMeetingRecord {
    std::string slug;
    std::string title;
    std::optional<std::string> appName;
    jsonenc::Timestamp startedAt {};
    std::optional<double> durationSeconds;
    std::optional<std::string> protocolMD;
    bool protocolStale = false;
    std::int64_t transcriptRevision = 0;
    friend bool operator==(const AssistantMeetingRecord&, const AssistantMeetingRecord&) = default;
};

enum class AssistantSummaryStatus { withoutSummary, current, stale };  // "none", "current", "stale"

struct AssistantMeetingFilters {
    std::optional<jsonenc::Timestamp> startedAfter;  // both exclusive
    std::optional<jsonenc::Timestamp> startedBefore;
    std::optional<std::string> appName;
    std::optional<AssistantSummaryStatus> summaryStatus;
};

struct AssistantMeetingPage {
    AssistantWorkspaceRecord workspace;
    std::int64_t page = 1;
    std::int64_t pageSize = 20;
    std::int64_t total = 0;
    std::vector<AssistantMeetingRecord> meetings;
    friend bool operator==(const AssistantMeetingPage&, const AssistantMeetingPage&) = default;
};

struct AssistantMeetingPageError {
    enum class Kind { pageOutOfRange, unknownWorkspace, invalidPagination, invalidFilters, invalidCursor };
    Kind kind = Kind::invalidPagination;
    std::int64_t page = 0;  // pageOutOfRange
    std::int64_t totalPages = 0;
    friend bool operator==(const AssistantMeetingPageError&, const AssistantMeetingPageError&) = default;
};

using AssistantMeetingPageFailure = std::variant<AssistantMeetingPageError, MeetingsDatabaseError>;

struct AssistantTranscriptTurn {
    std::int64_t turnIndex = 0;
    double startSeconds = 0;  // never negative
    std::optional<std::string> speaker;
    std::string text;
    friend bool operator==(const AssistantTranscriptTurn&, const AssistantTranscriptTurn&) = default;
};

// Where an assistant search found a transcript hit; refused once the revision has moved.
struct AssistantTranscriptAnchor {
    std::int64_t turnIndex = 0;
    double startSeconds = 0;
    std::int64_t transcriptRevision = 0;
    friend bool operator==(const AssistantTranscriptAnchor&, const AssistantTranscriptAnchor&) = default;
};

struct AssistantTranscriptPage {
    AssistantMeetingRecord meeting;
    std::int64_t transcriptRevision = 0;
    std::int64_t returned = 0;
    bool hasMore = false;
    std::optional<std::string> nextCursor;
    std::vector<AssistantTranscriptTurn> turns;
    friend bool operator==(const AssistantTranscriptPage&, const AssistantTranscriptPage&) = default;
};

enum class AssistantTranscriptError { unknownMeeting, transcriptUnavailable, invalidAnchor, invalidCursor, staleSearchHit };

using AssistantTranscriptFailure = std::variant<AssistantTranscriptError, MeetingsDatabaseError>;

// --- Assistant search ------------------------------------------------------------------------

// One cursor per result group; an absent cursor asks for the group's first page.
struct AssistantSearchCursors {
    std::optional<std::string> titles;
    std::optional<std::string> summaries;
    std::optional<std::string> transcripts;
};

struct AssistantSearchTextMatch {
    AssistantMeetingRecord meeting;
    std::vector<std::string> occurrences;  // never empty
    bool occurrencesTruncated = false;
    friend bool operator==(const AssistantSearchTextMatch&, const AssistantSearchTextMatch&) = default;
};

struct AssistantSearchTranscriptOccurrence {
    std::string text;
    std::optional<std::string> speaker;
    AssistantTranscriptAnchor anchor;
    friend bool operator==(const AssistantSearchTranscriptOccurrence&, const AssistantSearchTranscriptOccurrence&) = default;
};

struct AssistantSearchTranscriptMatch {
    AssistantMeetingRecord meeting;
    std::vector<AssistantSearchTranscriptOccurrence> occurrences;  // never empty
    bool occurrencesTruncated = false;
    friend bool operator==(const AssistantSearchTranscriptMatch&, const AssistantSearchTranscriptMatch&) = default;
};

template <class Match>
struct AssistantSearchGroup {
    std::int64_t returned = 0;
    bool hasMore = false;
    std::optional<std::string> nextCursor;  // exactly when hasMore
    std::vector<Match> matches;
    friend bool operator==(const AssistantSearchGroup&, const AssistantSearchGroup&) = default;
};

using AssistantSearchTextGroup = AssistantSearchGroup<AssistantSearchTextMatch>;
using AssistantSearchTranscriptGroup = AssistantSearchGroup<AssistantSearchTranscriptMatch>;

struct AssistantGlobalSearchPage {
    AssistantWorkspaceRecord workspace;  // meetingCount: all of the workspace's meetings
    AssistantSearchTextGroup titles;
    AssistantSearchTextGroup summaries;
    AssistantSearchTranscriptGroup transcripts;
    friend bool operator==(const AssistantGlobalSearchPage&, const AssistantGlobalSearchPage&) = default;
};

// --- Summaries and rename --------------------------------------------------------------------

struct AssistantSummaryRecord {
    std::string slug;
    std::string title;
    jsonenc::Timestamp startedAt {};
    std::optional<std::string> protocolMD;  // as stored, transcript section included
    bool protocolStale = false;
    friend bool operator==(const AssistantSummaryRecord&, const AssistantSummaryRecord&) = default;
};

struct AssistantMeetingRenameResult {
    std::string slug;
    std::string title;
    bool changed = false;
    std::optional<std::string> previousTitle;  // only when changed
    friend bool operator==(const AssistantMeetingRenameResult&, const AssistantMeetingRenameResult&) = default;
};

enum class AssistantMeetingRenameError { invalidTitle };

using AssistantRenameFailure = std::variant<AssistantMeetingRenameError, MeetingsDatabaseError>;
