#include "BridgeRecords.h"

#include "Support/Text/UnicodeText.h"

#include <cmath>

using nlohmann::json;

namespace BridgeTools {

namespace {

json orNull(const std::optional<std::string>& value)
{
    return value ? json(*value) : json(nullptr);
}

json orNull(const std::optional<std::int64_t>& value)
{
    return value ? json(*value) : json(nullptr);
}

// Pushes the elements one by one, so no element type needs an implicit conversion.
template <class T>
json array(const std::vector<T>& values)
{
    json list = json::array();
    for (const auto& value : values) {
        list.push_back(json(value));
    }
    return list;
}

}  // namespace

void to_json(json& j, const Workspace& value)
{
    j = {{"id", value.id}, {"name", value.name}, {"is_active", value.isActive}, {"meeting_count", value.meetingCount}};
}

void to_json(json& j, const WorkspaceList& value)
{
    j = {{"workspaces", array(value.workspaces)}};
}

void to_json(json& j, const MeetingWorkspace& value)
{
    j = {{"id", value.id}, {"name", value.name}, {"is_active", value.isActive}};
}

void to_json(json& j, const Pagination& value)
{
    j = {{"page", value.page},   {"page_size", value.pageSize},     {"returned", value.returned},
         {"total", value.total}, {"total_pages", value.totalPages}, {"has_more", value.hasMore}};
}

void to_json(json& j, const Meeting& value)
{
    j = {{"slug", value.slug},
         {"title", value.title},
         {"app_name", orNull(value.appName)},
         {"started_at", value.startedAt},
         {"duration", orNull(value.duration)},
         {"duration_seconds", orNull(value.durationSeconds)},
         {"summary_status", value.summaryStatus}};
}

void to_json(json& j, const MeetingList& value)
{
    j = {{"workspace", json(value.workspace)}, {"pagination", json(value.pagination)}, {"meetings", array(value.meetings)}};
}

void to_json(json& j, const TranscriptAnchor& value)
{
    j = {{"turn_index", value.turnIndex}, {"start_seconds", value.startSeconds}, {"transcript_revision", value.transcriptRevision}};
}

void to_json(json& j, const SearchTextOccurrence& value)
{
    j = {{"text", value.text}};
}

void to_json(json& j, const SearchTranscriptOccurrence& value)
{
    j = {{"text", value.text}, {"speaker", orNull(value.speaker)}, {"anchor", json(value.anchor)}};
}

void to_json(json& j, const SearchTextMatch& value)
{
    j = {{"meeting", json(value.meeting)}, {"occurrences", array(value.occurrences)}, {"occurrences_truncated", value.occurrencesTruncated}};
}

void to_json(json& j, const SearchTranscriptMatch& value)
{
    j = {{"meeting", json(value.meeting)}, {"occurrences", array(value.occurrences)}, {"occurrences_truncated", value.occurrencesTruncated}};
}

void to_json(json& j, const SearchTextGroup& value)
{
    j = {{"returned", value.returned}, {"has_more", value.hasMore}, {"next_cursor", orNull(value.nextCursor)}, {"matches", array(value.matches)}};
}

void to_json(json& j, const SearchTranscriptGroup& value)
{
    j = {{"returned", value.returned}, {"has_more", value.hasMore}, {"next_cursor", orNull(value.nextCursor)}, {"matches", array(value.matches)}};
}

void to_json(json& j, const Search& value)
{
    j = {{"query", value.query},
         {"workspace", json(value.workspace)},
         {"titles", json(value.titles)},
         {"summaries", json(value.summaries)},
         {"transcripts", json(value.transcripts)}};
}

void to_json(json& j, const SearchMeeting& value)
{
    const Meeting& meeting = value.meeting;
    j = {{"slug", meeting.slug}, {"title", meeting.title}, {"started_at", meeting.startedAt}, {"summary_status", meeting.summaryStatus}};
    if (meeting.appName) {
        j["app_name"] = *meeting.appName;
    }
    if (meeting.duration) {
        j["duration"] = *meeting.duration;
    }
    if (meeting.durationSeconds) {
        j["duration_seconds"] = *meeting.durationSeconds;
    }
    j["best_match"] = value.bestMatch;
    j["summary_snippets"] = array(value.summarySnippets);
}

void to_json(json& j, const MeetingSearch& value)
{
    j = {{"workspace", json(value.workspace)}, {"returned", value.returned}, {"has_more", value.hasMore}, {"meetings", array(value.meetings)}};
}

void to_json(json& j, const TranscriptTurn& value)
{
    j = {{"turn_index", value.turnIndex}, {"start_seconds", value.startSeconds}, {"speaker", orNull(value.speaker)}, {"text", value.text}};
}

void to_json(json& j, const TranscriptPage& value)
{
    j = {{"meeting", json(value.meeting)},       {"transcript_revision", value.transcriptRevision},
         {"returned", value.returned},           {"has_more", value.hasMore},
         {"next_cursor", orNull(value.nextCursor)}, {"turns", array(value.turns)}};
}

void to_json(json& j, const SummaryBatchItem& value)
{
    j = {{"slug", value.slug}};
    if (value.summary) {
        j["summary"] = *value.summary;
    }
    if (value.error) {
        j["error"] = value.error->json();
    }
}

void to_json(json& j, const SummaryBatch& value)
{
    j = {{"results", array(value.results)}};
}

void to_json(json& j, const RenamedMeeting& value)
{
    j = {{"slug", value.slug}, {"title", value.title}};
}

void to_json(json& j, const DictionaryTerm& value)
{
    j = {{"id", value.id},
         {"canonical_text", value.canonicalText},
         {"variants", array(value.variants)},
         {"is_enabled", value.isEnabled},
         {"updated_at", value.updatedAt}};
}

void to_json(json& j, const DictionaryList& value)
{
    j = {{"workspace", json(value.workspace)}, {"pagination", json(value.pagination)}, {"terms", array(value.terms)}};
}

void to_json(json& j, const DictionaryUpsert& value)
{
    j = {{"workspace", json(value.workspace)}, {"term", json(value.term)}, {"created", value.created}, {"changed", value.changed}};
}

void to_json(json& j, const Template& value)
{
    j = {{"id", value.id},
         {"name", value.name},
         {"template_description", value.templateDescription},
         {"prompt_fragment", orNull(value.promptFragment)},
         {"fragment_length", value.fragmentLength},
         {"is_built_in", value.isBuiltIn},
         {"is_enabled", value.isEnabled},
         {"auto_detect", value.autoDetect},
         {"updated_at", value.updatedAt},
         {"revision", value.revision}};
}

void to_json(json& j, const TemplateList& value)
{
    j = {{"workspace", json(value.workspace)}, {"pagination", json(value.pagination)}, {"templates", array(value.templates)}};
}

void to_json(json& j, const TemplateUpsert& value)
{
    j = {{"workspace", json(value.workspace)}, {"template", json(value.templateRecord)}, {"created", value.created}, {"changed", value.changed}};
}

std::optional<std::int64_t> roundedDuration(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0)) {
        return std::nullopt;
    }
    const double rounded = std::round(*seconds);  // halves away from zero
    if (rounded >= 9223372036854775808.0 || rounded < 1) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(rounded);
}

