#include "AppAPIClient.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <charconv>
#include <cmath>
#include <memory>

using nlohmann::json;
using namespace AppAPI;

MCPFailure ClientError::failure() const
{
    switch (kind) {
    case Kind::remote:
        return remote;
    case Kind::versionMismatch:
        return {"api_version_mismatch",
                "This connector speaks version " + std::to_string(expected) + " of Tallyhollow's local API, but the app is serving version "
                    + std::to_string(found) + ".",
                std::nullopt, "Update Tallyhollow and this connector together."};
    case Kind::http:
        return {"connector_error", "Tallyhollow returned HTTP " + std::to_string(status) + ".", std::nullopt,
                "Retry the tool call; if it persists, update Tallyhollow and the connector together."};
    case Kind::appNotRunning:
        return {"tallyhollow_not_running", "Tallyhollow can\u2019t be reached.", std::nullopt,
                "Open Tallyhollow. If it is already open, go to Settings \u2192 AI Assistants and turn on Allow AI assistants to "
                "access your meetings."};
    case Kind::missingToken:
        return {"assistant_access_disabled", "AI assistant access is off in Tallyhollow.", std::nullopt,
                "Open Settings \u2192 AI Assistants and allow access."};
    case Kind::unauthorized:
        return {"access_token_rejected", "Tallyhollow rejected the access token.", std::nullopt,
                "Restart the assistant so it reads the current token."};
    case Kind::invalidResponse:
        break;
    }
    return {"connector_error", "Tallyhollow returned an invalid response.", std::nullopt, "Update Tallyhollow and the connector together."};
}

namespace {

// Thrown only inside the decoders below and caught in `send`.
struct Undecodable {};

struct Health {
    std::int64_t apiVersion = 0;
};

// Declared up front so the templates below find every shape.
void read(const json& value, Workspace& out);
void read(const json& value, WorkspaceList& out);
void read(const json& value, MeetingWorkspace& out);
void read(const json& value, Pagination& out);
void read(const json& value, Meeting& out);
void read(const json& value, MeetingList& out);
void read(const json& value, Summary& out);
void read(const json& value, SummaryBatchItem& out);
void read(const json& value, SummaryBatch& out);
void read(const json& value, RenamedMeeting& out);
void read(const json& value, DictionaryTerm& out);
void read(const json& value, DictionaryList& out);
void read(const json& value, DictionaryUpsert& out);
void read(const json& value, Template& out);
void read(const json& value, TemplateList& out);
void read(const json& value, TemplateUpsert& out);
void read(const json& value, TranscriptAnchor& out);
void read(const json& value, TextOccurrence& out);
void read(const json& value, TranscriptOccurrence& out);
template <class Occurrence>
void read(const json& value, SearchMatch<Occurrence>& out);
template <class Occurrence>
void read(const json& value, SearchGroup<Occurrence>& out);
void read(const json& value, Search& out);
void read(const json& value, TranscriptTurn& out);
void read(const json& value, TranscriptPage& out);
void read(const json& value, Health& out);

const json& required(const json& object, const char* key)
{
    if (!object.is_object()) {
        throw Undecodable {};
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        throw Undecodable {};
    }
    return *found;
}

const json* optional(const json& object, const char* key)
{
    if (!object.is_object()) {
        throw Undecodable {};
    }
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

void read(const json& value, std::string& out)
{
    if (!value.is_string()) throw Undecodable {};
    out = value.get<std::string>();
}
void read(const json& value, bool& out)
{
    if (!value.is_boolean()) throw Undecodable {};
    out = value.get<bool>();
}
void read(const json& value, std::int64_t& out)
{
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return;
    }
    // A whole number written as 5.0 still reads as an integer.
    if (!value.is_number_float()) throw Undecodable {};
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.2e18) throw Undecodable {};
    out = std::int64_t(number);
}
void read(const json& value, double& out)
{
    if (!value.is_number()) throw Undecodable {};
    out = value.get<double>();
}
void read(const json& value, jsonenc::Timestamp& out)
{
    if (!value.is_string()) throw Undecodable {};
    const auto date = jsonenc::parseIso8601(value.get<std::string>());
    if (!date) throw Undecodable {};
    out = *date;
}
template <class T>
void read(const json& value, std::vector<T>& out);
template <class T>
void read(const json& value, std::optional<T>& out);

