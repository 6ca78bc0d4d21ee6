// The routes that address one meeting by slug: summary, summaries, rename and transcript.

#include "Assistants/AssistantAccessServer.h"

#include "Meetings/Database/MeetingSummaryMarkdown.h"

#include <charconv>
#include <cmath>
#include <set>

using namespace AssistantAPI;

namespace {

constexpr std::int64_t batchLimit = 20;
const std::string listMeetingsSlugHint = "Retry with the exact slug from list_meetings.";
const std::string transcriptSlugHint = "Retry with the exact slug from list_meetings or search.";

HTTPResponse bad(std::string message, std::optional<std::string> argument, std::string hint)
{
    return jsonError(invalidArgument(std::move(message), std::move(argument), std::move(hint)), 400);
}

std::optional<std::string> summaryBody(const AssistantSummaryRecord& record)
{
    if (!record.protocolMD) {
        return std::nullopt;
    }
    return MeetingSummaryMarkdown::split(*record.protocolMD).body;
}

Failure summaryUnavailable()
{
    return {"summary_unavailable", "That meeting has no Summary yet.", "slug", "Retry after Tallyhollow finishes generating its Summary."};
}

std::variant<std::vector<std::string>, HTTPResponse> summaryBatchSlugs(std::string_view body)
{
    auto object = jsonObject(body, {"slugs"});
    if (auto* refused = std::get_if<HTTPResponse>(&object)) {
        return std::move(*refused);
    }
    const auto& json = std::get<nlohmann::json>(object);
    const std::string hint = "Retry with exact slugs returned by list_meetings or search.";
    const auto found = json.find("slugs");
    if (found == json.end() || !found->is_array()) {
        return bad("slugs must be an array of strings.", "slugs", hint);
    }
    if (!std::all_of(found->begin(), found->end(), [](const auto& item) { return item.is_string(); })) {
        return bad("Every item in slugs must be a string.", "slugs", hint);
    }
    if (found->empty() || std::int64_t(found->size()) > batchLimit) {
        return bad("slugs must contain from 1 to " + std::to_string(batchLimit) + " items.", "slugs",
                   "Split larger requests into batches of at most " + std::to_string(batchLimit) + ".");
    }
    std::vector<std::string> slugs;
    for (const auto& item : *found) {
        slugs.push_back(item.get<std::string>());
    }
    if (std::any_of(slugs.begin(), slugs.end(), [](const std::string& slug) { return trimmed(slug).empty(); })) {
        return bad("slugs must not contain an empty value.", "slugs", hint);
    }
    if (std::set<std::string>(slugs.begin(), slugs.end()).size() != slugs.size()) {
        return bad("slugs must not contain duplicates.", "slugs", "Include each meeting slug once.");
    }
    return slugs;
}

std::variant<std::string, HTTPResponse> renameTitle(std::string_view body)
{
    auto object = jsonObject(body, {"title"});
    if (auto* refused = std::get_if<HTTPResponse>(&object)) {
        return std::move(*refused);
    }
    const auto& json = std::get<nlohmann::json>(object);
    const auto found = json.find("title");
    if (found == json.end() || !found->is_string()) {
        return bad("title must be a string.", "title", "Retry with the new meeting title.");
    }
    std::string title = trimmed(found->get<std::string>());
    if (title.empty()) {
        return bad("title must not be empty.", "title", "Retry with a non-empty meeting title.");
    }
    return title;
}

// Base-10, an optional sign, digits only, within 64 bits, not negative.
std::optional<std::int64_t> anchorInteger(const std::string& text)
{
    return integerParameter(text, 0, 0, std::nullopt);
}

std::optional<double> anchorSeconds(std::string text)
{
    if (text.starts_with('+')) {
        text.erase(0, 1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc {} || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

struct TranscriptRequest {
    std::optional<AssistantTranscriptAnchor> anchor;
    std::int64_t before = 3;
    std::int64_t after = 3;
    std::optional<std::string> cursor;
    std::int64_t limit = 20;
};

std::variant<TranscriptRequest, HTTPResponse> transcriptRequest(std::string_view target)
{
    const auto parsed = queryItems(target, {"turn_index", "start_seconds", "transcript_revision", "before", "after", "cursor", "limit"});
    if (const auto* failure = std::get_if<Failure>(&parsed)) {
        return jsonError(*failure, 400);
    }
    const Query& query = std::get<Query>(parsed);
    TranscriptRequest request;
    const char* anchorNames[] = {"turn_index", "start_seconds", "transcript_revision"};
    const auto present = std::count_if(std::begin(anchorNames), std::end(anchorNames), [&](const char* name) { return query.contains(name); });
    if (present == 1 || present == 2) {
        const char* first = *std::find_if(std::begin(anchorNames), std::end(anchorNames), [&](const char* name) { return query.contains(name); });
        return bad("turn_index, start_seconds, and transcript_revision must be provided together.", first,
                   "Pass the anchor object returned in a transcript search occurrence.");
    }
    if (present == 3) {
        const auto index = anchorInteger(query.at("turn_index"));
        const auto seconds = anchorSeconds(query.at("start_seconds"));
        const auto revision = anchorInteger(query.at("transcript_revision"));
        if (!index || !seconds || !revision) {
            return bad("The transcript anchor contains invalid numeric values.", "anchor",
                       "Reuse the anchor returned by search without changing it.");
        }
        request.anchor = AssistantTranscriptAnchor {*index, *seconds, *revision};
    }
    const auto before = integerParameter(queryValue(query, "before"), 3, 0, 20);
    const auto after = integerParameter(queryValue(query, "after"), 3, 0, 50);
    const auto limit = integerParameter(queryValue(query, "limit"), 20, 1, 100);
    if (!before || !after || !limit) {
        return bad("before, after, and limit must be within their documented ranges.", query.contains("before") ? "before" : "limit",
                   "Use before 0–20, after 0–50, and limit 1–100.");
    }
    request.before = *before;
    request.after = *after;
    request.limit = *limit;
    if (const auto cursor = queryValue(query, "cursor")) {
        if (cursor->empty() || cursor->size() > 512) {
            return bad("cursor must be a non-empty value of at most 512 characters.", "cursor",
                       "Use next_cursor returned by get_meeting_transcript.");
        }
        request.cursor = *cursor;
    }
    if (request.anchor && request.cursor) {
        return bad("anchor and cursor are mutually exclusive.", "cursor", "Start from the search anchor or continue with a cursor, not both.");
    }
    if (!request.anchor && (query.contains("before") || query.contains("after"))) {
        return bad("before and after require an anchor.", query.contains("before") ? "before" : "after",
                   "Use before and after with the anchor from search.");
    }
    return request;
}

HTTPResponse transcriptError(AssistantTranscriptError error)
{
    switch (error) {
    case AssistantTranscriptError::unknownMeeting:
        return jsonError({"unknown_meeting", "No meeting with that slug.", "slug", "Retry with a slug from list_meetings or search."}, 404);
    case AssistantTranscriptError::transcriptUnavailable:
        return jsonError({"transcript_unavailable", "That meeting has no transcript yet.", "slug",
                          "Retry after Tallyhollow finishes transcribing the meeting."},
                         404);
    case AssistantTranscriptError::invalidAnchor:
        return bad("The transcript anchor or paging values are not valid.", "anchor",
                   "Use an anchor returned by search and the documented paging limits.");
    case AssistantTranscriptError::invalidCursor:
        return bad("The transcript cursor is not valid for this meeting.", "cursor", "Use next_cursor returned by get_meeting_transcript.");
    case AssistantTranscriptError::staleSearchHit:
        return jsonError({"stale_search_hit", "The transcript changed after this search result was created.", std::nullopt,
                          "Run search again and use the new anchor."},
                         409);
    }
    return unavailable("unknown transcript error");
}

}  // namespace

QCoro::Task<HTTPResponse> AssistantAccessServer::summaryResponse(std::string slug)
{
    if (trimmed(slug).empty()) {
        co_return bad("slug must not be empty.", "slug", listMeetingsSlugHint);
    }
    const auto record = co_await m_operations.summary(slug);
    if (!record) {
        co_return unavailable(describe(record.error()));
    }
    if (!*record) {
        co_return jsonError({"unknown_meeting", "No meeting with that slug. Call list_meetings to see the available slugs.", "slug",
                             "Retry with a slug from list_meetings."},
                            404);
    }
    const auto body = summaryBody(**record);
    if (!body) {
        co_return jsonError(summaryUnavailable(), 404);
    }
    co_return respond({{"slug", (*record)->slug}, {"title", (*record)->title},
                       {"started_at", jsonenc::formatIso8601((*record)->startedAt).value_or("")}, {"summary", *body}});
}

QCoro::Task<HTTPResponse> AssistantAccessServer::summaryBatchResponse(HTTPRequest request)
{
    auto slugs = summaryBatchSlugs(request.body);
    if (auto* refused = std::get_if<HTTPResponse>(&slugs)) {
        co_return std::move(*refused);
    }
    const auto& wanted = std::get<std::vector<std::string>>(slugs);
    const auto records = co_await m_operations.summaries(wanted);
    if (!records) {
        co_return unavailable(describe(records.error()));
    }
    nlohmann::json results = nlohmann::json::array();
    for (const auto& slug : wanted) {
        nlohmann::json item = {{"slug", slug}};
        const auto found = records->find(slug);
        const auto body = found == records->end() ? std::nullopt : summaryBody(found->second);
        if (body) {
            item["summary"] = *body;
        } else {
            const Failure failure = found == records->end()
                ? Failure {"unknown_meeting", "No meeting with that slug.", "slug", "Retry with a slug from list_meetings."}
                : summaryUnavailable();
            item["error"] = {{"code", failure.code}, {"message", failure.message}, {"argument", *failure.argument}, {"hint", *failure.hint}};
        }
        results.push_back(std::move(item));
    }
    co_return respond({{"results", results}});
}

QCoro::Task<HTTPResponse> AssistantAccessServer::renameResponse(std::string slug, HTTPRequest request)
{
    if (trimmed(slug).empty()) {
        co_return bad("slug must not be empty.", "slug", listMeetingsSlugHint);
    }
    // Refused before the body is read: a write the user has not allowed learns nothing more.
    if (!m_operations.writeAccessAllowed()) {
        co_return writeAccessOff();
    }
    auto title = renameTitle(request.body);
    if (auto* refused = std::get_if<HTTPResponse>(&title)) {
        co_return std::move(*refused);
    }
    const auto result = co_await m_operations.rename(slug, std::get<std::string>(title));
    if (!result) {
        const std::string description = std::holds_alternative<MeetingsDatabaseError>(result.error())
            ? describe(std::get<MeetingsDatabaseError>(result.error()))
            : std::string("invalid title");
        co_return unavailableWrite(description, "Tallyhollow cannot rename that meeting right now. Try again.");
    }
    if (!*result) {
        co_return jsonError({"unknown_meeting", "No meeting with that slug.", "slug", "Retry with a slug from list_meetings."}, 404);
    }
    co_return respond({{"slug", (*result)->slug}, {"title", (*result)->title}});
}

QCoro::Task<HTTPResponse> AssistantAccessServer::transcriptResponse(std::string slug, std::string target)
{
    if (trimmed(slug).empty()) {
        co_return bad("slug must not be empty.", "slug", transcriptSlugHint);
    }
    auto parsed = transcriptRequest(target);
    if (auto* refused = std::get_if<HTTPResponse>(&parsed)) {
        co_return std::move(*refused);
    }
    const auto& request = std::get<TranscriptRequest>(parsed);
    const auto page = co_await m_operations.transcript(slug, request.anchor, request.before, request.after, request.cursor, request.limit);
    if (!page) {
        if (const auto* refusal = std::get_if<AssistantTranscriptError>(&page.error())) {
            co_return transcriptError(*refusal);
        }
        co_return unavailable(describe(std::get<MeetingsDatabaseError>(page.error())));
    }
    nlohmann::json turns = nlohmann::json::array();
    for (const auto& turn : page->turns) {
        nlohmann::json item = {{"turn_index", turn.turnIndex}, {"start_seconds", turn.startSeconds}, {"text", turn.text}};
        if (turn.speaker && !turn.speaker->empty()) {
            item["speaker"] = *turn.speaker;
        }
        turns.push_back(std::move(item));
    }
    nlohmann::json out = {{"meeting", listEntry(page->meeting)}, {"transcript_revision", page->transcriptRevision},
                          {"returned", page->returned}, {"has_more", page->hasMore}, {"turns", turns}};
    if (page->hasMore && page->nextCursor) {
        out["next_cursor"] = *page->nextCursor;
    }
    co_return respond(out);
}
