#include "Assistants/AssistantAccessServer.h"

#include "LoopbackHTTP/TokenFile.h"
#include "Meetings/Database/MeetingSearch.h"
#include "Support/Text/GraphemeText.h"

#include <QPointer>

#include <cstdlib>

using namespace AssistantAPI;

namespace {

HTTPResponse badQuery(const Failure& failure)
{
    return jsonError(failure, 400);
}

Failure assistantAccessServerInvalid(std::string message, std::optional<std::string> argument, std::string hint)
{
    return invalidArgument(std::move(message), std::move(argument), std::move(hint));
}

std::optional<std::string> valueOf(const Query& query, const std::string& name)
{
    return queryValue(query, name);
}

// The start-date range both the meeting list and the search read.
std::variant<std::pair<std::optional<jsonenc::Timestamp>, std::optional<jsonenc::Timestamp>>, HTTPResponse> dateRange(
    const Query& query)
{
    std::optional<jsonenc::Timestamp> after;
    std::optional<jsonenc::Timestamp> before;
    if (const auto value = valueOf(query, "started_after")) {
        after = iso8601Date(*value);
        if (!after) {
            return badQuery(assistantAccessServerInvalid("started_after must be an ISO-8601 date and time.", "started_after",
                                    "Retry with a timestamp such as 2026-08-27T10:14:00Z."));
        }
    }
    if (const auto value = valueOf(query, "started_before")) {
        before = iso8601Date(*value);
        if (!before) {
            return badQuery(assistantAccessServerInvalid("started_before must be an ISO-8601 date and time.", "started_before",
                                    "Retry with a timestamp such as 2026-08-28T10:14:00Z."));
        }
    }
    if (after && before && *after >= *before) {
        return badQuery(assistantAccessServerInvalid("started_after must be earlier than started_before.", "started_after",
                                "Retry with a non-empty chronological date range."));
    }
    return std::pair {after, before};
}

template <class Group, class Occurrence>
nlohmann::json searchGroup(const Group& group, Occurrence occurrence, bool truncationShown)
{
    nlohmann::json matches = nlohmann::json::array();
    for (const auto& match : group.matches) {
        nlohmann::json occurrences = nlohmann::json::array();
        for (const auto& item : match.occurrences) {
            occurrences.push_back(occurrence(item));
        }
        matches.push_back({{"meeting", listEntry(match.meeting)}, {"occurrences", occurrences},
                           {"occurrences_truncated", truncationShown && match.occurrencesTruncated}});
    }
    nlohmann::json out = {{"returned", group.returned}, {"has_more", group.hasMore}, {"matches", matches}};
    if (group.nextCursor) {
        out["next_cursor"] = *group.nextCursor;
    }
    return out;
}

}  // namespace