void read(const json& value, MCPFailure& out)
{
    auto failure = MCPFailure::fromJSON(value);
    if (!failure) throw Undecodable {};
    out = std::move(*failure);
}

template <class T>
void field(const json& object, const char* key, T& out)
{
    read(required(object, key), out);
}

template <class T>
void field(const json& object, const char* key, std::optional<T>& out)
{
    out.reset();
    if (const json* value = optional(object, key)) {
        T item {};
        read(*value, item);
        out = std::move(item);
    }
}

void read(const json& value, Workspace& out)
{
    field(value, "id", out.id);
    field(value, "name", out.name);
    field(value, "is_active", out.isActive);
    field(value, "meeting_count", out.meetingCount);
}
void read(const json& value, WorkspaceList& out)
{
    field(value, "workspaces", out.workspaces);
}
void read(const json& value, MeetingWorkspace& out)
{
    field(value, "id", out.id);
    field(value, "name", out.name);
    field(value, "is_active", out.isActive);
}
void read(const json& value, Pagination& out)
{
    field(value, "page", out.page);
    field(value, "page_size", out.pageSize);
    field(value, "returned", out.returned);
    field(value, "total", out.total);
    field(value, "total_pages", out.totalPages);
    field(value, "has_more", out.hasMore);
}
void read(const json& value, Meeting& out)
{
    field(value, "slug", out.slug);
    field(value, "title", out.title);
    field(value, "app_name", out.appName);
    field(value, "started_at", out.startedAt);
    field(value, "duration_seconds", out.durationSeconds);
    field(value, "summary_status", out.summaryStatus);
}
void read(const json& value, MeetingList& out)
{
    field(value, "workspace", out.workspace);
    field(value, "pagination", out.pagination);
    field(value, "meetings", out.meetings);
}
void read(const json& value, Summary& out)
{
    field(value, "slug", out.slug);
    field(value, "title", out.title);
    field(value, "started_at", out.startedAt);
    field(value, "summary", out.summary);
}
void read(const json& value, SummaryBatchItem& out)
{
    field(value, "slug", out.slug);
    field(value, "summary", out.summary);
    field(value, "error", out.error);
}
void read(const json& value, SummaryBatch& out)
{
    field(value, "results", out.results);
}
void read(const json& value, RenamedMeeting& out)
{
    field(value, "slug", out.slug);
    field(value, "title", out.title);
}
void read(const json& value, DictionaryTerm& out)
{
    field(value, "id", out.id);
    field(value, "canonical_text", out.canonicalText);
    field(value, "variants", out.variants);
    field(value, "is_enabled", out.isEnabled);
    field(value, "updated_at", out.updatedAt);
}
void read(const json& value, DictionaryList& out)
{
    field(value, "workspace", out.workspace);
    field(value, "pagination", out.pagination);
    field(value, "terms", out.terms);
}
void read(const json& value, DictionaryUpsert& out)
{
    field(value, "workspace", out.workspace);
    field(value, "term", out.term);
    field(value, "created", out.created);
    field(value, "changed", out.changed);
}
void read(const json& value, Template& out)
{
    field(value, "id", out.id);
    field(value, "name", out.name);
    field(value, "template_description", out.templateDescription);
    field(value, "prompt_fragment", out.promptFragment);
    field(value, "fragment_length", out.fragmentLength);
    field(value, "is_built_in", out.isBuiltIn);
    field(value, "is_enabled", out.isEnabled);
    field(value, "auto_detect", out.autoDetect);
    field(value, "updated_at", out.updatedAt);
    field(value, "revision", out.revision);
}
void read(const json& value, TemplateList& out)
{
    field(value, "workspace", out.workspace);
    field(value, "pagination", out.pagination);
    field(value, "templates", out.templates);
}
void read(const json& value, TemplateUpsert& out)
{
    field(value, "workspace", out.workspace);
    field(value, "template", out.templateRecord);
    field(value, "created", out.created);
    field(value, "changed", out.changed);
}
void read(const json& value, TranscriptAnchor& out)
{
    field(value, "turn_index", out.turnIndex);
    field(value, "start_seconds", out.startSeconds);
    field(value, "transcript_revision", out.transcriptRevision);
}
void read(const json& value, TextOccurrence& out)
{
    field(value, "text", out.text);
}
void read(const json& value, TranscriptOccurrence& out)
{
    field(value, "text", out.text);
    field(value, "speaker", out.speaker);
    field(value, "anchor", out.anchor);
}
template <class Occurrence>
void read(const json& value, SearchMatch<Occurrence>& out)
{
    field(value, "meeting", out.meeting);
    field(value, "occurrences", out.occurrences);
    field(value, "occurrences_truncated", out.occurrencesTruncated);
}
template <class Occurrence>
void read(const json& value, SearchGroup<Occurrence>& out)
{
    field(value, "returned", out.returned);
    field(value, "has_more", out.hasMore);
    field(value, "next_cursor", out.nextCursor);
    field(value, "matches", out.matches);
}
void read(const json& value, Search& out)
{
    field(value, "query", out.query);
    field(value, "workspace", out.workspace);
    field(value, "titles", out.titles);
    field(value, "summaries", out.summaries);
    field(value, "transcripts", out.transcripts);
}
void read(const json& value, TranscriptTurn& out)
{
    field(value, "turn_index", out.turnIndex);
    field(value, "start_seconds", out.startSeconds);
    field(value, "speaker", out.speaker);
    field(value, "text", out.text);
}
void read(const json& value, TranscriptPage& out)
{
    field(value, "meeting", out.meeting);
    field(value, "transcript_revision", out.transcriptRevision);
    field(value, "returned", out.returned);
    field(value, "has_more", out.hasMore);
    field(value, "next_cursor", out.nextCursor);
    field(value, "turns", out.turns);
}

