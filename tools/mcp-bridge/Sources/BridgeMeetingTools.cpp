#include "BridgeTools.h"

#include "BridgeDefinitions.h"

#include "Support/Text/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <set>

using nlohmann::json;

namespace BridgeTools {

namespace {

ClientError invalidResponse()
{
    return ClientError::of(ClientError::Kind::invalidResponse);
}

bool withinCharacters(const std::string& text, std::size_t limit)
{
    return !text.empty() && characterCount(text) <= limit;
}

bool validCursor(const std::optional<std::string>& cursor, bool hasMore)
{
    return hasMore ? cursor && withinCharacters(*cursor, 512) : !cursor;
}

bool validSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0;  // -0.0 >= 0 holds
}

// A required slug: a string that is not blank, sent as received.
Argument<std::string> requiredSlug(const json& arguments)
{
    const json* value = member(arguments, "slug");
    if (!value || !value->is_string() || unicodetext::trimmed(value->get_ref<const std::string&>()).empty()) {
        return std::unexpected(invalidArgument("slug must be a non-empty string.", "slug", "Retry with the exact slug from list_meetings or search."));
    }
    return value->get<std::string>();
}

struct SearchArguments {
    std::string query;
    std::optional<std::string> workspaceID;
    std::optional<std::string> startedAfter;
    std::optional<std::string> startedBefore;
    std::int64_t limit = defaultSearchLimit;
};

// Everything after the query, shared by both search tools.
Argument<SearchArguments> searchFilters(const json& arguments, std::string query)
{
    SearchArguments read {std::move(query), {}, {}, {}, defaultSearchLimit};
    auto workspace = parseOptionalNonEmptyString(member(arguments, "workspace_id"), "workspace_id");
    if (!workspace) {
        return std::unexpected(workspace.error());
    }
    auto after = parseDateTime(member(arguments, "started_after"), "started_after");
    if (!after) {
        return std::unexpected(after.error());
    }
    auto before = parseDateTime(member(arguments, "started_before"), "started_before");
    if (!before) {
        return std::unexpected(before.error());
    }
    if (auto range = validateDateRange(*after, *before); !range) {
        return std::unexpected(range.error());
    }
    auto limit = parseOptionalInteger(member(arguments, "limit"), "limit", 1, maxSearchLimit);
    if (!limit) {
        return std::unexpected(limit.error());
    }
    read.workspaceID = *workspace;
    read.startedAfter = *after;
    read.startedBefore = *before;
    read.limit = limit->value_or(defaultSearchLimit);
    return read;
}

Argument<AppAPI::SearchCursors> parseSearchCursors(const json* value)
{
    AppAPI::SearchCursors cursors;
    if (!value) {
        return cursors;
    }
    if (!value->is_object()) {
        return std::unexpected(invalidArgument("cursors must be an object.", "cursors", "Pass the per-group cursors returned by search."));
    }
    static const std::vector<std::string_view> groups {"titles", "summaries", "transcripts"};
    for (const auto& [key, item] : value->items()) {  // sorted, so the first refused name is stable
        if (std::find(groups.begin(), groups.end(), key) == groups.end()) {
            return std::unexpected(invalidArgument("That cursor group is not supported.", "cursors." + key, "Use titles, summaries, or transcripts."));
        }
    }
    std::optional<std::string>* slots[] = {&cursors.titles, &cursors.summaries, &cursors.transcripts};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const json* cursor = member(*value, groups[i]);
        if (!cursor) {
            continue;
        }
        const std::string name = "cursors." + std::string(groups[i]);
        if (!cursor->is_string() || !withinCharacters(cursor->get_ref<const std::string&>(), 512)) {
            return std::unexpected(invalidArgument(name + " must be a non-empty string of at most 512 characters.", name,
                                                   "Use the opaque next_cursor returned by search."));
        }
        *slots[i] = cursor->get<std::string>();
    }
    return cursors;
}

std::expected<SearchTextGroup, ClientError> publicTextGroup(const AppAPI::SearchGroup<AppAPI::TextOccurrence>& group, bool titleGroup)
{
    SearchTextGroup result {group.returned, group.hasMore, group.nextCursor, {}};
    for (const auto& match : group.matches) {
        const std::size_t count = match.occurrences.size();
        const bool shapeOK = titleGroup ? count == 1 && !match.occurrencesTruncated : count >= 1 && count <= 2;
        if (!shapeOK) {
            return std::unexpected(invalidResponse());
        }
        SearchTextMatch converted;
        for (const auto& occurrence : match.occurrences) {
            if (!withinCharacters(occurrence.text, titleGroup ? 500 : 1000)) {
                return std::unexpected(invalidResponse());
            }
            converted.occurrences.push_back({occurrence.text});
        }
        auto meeting = publicMeeting(match.meeting);
        if (!meeting) {
            return std::unexpected(meeting.error());
        }
        converted.meeting = std::move(*meeting);
        converted.occurrencesTruncated = match.occurrencesTruncated;
        result.matches.push_back(std::move(converted));
    }
    if (group.returned > 20 || group.returned != static_cast<std::int64_t>(group.matches.size()) || !validCursor(group.nextCursor, group.hasMore)) {
        return std::unexpected(invalidResponse());
    }
    return result;
}