AssistantAccessServer::AssistantAccessServer(std::uint16_t port, std::string token, AssistantAccessOperations operations,
                                             QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_expectedAuth("Bearer " + token)
    , m_operations(std::move(operations))
{
}

AssistantAccessServer::~AssistantAccessServer() = default;

std::optional<std::string> AssistantAccessServer::tokenForNewServer(const std::filesystem::path& tokenFile)
{
    if (auto token = LoopbackServerSecurity::readToken(tokenFile)) {
        return token;
    }
    auto rotated = LoopbackServerSecurity::rotateToken(tokenFile);
    if (!rotated) {
        return std::nullopt;
    }
    return std::move(*rotated);
}

bool AssistantAccessServer::envForced()
{
    const char* value = std::getenv("TALLYHOLLOW_MCP");
    return value && std::string_view(value) == "1";
}

void AssistantAccessServer::start()
{
    if (m_transport) {
        return;
    }
    // The transport outlives nothing of ours: a request arriving while we go answers 503.
    m_transport = std::make_unique<LoopbackHTTPServer>(
        m_port, "AssistantAccessServer", [self = QPointer<AssistantAccessServer>(this)](HTTPRequest request) -> QCoro::Task<HTTPResponse> {
            if (!self) {
                co_return jsonError({"store_unavailable", "Tallyhollow cannot read your meetings right now. Try again.", {}, {}}, 503);
            }
            co_return co_await self->route(std::move(request));
        });
    connect(m_transport.get(), &LoopbackHTTPServer::stateChanged, this, &AssistantAccessServer::transportChanged);
    m_transport->start();
    Q_EMIT transportChanged();
}

void AssistantAccessServer::stop()
{
    if (m_transport) {
        m_transport->stop();
        m_transport.reset();
        Q_EMIT transportChanged();
    }
}

std::optional<std::uint16_t> AssistantAccessServer::boundPort() const
{
    if (!m_transport || m_transport->state().kind != LoopbackServerState::Kind::ready) {
        return std::nullopt;
    }
    return m_transport->state().port;
}

std::optional<HTTPResponse> AssistantAccessServer::guard(const HTTPRequest& request) const
{
    const auto header = [&](const char* name) {
        const auto found = request.headers.find(name);
        return found == request.headers.end() ? std::string() : found->second;
    };
    if (const auto origin = request.headers.find("origin");
        origin != request.headers.end() && !origin->second.empty() && origin->second != "null") {
        return plain(403, "Forbidden");
    }
    if (!LoopbackServerSecurity::isHostAllowed(header("host"), boundPort().value_or(AssistantAPI::port))) {
        return plain(403, "Forbidden");
    }
    if (!LoopbackServerSecurity::constantTimeEquals(header("authorization"), m_expectedAuth)) {
        return plain(401, "Unauthorized");
    }
    return std::nullopt;
}

QCoro::Task<HTTPResponse> AssistantAccessServer::route(HTTPRequest request)
{
    if (auto refused = guard(request)) {
        co_return std::move(*refused);
    }
    const std::string path = routePath(request.path);
    const std::string& method = request.method;
    const auto noQuery = [&]() -> std::optional<HTTPResponse> {
        const auto query = queryItems(request.path, {});
        if (const auto* failure = std::get_if<Failure>(&query)) {
            return badQuery(*failure);
        }
        return std::nullopt;
    };
    if (method == "GET" && (path == "/internal/v4/health" || path == "/internal/v5/health")) {
        if (auto refused = noQuery()) {
            co_return std::move(*refused);
        }
        co_return respond({{"status", "ok"}, {"api_version", apiVersion}, {"app_version", m_operations.appVersion}});
    }
    if (method == "GET" && path == "/internal/v5/workspaces") {
        if (auto refused = noQuery()) {
            co_return std::move(*refused);
        }
        co_return co_await workspaceList();
    }
    if (method == "GET" && path == "/internal/v5/meetings") {
        co_return co_await meetingList(request.path);
    }
    if (method == "GET" && path == "/internal/v5/meetings/search") {
        co_return co_await searchResponse(request.path);
    }
    // One co_await per statement: GCC 12 frees a conditional's awaited temporaries twice.
    if (method == "GET" && path == "/internal/v5/dictionary/terms") {
        co_return co_await dictionaryList(request.path);
    }
    if (method == "PUT" && path == "/internal/v5/dictionary/terms") {
        co_return co_await dictionaryUpsert(std::move(request));
    }
    if (method == "GET" && path == "/internal/v5/templates") {
        co_return co_await templateList(request.path);
    }
    if (method == "PUT" && path == "/internal/v5/templates") {
        co_return co_await templateUpsert(std::move(request));
    }
    if (method == "POST" && path == "/internal/v5/meetings/summaries") {
        if (auto refused = noQuery()) {
            co_return std::move(*refused);
        }
        co_return co_await summaryBatchResponse(std::move(request));
    }
    constexpr std::string_view meetingsPrefix = "/internal/v5/meetings/";
    if (method == "GET" && path.starts_with("/internal/v5/templates/")) {
        auto id = templateID(path);
        if (!id) {
            co_return badQuery(assistantAccessServerInvalid("template_id is not valid URL encoding.", "template_id",
                                       "Retry with the exact id from list_protocol_templates."));
        }
        co_return co_await templateDetail(std::move(*id), request.path);
    }
    if (method == "GET" && path.starts_with(meetingsPrefix) && path.ends_with("/transcript")) {
        auto slug = meetingSlug(path, "/transcript");
        if (!slug) {
            co_return badQuery(assistantAccessServerInvalid("slug is not valid URL encoding.", "slug",
                                       "Retry with the exact slug from list_meetings or search."));
        }
        co_return co_await transcriptResponse(std::move(*slug), request.path);
    }
    for (const auto& [rowMethod, suffix] : {std::pair {"GET", "/summary"}, std::pair {"PATCH", "/title"}}) {
        if (method != rowMethod || !path.starts_with(meetingsPrefix) || !path.ends_with(suffix)) {
            continue;
        }
        auto slug = meetingSlug(path, suffix);
        if (!slug) {
            co_return badQuery(assistantAccessServerInvalid("slug is not valid URL encoding.", "slug", "Retry with the exact slug from list_meetings."));
        }
        if (auto refused = noQuery()) {
            co_return std::move(*refused);
        }
        if (method == "GET") {
            co_return co_await summaryResponse(std::move(*slug));
        }
        co_return co_await renameResponse(std::move(*slug), std::move(request));
    }
    co_return plain(404, "Not Found");
}

std::variant<WorkspaceID, HTTPResponse> AssistantAccessServer::workspaceArgument(const Query& query) const
{
    if (const auto value = valueOf(query, "workspace")) {
        const std::string id = trimmed(*value);
        if (id.empty()) {
            return badQuery(assistantAccessServerInvalid("workspace_id must not be empty.", "workspace_id",
                                    "Retry without workspace_id or use an id from list_workspaces."));
        }
        return WorkspaceID {id};
    }
    return m_operations.activeWorkspace();
}

nlohmann::json AssistantAccessServer::workspaceObject(const AssistantWorkspaceName& workspace) const
{
    return {{"id", workspace.id.rawValue}, {"name", workspace.name}, {"is_active", workspace.id == m_operations.activeWorkspace()}};
}

QCoro::Task<HTTPResponse> AssistantAccessServer::workspaceList()
{
    const WorkspaceID active = m_operations.activeWorkspace();
    const auto records = co_await m_operations.workspaces();
    if (!records) {
        co_return unavailable(describe(records.error()));
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& record : *records) {
        list.push_back({{"id", record.id.rawValue}, {"name", record.name}, {"is_active", record.id == active},
                        {"meeting_count", record.meetingCount}});
    }
    co_return respond({{"workspaces", list}});
}

QCoro::Task<HTTPResponse> AssistantAccessServer::meetingList(std::string target)
{
    const auto parsed = queryItems(target, {"workspace", "page", "page_size", "started_after", "started_before", "app_name",
                                            "summary_status"});
    if (const auto* failure = std::get_if<Failure>(&parsed)) {
        co_return badQuery(*failure);
    }
    const Query& query = std::get<Query>(parsed);
    // This route keeps a named workspace as sent; only a blank one is refused.
    WorkspaceID workspace;
    if (const auto value = valueOf(query, "workspace")) {
        if (trimmed(*value).empty()) {
            co_return badQuery(assistantAccessServerInvalid("workspace_id must not be empty.", "workspace_id",
                                       "Retry without workspace_id or use an id from list_workspaces."));
        }
        workspace = WorkspaceID {*value};
    } else {
        workspace = m_operations.activeWorkspace();
    }
    const auto page = integerParameter(valueOf(query, "page"), 1, 1, std::nullopt);
    if (!page) {
        co_return badQuery(assistantAccessServerInvalid("page must be an integer greater than or equal to 1.", "page",
                                   "Retry with page 1 or a later page that exists."));
    }
    const auto pageSize = integerParameter(valueOf(query, "page_size"), 20, 1, 100);
    if (!pageSize) {
        co_return badQuery(assistantAccessServerInvalid("page_size must be an integer from 1 to 100.", "page_size", "Retry with page_size from 1 to 100."));
    }
    AssistantMeetingFilters filters;
    const auto range = dateRange(query);
    if (const auto* refused = std::get_if<HTTPResponse>(&range)) {
        co_return *refused;
    }
    std::tie(filters.startedAfter, filters.startedBefore) = std::get<0>(range);
    if (const auto app = valueOf(query, "app_name")) {
        filters.appName = trimmed(*app);
        if (filters.appName->empty()) {
            co_return badQuery(assistantAccessServerInvalid("app_name must not be empty.", "app_name",
                                       "Retry without app_name or use an app name returned by list_meetings."));
        }
    }
    if (const auto status = valueOf(query, "summary_status")) {
        if (*status == "none") {
            filters.summaryStatus = AssistantSummaryStatus::withoutSummary;
        } else if (*status == "current") {
            filters.summaryStatus = AssistantSummaryStatus::current;
        } else if (*status == "stale") {
            filters.summaryStatus = AssistantSummaryStatus::stale;
        } else {
            co_return badQuery(assistantAccessServerInvalid("summary_status must be none, current, or stale.", "summary_status",
                                       "Retry with one of the documented Summary statuses."));
        }
    }
    const auto result = co_await m_operations.meetingPage(workspace, *page, *pageSize, filters);
    if (!result) {
        if (const auto* refusal = std::get_if<AssistantMeetingPageError>(&result.error())) {
            co_return meetingPageError(*refusal);
        }
        co_return unavailable(describe(std::get<MeetingsDatabaseError>(result.error())));
    }
    const std::int64_t totalPages = result->total >= 1 ? (result->total - 1) / result->pageSize + 1 : 1;
    nlohmann::json meetings = nlohmann::json::array();
    for (const auto& record : result->meetings) {
        meetings.push_back(listEntry(record));
    }
    co_return respond({{"workspace", {{"id", result->workspace.id.rawValue}, {"name", result->workspace.name},
                                      {"is_active", result->workspace.id == m_operations.activeWorkspace()}}},
                       {"pagination", {{"page", result->page}, {"page_size", result->pageSize},
                                       {"returned", std::int64_t(result->meetings.size())}, {"total", result->total},
                                       {"total_pages", totalPages}, {"has_more", result->page < totalPages}}},
                       {"meetings", meetings}});
}

QCoro::Task<HTTPResponse> AssistantAccessServer::searchResponse(std::string target)
{
    const auto parsed = queryItems(target, {"query", "workspace", "started_after", "started_before", "limit", "titles_cursor",
                                            "summaries_cursor", "transcripts_cursor"});
    if (const auto* failure = std::get_if<Failure>(&parsed)) {
        co_return badQuery(*failure);
    }
    const Query& query = std::get<Query>(parsed);
    const std::string text = valueOf(query, "query").value_or("");
    const std::string wordsHint = "Retry with words from a meeting Title, Summary, or Transcript.";
    if (trimmed(text).empty()) {
        co_return badQuery(assistantAccessServerInvalid("query must not be empty.", "query", wordsHint));
    }
    if (graphemetext::count(text) > 500) {
        co_return badQuery(assistantAccessServerInvalid("query must not exceed 500 characters.", "query", "Retry with a shorter search query."));
    }
    if (!MeetingSearchMatchExpression::from(text)) {
        co_return badQuery(assistantAccessServerInvalid("query must contain at least one letter or number.", "query", wordsHint));
    }
    // Like the meeting list, the search keeps a named workspace as sent.
    WorkspaceID workspace;
    if (const auto value = valueOf(query, "workspace")) {
        if (trimmed(*value).empty()) {
            co_return badQuery(assistantAccessServerInvalid("workspace_id must not be empty.", "workspace_id",
                                       "Retry without workspace_id or use an id from list_workspaces."));
        }
        workspace = WorkspaceID {*value};
    } else {
        workspace = m_operations.activeWorkspace();
    }
    const auto range = dateRange(query);
    if (const auto* refused = std::get_if<HTTPResponse>(&range)) {
        co_return *refused;
    }
    const auto limit = integerParameter(valueOf(query, "limit"), 10, 1, 20);
    if (!limit) {
        co_return badQuery(assistantAccessServerInvalid("limit must be an integer from 1 to 20.", "limit", "Retry with limit from 1 to 20."));
    }
    AssistantSearchCursors cursors;
    for (const auto& [name, slot] : {std::pair {"titles_cursor", &cursors.titles}, std::pair {"summaries_cursor", &cursors.summaries},
                                     std::pair {"transcripts_cursor", &cursors.transcripts}}) {
        if (const auto value = valueOf(query, name)) {
            if (value->empty() || value->size() > 512) {
                co_return badQuery(assistantAccessServerInvalid(std::string(name) + " must be a non-empty cursor of at most 512 characters.", name,
                                           "Use the next_cursor returned for the same search group."));
            }
            *slot = *value;
        }
    }
    const auto [after, before] = std::get<0>(range);
    const auto result = co_await m_operations.globalSearch(text, workspace, after, before, *limit, cursors);
    if (!result) {
        if (const auto* refusal = std::get_if<AssistantMeetingPageError>(&result.error())) {
            co_return meetingPageError(*refusal);
        }
        co_return unavailable(describe(std::get<MeetingsDatabaseError>(result.error())));
    }
    const auto textOccurrence = [](const std::string& item) { return nlohmann::json {{"text", item}}; };
    const auto transcriptOccurrence = [](const AssistantSearchTranscriptOccurrence& item) {
        nlohmann::json out = {{"text", item.text},
                              {"anchor", {{"turn_index", item.anchor.turnIndex}, {"start_seconds", item.anchor.startSeconds},
                                          {"transcript_revision", item.anchor.transcriptRevision}}}};
        if (item.speaker) {
            out["speaker"] = *item.speaker;
        }
        return out;
    };
    co_return respond({{"query", text},
                       {"workspace", {{"id", result->workspace.id.rawValue}, {"name", result->workspace.name},
                                      {"is_active", result->workspace.id == m_operations.activeWorkspace()}}},
                       {"titles", searchGroup(result->titles, textOccurrence, false)},
                       {"summaries", searchGroup(result->summaries, textOccurrence, true)},
                       {"transcripts", searchGroup(result->transcripts, transcriptOccurrence, true)}});
}
