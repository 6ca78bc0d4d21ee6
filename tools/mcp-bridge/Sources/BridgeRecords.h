#pragma once

#include "AppAPIClient.h"
#include "MCPFailure.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// The public result records of the tools, written with snake_case keys. An absent optional is
// null where the tool's output schema requires the key and left out elsewhere.
namespace BridgeTools {

struct Workspace {
    std::string id;
    std::string name;
    bool isActive = false;
    std::int64_t meetingCount = 0;
};
struct WorkspaceList {
    std::vector<Workspace> workspaces;
};
struct MeetingWorkspace {
    std::string id;
    std::string name;
    bool isActive = false;
};
struct Pagination {
    std::int64_t page = 0;
    std::int64_t pageSize = 0;
    std::int64_t returned = 0;
    std::int64_t total = 0;
    std::int64_t totalPages = 0;
    bool hasMore = false;
};
struct Meeting {
    std::string slug;
    std::string title;
    std::optional<std::string> appName;
    std::string startedAt;
    std::optional<std::string> duration;
    std::optional<std::int64_t> durationSeconds;
    std::string summaryStatus;
};
struct MeetingList {
    MeetingWorkspace workspace;
    Pagination pagination;
    std::vector<Meeting> meetings;
};

struct TranscriptAnchor {
    std::int64_t turnIndex = 0;
    double startSeconds = 0;
    std::int64_t transcriptRevision = 0;
};
struct SearchTextOccurrence {
    std::string text;
};
struct SearchTranscriptOccurrence {
    std::string text;
    std::optional<std::string> speaker;
    TranscriptAnchor anchor;
};
template <class Occurrence>
struct SearchMatchRecord {
    Meeting meeting;
    std::vector<Occurrence> occurrences;
    bool occurrencesTruncated = false;
};
using SearchTextMatch = SearchMatchRecord<SearchTextOccurrence>;
using SearchTranscriptMatch = SearchMatchRecord<SearchTranscriptOccurrence>;
template <class Match>
struct SearchGroupRecord {
    std::int64_t returned = 0;
    bool hasMore = false;
    std::optional<std::string> nextCursor;
    std::vector<Match> matches;
};
using SearchTextGroup = SearchGroupRecord<SearchTextMatch>;
using SearchTranscriptGroup = SearchGroupRecord<SearchTranscriptMatch>;
struct Search {
    std::string query;
    MeetingWorkspace workspace;
    SearchTextGroup titles;
    SearchTextGroup summaries;
    SearchTranscriptGroup transcripts;
};
struct SearchMeeting {
    Meeting meeting;  // written flat, absent optionals left out
    std::string bestMatch;
    std::vector<std::string> summarySnippets;
};
struct MeetingSearch {
    MeetingWorkspace workspace;
    std::int64_t returned = 0;
    bool hasMore = false;
    std::vector<SearchMeeting> meetings;
};

struct TranscriptTurn {
    std::int64_t turnIndex = 0;
    double startSeconds = 0;
    std::optional<std::string> speaker;
    std::string text;
};
struct TranscriptPage {
    Meeting meeting;
    std::int64_t transcriptRevision = 0;
    std::int64_t returned = 0;
    bool hasMore = false;
    std::optional<std::string> nextCursor;
    std::vector<TranscriptTurn> turns;
};
struct SummaryBatchItem {
    std::string slug;
    std::optional<std::string> summary;
    std::optional<MCPFailure> error;
};
struct SummaryBatch {
    std::vector<SummaryBatchItem> results;
};
struct RenamedMeeting {
    std::string slug;
    std::string title;
};

struct DictionaryTerm {
    std::string id;
    std::string canonicalText;
    std::vector<std::string> variants;
    bool isEnabled = false;
    std::string updatedAt;
};
struct DictionaryList {
    MeetingWorkspace workspace;
    Pagination pagination;
    std::vector<DictionaryTerm> terms;
};
struct DictionaryUpsert {
    MeetingWorkspace workspace;
    DictionaryTerm term;
    bool created = false;
    bool changed = false;
};
struct Template {
    std::string id;
    std::string name;
    std::string templateDescription;
    std::optional<std::string> promptFragment;
    std::int64_t fragmentLength = 0;
    bool isBuiltIn = false;
    bool isEnabled = false;
    bool autoDetect = false;
    std::string updatedAt;
    std::string revision;
};
struct TemplateList {
    MeetingWorkspace workspace;
    Pagination pagination;
    std::vector<Template> templates;
};
struct TemplateUpsert {
    MeetingWorkspace workspace;
    Template templateRecord;
    bool created = false;
    bool changed = false;
};

void to_json(nlohmann::json& j, const Workspace& value);
void to_json(nlohmann::json& j, const WorkspaceList& value);
void to_json(nlohmann::json& j, const MeetingWorkspace& value);
void to_json(nlohmann::json& j, const Pagination& value);
void to_json(nlohmann::json& j, const Meeting& value);
void to_json(nlohmann::json& j, const MeetingList& value);
void to_json(nlohmann::json& j, const TranscriptAnchor& value);
void to_json(nlohmann::json& j, const SearchTextOccurrence& value);
void to_json(nlohmann::json& j, const SearchTranscriptOccurrence& value);
void to_json(nlohmann::json& j, const SearchTextMatch& value);
void to_json(nlohmann::json& j, const SearchTranscriptMatch& value);
void to_json(nlohmann::json& j, const SearchTextGroup& value);
void to_json(nlohmann::json& j, const SearchTranscriptGroup& value);
void to_json(nlohmann::json& j, const Search& value);
void to_json(nlohmann::json& j, const SearchMeeting& value);
void to_json(nlohmann::json& j, const MeetingSearch& value);
void to_json(nlohmann::json& j, const TranscriptTurn& value);
void to_json(nlohmann::json& j, const TranscriptPage& value);
void to_json(nlohmann::json& j, const SummaryBatchItem& value);
void to_json(nlohmann::json& j, const SummaryBatch& value);
void to_json(nlohmann::json& j, const RenamedMeeting& value);
void to_json(nlohmann::json& j, const DictionaryTerm& value);
void to_json(nlohmann::json& j, const DictionaryList& value);
void to_json(nlohmann::json& j, const DictionaryUpsert& value);
void to_json(nlohmann::json& j, const Template& value);
void to_json(nlohmann::json& j, const TemplateList& value);
void to_json(nlohmann::json& j, const TemplateUpsert& value);

// Whole seconds, halves away from zero; nothing for a duration under half a second.
std::optional<std::int64_t> roundedDuration(std::optional<double> seconds);
// "1 hour 2 minutes", "59 seconds"; seconds are dropped from an hour on.
std::optional<std::string> durationLabel(std::optional<std::int64_t> seconds);
// "2026-08-27T10:14:00Z".
std::string isoText(jsonenc::Timestamp time);

// Reshaping the application's records; a reply that breaks a limit is an invalid response.
std::expected<Meeting, ClientError> publicMeeting(const AppAPI::Meeting& meeting);
std::expected<MeetingList, ClientError> publicMeetingList(const AppAPI::MeetingList& list);
MeetingWorkspace publicWorkspace(const AppAPI::MeetingWorkspace& workspace);
Pagination publicPagination(const AppAPI::Pagination& pagination);

}  // namespace BridgeTools