std::expected<SearchTranscriptGroup, ClientError> publicTranscriptGroup(const AppAPI::SearchGroup<AppAPI::TranscriptOccurrence>& group)
{
    SearchTranscriptGroup result {group.returned, group.hasMore, group.nextCursor, {}};
    for (const auto& match : group.matches) {
        if (match.occurrences.empty() || match.occurrences.size() > 3) {
            return std::unexpected(invalidResponse());
        }
        SearchTranscriptMatch converted;
        for (const auto& occurrence : match.occurrences) {
            const auto& anchor = occurrence.anchor;
            if (!withinCharacters(occurrence.text, 1000) || (occurrence.speaker && characterCount(*occurrence.speaker) > 200)
                || anchor.turnIndex < 0 || !validSeconds(anchor.startSeconds) || anchor.transcriptRevision < 0) {
                return std::unexpected(invalidResponse());
            }
            converted.occurrences.push_back(
                {occurrence.text, occurrence.speaker, {anchor.turnIndex, anchor.startSeconds, anchor.transcriptRevision}});
        }
        auto meeting = publicMeeting(match.meeting);
        if (!meeting) {
            return std::unexpected(meeting.error());
        }
        converted.meeting = std::move(*meeting);
        converted.occurrencesTruncated = match.occurrencesTruncated;
        result.matches.push_back(std::move(converted));
    }
    if (group.returned > 20 || group.returned != static_cast<std::int64_t>(group.matches.size()) || !validCursor(group.nextCursor, group.hasMore)) {
        return std::unexpected(invalidResponse());
    }
    return result;
}

}  // namespace

QCoro::Task<json> callWorkspaces(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {})) {
        co_return failureResult(*refused);
    }
    const auto reply = co_await client.workspaces();
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    WorkspaceList list;
    for (const auto& workspace : reply->workspaces) {
        list.workspaces.push_back({workspace.id, workspace.name, workspace.isActive, workspace.meetingCount});
    }
    co_return success(list);
}

QCoro::Task<json> callMeetings(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"workspace_id", "page", "page_size", "started_after", "started_before", "app_name", "summary_status"})) {
        co_return failureResult(*refused);
    }
    AppAPI::MeetingListRequest request;
    if (const json* workspace = member(arguments, "workspace_id")) {
        if (!workspace->is_string() || unicodetext::trimmed(workspace->get_ref<const std::string&>()).empty()) {
            co_return failureResult(invalidArgument("workspace_id must be a non-empty string.", "workspace_id",
                                                    "Retry without workspace_id or use an id from list_workspaces."));
        }
        request.workspaceID = workspace->get<std::string>();
    }
    const auto page = parseOptionalInteger(member(arguments, "page"), "page", 1, std::nullopt);
    if (!page) {
        co_return failureResult(page.error());
    }
    const auto pageSize = parseOptionalInteger(member(arguments, "page_size"), "page_size", 1, maxPageSize);
    if (!pageSize) {
        co_return failureResult(pageSize.error());
    }
    const auto after = parseDateTime(member(arguments, "started_after"), "started_after");
    if (!after) {
        co_return failureResult(after.error());
    }
    const auto before = parseDateTime(member(arguments, "started_before"), "started_before");
    if (!before) {
        co_return failureResult(before.error());
    }
    if (const auto range = validateDateRange(*after, *before); !range) {
        co_return failureResult(range.error());
    }
    const auto appName = parseOptionalNonEmptyString(member(arguments, "app_name"), "app_name");
    if (!appName) {
        co_return failureResult(appName.error());
    }
    const auto status = parseEnumString(member(arguments, "summary_status"), "summary_status", {"none", "current", "stale"});
    if (!status) {
        co_return failureResult(status.error());
    }
    request.page = page->value_or(1);
    request.pageSize = pageSize->value_or(defaultPageSize);
    request.startedAfter = *after;
    request.startedBefore = *before;
    request.appName = *appName;
    request.summaryStatus = *status;
    const auto reply = co_await client.meetings(std::move(request));
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    const auto list = publicMeetingList(*reply);
    if (!list) {
        co_return failureResult(list.error().failure());
    }
    co_return success(*list);
}