template <class T>
void read(const json& value, std::vector<T>& out)
{
    if (!value.is_array()) throw Undecodable {};
    out.clear();
    for (const auto& item : value) {
        T element {};
        read(item, element);
        out.push_back(std::move(element));
    }
}

template <class T>
void read(const json& value, std::optional<T>& out)
{
    T item {};
    read(value, item);
    out = std::move(item);
}

void read(const json& value, Health& out)
{
    field(value, "api_version", out.apiVersion);
}

template <class T>
std::optional<T> decoded(const std::string& data)
{
    const json value = vocalbrook::parseJson(data.begin(), data.end());
    if (value.is_discarded()) {
        return std::nullopt;
    }
    try {
        T out {};
        read(value, out);
        return out;
    } catch (const Undecodable&) {
        return std::nullopt;
    }
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : "&") + item;
    }
    return out;
}

std::string listQuery(const std::optional<std::string>& workspaceID, std::int64_t page, std::int64_t pageSize)
{
    std::vector<std::string> items {"page=" + std::to_string(page), "page_size=" + std::to_string(pageSize)};
    if (workspaceID) {
        items.insert(items.begin(), "workspace=" + encoded(*workspaceID));
    }
    return joined(items);
}

}  // namespace

namespace AppAPI {

std::string encoded(std::string_view value)
{
    return QByteArray(value.data(), qsizetype(value.size())).toPercentEncoding().toStdString();
}

std::string secondsText(double seconds)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text = error == std::errc {} ? std::string(buffer, end) : std::to_string(seconds);
    if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace AppAPI

QUrl AppAPIClient::defaultBaseURL()
{
    return QUrl(QStringLiteral("http://127.0.0.1:9877"));
}

QUrl AppAPIClient::baseURL(const std::map<std::string, std::string>& environment)
{
    const auto value = environment.find("TALLYHOLLOW_ASSISTANT_API_PORT");
    if (value == environment.end()) {
        return defaultBaseURL();
    }
    const std::string& text = value->second;
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc {} || end != text.data() + text.size() || port == 0) {
        return defaultBaseURL();
    }
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

AppAPIClient::AppAPIClient(QUrl baseURL, std::string token, QNetworkAccessManager& session, std::chrono::milliseconds timeout)
    : m_baseURL(std::move(baseURL))
    , m_token(std::move(token))
    , m_session(&session)
    , m_timeout(timeout)
{
}

ClientError AppAPIClient::failure(int status, const QByteArray& data)
{
    std::optional<MCPFailure> envelope;
    const json value = vocalbrook::parseJson(data.begin(), data.end());
    if (!value.is_discarded() && value.is_object() && value.contains("error")) {
        envelope = MCPFailure::fromJSON(value["error"]);
    }
    if (status == 401) {
        return ClientError::of(ClientError::Kind::unauthorized);
    }
    if (status == 400 || status == 403 || status == 404 || status == 409 || status == 503) {
        if (envelope) {
            return ClientError::fromRemote(std::move(*envelope));
        }
        if (status == 503) {
            return ClientError::fromRemote({"store_unavailable", "Tallyhollow cannot read your meetings right now.", std::nullopt,
                                            "Open Tallyhollow and retry the read."});
        }
    }
    return ClientError::http(status);
}

QCoro::Task<AppAPIClient::Result<std::string>> AppAPIClient::raw(std::string method, std::string path,
                                                               std::optional<std::string> body) const
{
    const QUrl url = QUrl::fromEncoded(m_baseURL.toEncoded() + QByteArray::fromStdString(path), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        co_return std::unexpected(ClientError::http(0));
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timeout.count()));
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + m_token));
    QByteArray payload;
    if (body) {
        payload = QByteArray::fromStdString(*body);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    }
    std::unique_ptr<QNetworkReply> reply(
        body ? m_session->sendCustomRequest(request, QByteArray::fromStdString(method), payload)
             : m_session->sendCustomRequest(request, QByteArray::fromStdString(method)));
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray data = reply->readAll();
    if (status.isValid()) {
        const int code = status.toInt();
        if (code < 200 || code > 299) {
            co_return std::unexpected(failure(code, data));
        }
        co_return data.toStdString();
    }
    switch (reply->error()) {
    case QNetworkReply::NoError:
        co_return data.toStdString();
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
        co_return std::unexpected(ClientError::of(ClientError::Kind::appNotRunning));
    default:
        co_return std::unexpected(ClientError::http(0));  // the time-out included
    }
}