std::optional<std::string> durationLabel(std::optional<std::int64_t> seconds)
{
    if (!seconds || *seconds < 1) {
        return std::nullopt;
    }
    const auto part = [](std::int64_t count, const char* unit) {
        return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
    };
    std::string label;
    const auto add = [&](std::string piece) { label += (label.empty() ? "" : " ") + piece; };
    if (*seconds >= 3600) {
        add(part(*seconds / 3600, "hour"));
    }
    if (const std::int64_t minutes = (*seconds % 3600) / 60; minutes >= 1) {
        add(part(minutes, "minute"));
    }
    if (*seconds < 3600 && *seconds % 60 != 0) {
        add(part(*seconds % 60, "second"));
    }
    return label;
}

std::string isoText(jsonenc::Timestamp time)
{
    // Decoded replies hold years 0000 to 9999 only, which always format.
    return jsonenc::formatIso8601(time, jsonenc::FractionalSeconds::omit).value_or(std::string());
}

std::expected<Meeting, ClientError> publicMeeting(const AppAPI::Meeting& meeting)
{
    if (meeting.summaryStatus != "none" && meeting.summaryStatus != "current" && meeting.summaryStatus != "stale") {
        return std::unexpected(ClientError::of(ClientError::Kind::invalidResponse));
    }
    std::optional<std::string> appName;
    if (meeting.appName) {
        std::string trimmedName = unicodetext::trimmed(*meeting.appName);
        if (!trimmedName.empty() && trimmedName != meeting.title) {
            appName = std::move(trimmedName);
        }
    }
    const auto seconds = roundedDuration(meeting.durationSeconds);
    return Meeting {meeting.slug, meeting.title, appName, isoText(meeting.startedAt), durationLabel(seconds), seconds,
                    meeting.summaryStatus};
}

MeetingWorkspace publicWorkspace(const AppAPI::MeetingWorkspace& workspace)
{
    return {workspace.id, workspace.name, workspace.isActive};
}

Pagination publicPagination(const AppAPI::Pagination& p)
{
    return {p.page, p.pageSize, p.returned, p.total, p.totalPages, p.hasMore};
}

std::expected<MeetingList, ClientError> publicMeetingList(const AppAPI::MeetingList& list)
{
    const auto& p = list.pagination;
    if (p.page < 1 || p.pageSize < 1 || p.pageSize > 100 || p.returned != static_cast<std::int64_t>(list.meetings.size())
        || p.total < p.returned || p.totalPages < 1) {
        return std::unexpected(ClientError::of(ClientError::Kind::invalidResponse));
    }
    MeetingList result {publicWorkspace(list.workspace), publicPagination(p), {}};
    for (const auto& meeting : list.meetings) {
        auto converted = publicMeeting(meeting);
        if (!converted) {
            return std::unexpected(converted.error());
        }
        result.meetings.push_back(std::move(*converted));
    }
    return result;
}

}  // namespace BridgeTools