QCoro::Task<json> callSummary(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"slug"})) {
        co_return failureResult(*refused);
    }
    const json* slug = member(arguments, "slug");
    const char* hint = "Retry with the exact slug from list_meetings.";
    if (!slug || !slug->is_string()) {
        co_return failureResult(invalidArgument("slug must be a string.", "slug", hint));
    }
    if (unicodetext::trimmed(slug->get_ref<const std::string&>()).empty()) {
        co_return failureResult(invalidArgument("slug must not be empty.", "slug", hint));
    }
    const auto reply = co_await client.summary(slug->get<std::string>());
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    co_return summaryResult(reply->summary);
}

std::expected<Search, ClientError> publicSearch(const AppAPI::Search& reply)
{
    if (!withinCharacters(reply.query, 500)) {
        return std::unexpected(invalidResponse());
    }
    auto titles = publicTextGroup(reply.titles, true);
    if (!titles) {
        return std::unexpected(titles.error());
    }
    auto summaries = publicTextGroup(reply.summaries, false);
    if (!summaries) {
        return std::unexpected(summaries.error());
    }
    auto transcripts = publicTranscriptGroup(reply.transcripts);
    if (!transcripts) {
        return std::unexpected(transcripts.error());
    }
    return Search {reply.query, publicWorkspace(reply.workspace), std::move(*titles), std::move(*summaries), std::move(*transcripts)};
}

QCoro::Task<json> callSearch(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"query", "workspace_id", "started_after", "started_before", "limit", "cursors"})) {
        co_return failureResult(*refused);
    }
    const char* wordsHint = "Retry with words from a meeting Title, Summary, or Transcript.";
    const json* query = member(arguments, "query");
    if (!query || !query->is_string()) {
        co_return failureResult(invalidArgument("query must be a string.", "query", wordsHint));
    }
    std::string text = unicodetext::trimmed(query->get_ref<const std::string&>());
    if (text.empty()) {
        co_return failureResult(invalidArgument("query must not be empty.", "query", wordsHint));
    }
    if (characterCount(text) > 500) {
        co_return failureResult(invalidArgument("query must not exceed 500 characters.", "query", "Retry with a shorter search query."));
    }
    if (!unicodetext::containsLetterOrNumber(text)) {
        co_return failureResult(invalidArgument("query must contain at least one letter or number.", "query", wordsHint));
    }
    auto read = searchFilters(arguments, std::move(text));
    if (!read) {
        co_return failureResult(read.error());
    }
    auto cursors = parseSearchCursors(member(arguments, "cursors"));
    if (!cursors) {
        co_return failureResult(cursors.error());
    }
    const auto reply = co_await client.search(read->query, read->workspaceID, read->startedAfter, read->startedBefore, read->limit, *cursors);
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    const auto result = publicSearch(*reply);
    if (!result) {
        co_return failureResult(result.error().failure());
    }
    co_return success(*result);
}

// The legacy flat list, made from the grouped reply: title matches first, then summary matches
// not yet listed, at most `limit`; each meeting's summary occurrences are its snippets.
std::expected<MeetingSearch, ClientError> publicMeetingSearch(const AppAPI::Search& reply, std::int64_t limit)
{
    struct Hit {
        const AppAPI::Meeting* meeting;
        std::string bestMatch;
    };
    std::vector<Hit> hits;
    std::set<std::string> listed;
    bool cut = false;
    const auto add = [&](const AppAPI::Meeting& meeting, const char* bestMatch) {
        if (!listed.insert(meeting.slug).second) {
            return;
        }
        if (static_cast<std::int64_t>(hits.size()) >= limit) {
            cut = true;
            return;
        }
        hits.push_back({&meeting, bestMatch});
    };
    for (const auto& match : reply.titles.matches) {
        add(match.meeting, "title");
    }
    for (const auto& match : reply.summaries.matches) {
        add(match.meeting, "summary");
    }
    MeetingSearch result {publicWorkspace(reply.workspace), static_cast<std::int64_t>(hits.size()),
                          reply.titles.hasMore || reply.summaries.hasMore || cut, {}};
    if (result.returned > 20) {
        return std::unexpected(invalidResponse());
    }
    for (const auto& hit : hits) {
        const AppAPI::Meeting& meeting = *hit.meeting;
        if (meeting.summaryStatus != "none" && meeting.summaryStatus != "current" && meeting.summaryStatus != "stale") {
            return std::unexpected(invalidResponse());
        }
        std::vector<std::string> snippets;
        for (const auto& match : reply.summaries.matches) {
            if (match.meeting.slug == meeting.slug) {
                for (const auto& occurrence : match.occurrences) {
                    snippets.push_back(occurrence.text);
                }
            }
        }
        if (snippets.size() > 2) {
            return std::unexpected(invalidResponse());
        }
        const auto seconds = roundedDuration(meeting.durationSeconds);
        result.meetings.push_back({Meeting {meeting.slug, meeting.title, meeting.appName, isoText(meeting.startedAt),
                                            durationLabel(seconds), seconds, meeting.summaryStatus},
                                   hit.bestMatch, std::move(snippets)});
    }
    return result;
}