template <class T>
QCoro::Task<AppAPIClient::Result<T>> AppAPIClient::send(std::string method, std::string path, std::optional<nlohmann::json> body) const
{
    std::optional<std::string> text;
    if (body) {
        text = body->dump();
    }
    const auto data = co_await raw(std::move(method), std::move(path), std::move(text));
    if (!data) {
        co_return std::unexpected(data.error());
    }
    auto value = decoded<T>(*data);
    if (!value) {
        co_return std::unexpected(ClientError::of(ClientError::Kind::invalidResponse));
    }
    co_return std::move(*value);
}

QCoro::Task<AppAPIClient::Result<void>> AppAPIClient::checkHealth() const
{
    const auto health = co_await send<Health>("GET", "/internal/v5/health", std::nullopt);
    if (!health) {
        co_return std::unexpected(health.error());
    }
    if (health->apiVersion != expectedAPIVersion) {
        co_return std::unexpected(ClientError::versionMismatch(health->apiVersion, expectedAPIVersion));
    }
    co_return {};
}

QCoro::Task<AppAPIClient::Result<WorkspaceList>> AppAPIClient::workspaces() const
{
    co_return co_await send<WorkspaceList>("GET", "/internal/v5/workspaces", std::nullopt);
}

QCoro::Task<AppAPIClient::Result<MeetingList>> AppAPIClient::meetings(MeetingListRequest request) const
{
    std::vector<std::string> items {"page=" + std::to_string(request.page), "page_size=" + std::to_string(request.pageSize)};
    if (request.workspaceID) {
        items.insert(items.begin(), "workspace=" + encoded(*request.workspaceID));
    }
    for (const auto& [name, value] : {std::pair {"started_after", &request.startedAfter}, std::pair {"started_before", &request.startedBefore},
                                      std::pair {"app_name", &request.appName}, std::pair {"summary_status", &request.summaryStatus}}) {
        if (*value) {
            items.push_back(std::string(name) + "=" + encoded(**value));
        }
    }
    co_return co_await send<MeetingList>("GET", "/internal/v5/meetings?" + joined(items), std::nullopt);
}