QCoro::Task<json> callLegacySearch(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"query", "workspace_id", "started_after", "started_before", "limit"})) {
        co_return failureResult(*refused);
    }
    const json* query = member(arguments, "query");
    if (!query || !query->is_string()) {
        co_return failureResult({"invalid_argument", "query must be a string.", "query", std::nullopt});
    }
    std::string text = unicodetext::trimmed(query->get_ref<const std::string&>());
    if (text.empty() || characterCount(text) > 500 || !unicodetext::containsLetterOrNumber(text)) {
        co_return failureResult({"invalid_argument", "query is not valid.", "query", std::nullopt});
    }
    auto read = searchFilters(arguments, std::move(text));
    if (!read) {
        co_return failureResult(read.error());
    }
    const auto reply = co_await client.searchMeetings(read->query, read->workspaceID, read->startedAfter, read->startedBefore, read->limit);
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    const auto result = publicMeetingSearch(*reply, read->limit);
    if (!result) {
        co_return failureResult(result.error().failure());
    }
    co_return success(*result);
}

std::expected<TranscriptPage, ClientError> publicTranscript(const AppAPI::TranscriptPage& reply)
{
    if (reply.transcriptRevision < 0 || reply.returned < 0 || reply.returned != static_cast<std::int64_t>(reply.turns.size())
        || reply.returned > 100) {
        return std::unexpected(invalidResponse());
    }
    TranscriptPage page {{}, reply.transcriptRevision, reply.returned, reply.hasMore, reply.nextCursor, {}};
    for (const auto& turn : reply.turns) {
        if (turn.turnIndex < 0 || !validSeconds(turn.startSeconds) || (turn.speaker && characterCount(*turn.speaker) > 200)) {
            return std::unexpected(invalidResponse());
        }
        page.turns.push_back({turn.turnIndex, turn.startSeconds, turn.speaker, turn.text});
    }
    if (!validCursor(reply.nextCursor, reply.hasMore)) {
        return std::unexpected(invalidResponse());
    }
    auto meeting = publicMeeting(reply.meeting);
    if (!meeting) {
        return std::unexpected(meeting.error());
    }
    page.meeting = std::move(*meeting);
    return page;
}

QCoro::Task<json> callTranscript(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"slug", "anchor", "before", "after", "cursor", "limit"})) {
        co_return failureResult(*refused);
    }
    const auto slug = requiredSlug(arguments);
    if (!slug) {
        co_return failureResult(slug.error());
    }
    std::optional<AppAPI::TranscriptAnchor> anchor;
    if (const json* value = member(arguments, "anchor")) {
        const auto wholeAtLeastZero = [](const json* v) {
            return v && v->is_number_integer() && (v->is_number_unsigned() || v->get<std::int64_t>() >= 0)
                   && !(v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX));
        };
        const json* turn = member(*value, "turn_index");
        const json* start = member(*value, "start_seconds");
        const json* revision = member(*value, "transcript_revision");
        const bool valid = value->is_object() && value->size() == 3 && wholeAtLeastZero(turn) && wholeAtLeastZero(revision) && start
                           && start->is_number() && validSeconds(start->get<double>());
        if (!valid) {
            co_return failureResult(invalidArgument("anchor must contain turn_index, start_seconds, and transcript_revision.", "anchor",
                                                    "Pass the anchor from a search transcript occurrence unchanged."));
        }
        anchor = AppAPI::TranscriptAnchor {turn->get<std::int64_t>(), start->get<double>(), revision->get<std::int64_t>()};
    }
    std::optional<std::string> cursor;
    if (const json* value = member(arguments, "cursor")) {
        if (!value->is_string() || !withinCharacters(value->get_ref<const std::string&>(), 512)) {
            co_return failureResult(invalidArgument("cursor must be a non-empty string of at most 512 characters.", "cursor",
                                                    "Use next_cursor returned by get_meeting_transcript."));
        }
        cursor = value->get<std::string>();
    }
    if (anchor && cursor) {
        co_return failureResult(invalidArgument("anchor and cursor are mutually exclusive.", "cursor",
                                                "Pass the search anchor or a continuation cursor, not both."));
    }
    const auto before = parseOptionalInteger(member(arguments, "before"), "before", 0, 20);
    if (!before) {
        co_return failureResult(before.error());
    }
    const auto after = parseOptionalInteger(member(arguments, "after"), "after", 0, 50);
    if (!after) {
        co_return failureResult(after.error());
    }
    if (!anchor && (*before || *after)) {
        co_return failureResult(invalidArgument("before and after require an anchor.", *before ? "before" : "after",
                                                "Use before and after with the anchor from search."));
    }
    const auto limit = parseOptionalInteger(member(arguments, "limit"), "limit", 1, 100);
    if (!limit) {
        co_return failureResult(limit.error());
    }
    const auto reply = co_await client.transcript(*slug, anchor, *before, *after, cursor, *limit);
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    const auto page = publicTranscript(*reply);
    if (!page) {
        co_return failureResult(page.error().failure());
    }
    co_return success(*page);
}