QCoro::Task<AppAPIClient::Result<Summary>> AppAPIClient::summary(std::string slug) const
{
    co_return co_await send<Summary>("GET", "/internal/v5/meetings/" + encoded(slug) + "/summary", std::nullopt);
}

QCoro::Task<AppAPIClient::Result<SummaryBatch>> AppAPIClient::summaries(std::vector<std::string> slugs) const
{
    json body = json::object();
    body["slugs"] = std::move(slugs);
    co_return co_await send<SummaryBatch>("POST", "/internal/v5/meetings/summaries", std::move(body));
}

QCoro::Task<AppAPIClient::Result<RenamedMeeting>> AppAPIClient::renameMeeting(std::string slug, std::string title) const
{
    json body = json::object();
    body["title"] = std::move(title);
    co_return co_await send<RenamedMeeting>("PATCH", "/internal/v5/meetings/" + encoded(slug) + "/title", std::move(body));
}

QCoro::Task<AppAPIClient::Result<DictionaryList>> AppAPIClient::dictionaryTerms(std::optional<std::string> workspaceID, std::int64_t page,
                                                                               std::int64_t pageSize) const
{
    co_return co_await send<DictionaryList>("GET", "/internal/v5/dictionary/terms?" + listQuery(workspaceID, page, pageSize), std::nullopt);
}

QCoro::Task<AppAPIClient::Result<DictionaryUpsert>> AppAPIClient::upsertDictionaryTerm(std::string workspaceID,
                                                                                      std::optional<std::string> termID,
                                                                                      std::string canonicalText,
                                                                                      std::vector<std::string> variants,
                                                                                      bool isEnabled) const
{
    json body = json::object();
    body["workspace_id"] = std::move(workspaceID);
    body["canonical_text"] = std::move(canonicalText);
    body["variants"] = std::move(variants);
    body["is_enabled"] = isEnabled;
    if (termID) {
        body["term_id"] = *termID;
    }
    co_return co_await send<DictionaryUpsert>("PUT", "/internal/v5/dictionary/terms", std::move(body));
}

QCoro::Task<AppAPIClient::Result<TemplateList>> AppAPIClient::templates(std::optional<std::string> workspaceID, std::int64_t page,
                                                                       std::int64_t pageSize) const
{
    co_return co_await send<TemplateList>("GET", "/internal/v5/templates?" + listQuery(workspaceID, page, pageSize), std::nullopt);
}

QCoro::Task<AppAPIClient::Result<Template>> AppAPIClient::templateRecord(std::string id, std::optional<std::string> workspaceID) const
{
    std::string path = "/internal/v5/templates/" + encoded(id);
    if (workspaceID) {
        path += "?workspace=" + encoded(*workspaceID);
    }
    co_return co_await send<Template>("GET", std::move(path), std::nullopt);
}

QCoro::Task<AppAPIClient::Result<TemplateUpsert>> AppAPIClient::upsertTemplate(std::string workspaceID, std::optional<std::string> templateID,
                                                                              std::optional<std::string> expectedRevision,
                                                                              TemplateWrite write) const
{
    json body = json::object();
    body["workspace_id"] = std::move(workspaceID);
    for (const auto& [key, value] : {std::pair {"template_id", &templateID}, std::pair {"expected_revision", &expectedRevision},
                                     std::pair {"name", &write.name}, std::pair {"template_description", &write.templateDescription},
                                     std::pair {"prompt_fragment", &write.promptFragment}}) {
        if (*value) {
            body[key] = **value;
        }
    }
    for (const auto& [key, value] : {std::pair {"is_enabled", &write.isEnabled}, std::pair {"auto_detect", &write.autoDetect}}) {
        if (*value) {
            body[key] = **value;
        }
    }
    co_return co_await send<TemplateUpsert>("PUT", "/internal/v5/templates", std::move(body));
}

namespace {

std::vector<std::string> searchItems(const std::string& query, const std::optional<std::string>& workspaceID,
                                     const std::optional<std::string>& startedAfter, const std::optional<std::string>& startedBefore,
                                     std::int64_t limit)
{
    std::vector<std::string> items {"query=" + encoded(query), "limit=" + std::to_string(limit)};
    for (const auto& [name, value] : {std::pair {"workspace", &workspaceID}, std::pair {"started_after", &startedAfter},
                                      std::pair {"started_before", &startedBefore}}) {
        if (*value) {
            items.push_back(std::string(name) + "=" + encoded(**value));
        }
    }
    return items;
}

}  // namespace

QCoro::Task<AppAPIClient::Result<Search>> AppAPIClient::search(std::string query, std::optional<std::string> workspaceID,
                                                              std::optional<std::string> startedAfter,
                                                              std::optional<std::string> startedBefore, std::int64_t limit,
                                                              SearchCursors cursors) const
{
    auto items = searchItems(query, workspaceID, startedAfter, startedBefore, limit);
    for (const auto& [name, value] : {std::pair {"titles_cursor", &cursors.titles}, std::pair {"summaries_cursor", &cursors.summaries},
                                      std::pair {"transcripts_cursor", &cursors.transcripts}}) {
        if (*value) {
            items.push_back(std::string(name) + "=" + encoded(**value));
        }
    }
    co_return co_await send<Search>("GET", "/internal/v5/meetings/search?" + joined(items), std::nullopt);
}

QCoro::Task<AppAPIClient::Result<Search>> AppAPIClient::searchMeetings(std::string query, std::optional<std::string> workspaceID,
                                                                      std::optional<std::string> startedAfter,
                                                                      std::optional<std::string> startedBefore, std::int64_t limit) const
{
    const auto items = searchItems(query, workspaceID, startedAfter, startedBefore, limit);
    co_return co_await send<Search>("GET", "/internal/v5/meetings/search?" + joined(items), std::nullopt);
}

QCoro::Task<AppAPIClient::Result<TranscriptPage>> AppAPIClient::transcript(std::string slug, std::optional<TranscriptAnchor> anchor,
                                                                          std::optional<std::int64_t> before,
                                                                          std::optional<std::int64_t> after,
                                                                          std::optional<std::string> cursor,
                                                                          std::optional<std::int64_t> limit) const
{
    std::vector<std::string> items;
    if (anchor) {
        items.push_back("turn_index=" + std::to_string(anchor->turnIndex));
        items.push_back("start_seconds=" + encoded(secondsText(anchor->startSeconds)));
        items.push_back("transcript_revision=" + std::to_string(anchor->transcriptRevision));
    }
    if (before) items.push_back("before=" + std::to_string(*before));
    if (after) items.push_back("after=" + std::to_string(*after));
    if (cursor) items.push_back("cursor=" + encoded(*cursor));
    if (limit) items.push_back("limit=" + std::to_string(*limit));
    std::string path = "/internal/v5/meetings/" + encoded(slug) + "/transcript";
    if (!items.empty()) {
        path += "?" + joined(items);
    }
    co_return co_await send<TranscriptPage>("GET", std::move(path), std::nullopt);
}