std::expected<SummaryBatch, ClientError> publicSummaryBatch(const AppAPI::SummaryBatch& reply, const std::vector<std::string>& slugs)
{
    if (reply.results.size() != slugs.size()) {
        return std::unexpected(invalidResponse());
    }
    SummaryBatch batch;
    for (std::size_t i = 0; i < slugs.size(); ++i) {
        const auto& item = reply.results[i];
        if (item.slug != slugs[i] || item.summary.has_value() == item.error.has_value()) {
            return std::unexpected(invalidResponse());
        }
        batch.results.push_back({item.slug, item.summary, item.error});
    }
    return batch;
}

QCoro::Task<json> callSummaryBatch(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"slugs"})) {
        co_return failureResult(*refused);
    }
    const char* hint = "Retry with exact slugs returned by list_meetings or search.";
    const json* value = member(arguments, "slugs");
    if (!value || !value->is_array()) {
        co_return failureResult(invalidArgument("slugs must be an array of strings.", "slugs", hint));
    }
    if (value->empty() || value->size() > static_cast<std::size_t>(summaryBatchLimit)) {
        co_return failureResult(invalidArgument("slugs must contain from 1 to 20 items.", "slugs", "Split larger requests into batches of at most 20."));
    }
    std::vector<std::string> slugs;
    for (const auto& item : *value) {
        if (!item.is_string()) {
            co_return failureResult(invalidArgument("Every item in slugs must be a string.", "slugs", hint));
        }
        if (unicodetext::trimmed(item.get_ref<const std::string&>()).empty()) {
            co_return failureResult(invalidArgument("slugs must not contain an empty value.", "slugs", hint));
        }
        slugs.push_back(item.get<std::string>());
    }
    if (std::set<std::string>(slugs.begin(), slugs.end()).size() != slugs.size()) {
        co_return failureResult(invalidArgument("slugs must not contain duplicates.", "slugs", "Include each meeting slug once."));
    }
    const auto reply = co_await client.summaries(slugs);
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    const auto batch = publicSummaryBatch(*reply, slugs);
    if (!batch) {
        co_return failureResult(batch.error().failure());
    }
    co_return success(*batch);
}

QCoro::Task<json> callRename(json arguments, AppAPIClient client)
{
    if (auto refused = validate(arguments, {"slug", "title"})) {
        co_return failureResult(*refused);
    }
    const auto slug = requiredSlug(arguments);
    if (!slug) {
        co_return failureResult(slug.error());
    }
    const json* title = member(arguments, "title");
    if (!title || !title->is_string()) {
        co_return failureResult(invalidArgument("title must be a string.", "title", "Retry with a non-empty meeting title."));
    }
    std::string trimmedTitle = unicodetext::trimmed(title->get_ref<const std::string&>());
    if (trimmedTitle.empty()) {
        co_return failureResult(invalidArgument("title must not be empty.", "title", "Retry with a non-empty meeting title."));
    }
    const auto reply = co_await client.renameMeeting(*slug, std::move(trimmedTitle));
    if (!reply) {
        co_return failureResult(reply.error().failure());
    }
    if (reply->slug != *slug || reply->title.empty()) {
        co_return failureResult(invalidResponse().failure());
    }
    co_return success(RenamedMeeting {reply->slug, reply->title});
}

}  // namespace BridgeTools
