#include "Assistants/AssistantAPI.h"

#include "Meetings/Database/MeetingSummaryMarkdown.h"
#include "Meetings/Database/TextTrimming.h"
#include "Support/DecimalInteger.h"
#include "Support/Logging.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

TALLYHOLLOW_LOG(lcAssistantAPI, "AssistantAccessServer")

namespace AssistantAPI {

namespace {

bool isValidUTF8(std::string_view text)
{
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Failure invalid(std::string message, std::optional<std::string> argument, std::string hint)
{
    return {"invalid_argument", std::move(message), std::move(argument), std::move(hint)};
}

// Assistants know the workspace parameter as workspace_id.
std::string argumentName(const std::string& name)
{
    return name == "workspace" ? "workspace_id" : name;
}

}  // namespace

std::uint16_t portFromEnvironment(const std::map<std::string, std::string>& environment)
{
    const auto value = environment.find("TALLYHOLLOW_ASSISTANT_API_PORT");
    if (value == environment.end()) {
        return AssistantAPI::port;
    }
    const std::string& text = value->second;
    std::uint16_t chosen = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), chosen);
    if (error != std::errc {} || end != text.data() + text.size() || chosen == 0) {
        return AssistantAPI::port;
    }
    return chosen;
}

std::string reason(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

std::string encode(const nlohmann::json& value)
{
    // nlohmann's object keeps its keys sorted; dump() escapes "/" never and non-ASCII as is.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

HTTPResponse jsonError(const Failure& failure, int status)
{
    nlohmann::json body = {{"code", failure.code}, {"message", failure.message}};
    if (failure.argument) {
        body["argument"] = *failure.argument;
    }
    if (failure.hint) {
        body["hint"] = *failure.hint;
    }
    std::string text;
    try {
        text = encode(nlohmann::json {{"error", body}});
    } catch (const nlohmann::json::exception&) {
        text.clear();
    }
    return {status, reason(status), std::move(text), "application/json"};
}

HTTPResponse respond(const nlohmann::json& value)
{
    try {
        return {200, "OK", encode(value), "application/json"};
    } catch (const nlohmann::json::exception& error) {
        qCCritical(lcAssistantAPI, "failed to encode response: %s", error.what());
        return jsonError({"connector_error", "Tallyhollow could not encode the requested response.", {}, {}}, 500);
    }
}

HTTPResponse plain(int status, std::string reason)
{
    return {status, std::move(reason), {}, "text/plain"};
}

HTTPResponse unavailable(std::string_view errorDescription)
{
    qCCritical(lcAssistantAPI, "assistant read failed: %.*s", int(errorDescription.size()), errorDescription.data());
    return jsonError({"store_unavailable", "Tallyhollow cannot read your meetings right now. Try again.", {},
                      "Open Tallyhollow and retry the read."},
                     503);
}

HTTPResponse unavailableWrite(std::string_view errorDescription, std::string message)
{
    qCCritical(lcAssistantAPI, "assistant write failed: %.*s", int(errorDescription.size()), errorDescription.data());
    return jsonError({"store_unavailable", std::move(message), {}, "Open Tallyhollow and retry the change."}, 503);
}

Failure invalidArgument(std::string message, std::optional<std::string> argument, std::string hint)
{
    return invalid(std::move(message), std::move(argument), std::move(hint));
}

std::string describe(const MeetingsDatabaseError& error)
{
    std::ostringstream out;
    out << error;
    return out.str();
}

std::optional<std::string> queryValue(const Query& query, const std::string& name)
{
    const auto found = query.find(name);
    if (found == query.end()) {
        return std::nullopt;
    }
    return found->second;
}

HTTPResponse writeAccessOff()
{
    return jsonError({"write_access_off", "Tallyhollow is not allowing assistants to make changes.", {},
                      "Turn on Let assistants make changes in AI Assistants settings, then retry."},
                     403);
}

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    if (!isValidUTF8(out)) {
        return std::nullopt;
    }
    return out;
}

std::string routePath(std::string_view target)
{
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) {
        return std::string(target);
    }
    if (mark == 0) {
        // "?a" gives the one piece "a"; a lone "?" gives none, so the whole target.
        return target.size() > 1 ? std::string(target.substr(1)) : std::string(target);
    }
    return std::string(target.substr(0, mark));
}

std::variant<Query, Failure> queryItems(std::string_view target, const std::vector<std::string_view>& allowed)
{
    Query query;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos || mark == 0 || mark + 1 >= target.size()) {
        return query;
    }
    const std::string_view rest = target.substr(mark + 1);
    for (std::size_t from = 0;;) {
        const auto amp = rest.find('&', from);
        const std::string_view piece = rest.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return invalid("Each query parameter must have a name and value.", std::nullopt,
                           "Retry with the documented query parameters.");
        }
        const auto name = percentDecoded(piece.substr(0, equals));
        const auto value = percentDecoded(piece.substr(equals + 1));
        if (!name || !value) {
            return invalid("A query parameter is not valid URL encoding.", std::nullopt, "Retry with URL-encoded values.");
        }
        if (std::find(allowed.begin(), allowed.end(), *name) == allowed.end()) {
            return invalid("That query parameter is not supported.", argumentName(*name),
                           "Retry with the documented query parameters.");
        }
        if (query.contains(*name)) {
            return invalid("A query parameter was provided more than once.", argumentName(*name),
                           "Provide each query parameter at most once.");
        }
        query.emplace(*name, *value);
        if (amp == std::string_view::npos) {
            break;
        }
        from = amp + 1;
    }
    return query;
}

std::optional<std::int64_t> integerParameter(const std::optional<std::string>& value, std::int64_t defaultValue,
                                             std::int64_t minimum, std::optional<std::int64_t> maximum)
{
    if (!value) {
        return defaultValue;
    }
    const auto number = parseDecimalInteger(*value);
    if (!number || *number < minimum || (maximum && *number > *maximum)) {
        return std::nullopt;
    }
    return number;
}

std::optional<jsonenc::Timestamp> iso8601Date(std::string_view text)
{
    const auto date = jsonenc::parseIso8601(text);
    if (!date) {
        return std::nullopt;
    }
    return *date;
}

std::string trimmed(std::string_view text)
{
    return std::string(texttrim::trimWhitespaceAndNewlines(text));
}

std::variant<nlohmann::json, HTTPResponse> jsonObject(std::string_view body, const std::vector<std::string_view>& allowed)
{
    nlohmann::json object = vocalbrook::parseJson(body);
    if (body.empty() || object.is_discarded() || !object.is_object()) {
        return jsonError(invalid("The request body must be a JSON object.", std::nullopt, "Retry with the documented JSON fields."), 400);
    }
    for (const auto& [key, value] : object.items()) {  // keys in ascending order
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            return jsonError(invalid("That request field is not supported.", key, "Retry with the documented JSON fields."), 400);
        }
    }
    return object;
}

std::variant<std::string, HTTPResponse> requiredBodyString(const nlohmann::json& object, const std::string& key,
                                                           const std::string& hint)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return jsonError(invalid(key + " must be a string.", key, hint), 400);
    }
    std::string value = trimmed(found->get<std::string>());
    if (value.empty()) {
        return jsonError(invalid(key + " must not be empty.", key, hint), 400);
    }
    return value;
}

std::variant<std::optional<std::string>, HTTPResponse> optionalBodyString(const nlohmann::json& object, const std::string& key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::optional<std::string>();
    }
    if (!found->is_string()) {
        return jsonError(invalid(key + " must be a string.", key, "Retry with the value the read tool reported, or omit the field."), 400);
    }
    std::string value = trimmed(found->get<std::string>());
    if (value.empty()) {
        return jsonError(invalid(key + " must not be empty.", key, "Omit the field rather than sending an empty string."), 400);
    }
    return std::optional<std::string>(std::move(value));
}

std::optional<std::string> meetingSlug(std::string_view path, std::string_view suffix)
{
    constexpr std::string_view prefix = "/internal/v5/meetings/";
    if (!path.starts_with(prefix) || !path.ends_with(suffix)) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(prefix.size());
    rest = rest.size() < suffix.size() ? std::string_view() : rest.substr(0, rest.size() - suffix.size());
    if (rest.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return percentDecoded(rest);
}

std::optional<std::string> templateID(std::string_view path)
{
    constexpr std::string_view prefix = "/internal/v5/templates/";
    if (!path.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = path.substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return percentDecoded(rest);
}

std::optional<std::int64_t> roundedDuration(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
        return std::nullopt;
    }
    const double rounded = std::round(*seconds);  // halves away from zero
    if (rounded == 0 || rounded >= 9.2e18) {
        return std::nullopt;
    }
    return std::int64_t(rounded);
}

std::optional<std::string> durationLabel(std::optional<std::int64_t> seconds)
{
    if (!seconds || *seconds < 1) {
        return std::nullopt;
    }
    const auto unit = [](std::int64_t count, const char* word) {
        return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
    };
    std::vector<std::string> parts;
    const std::int64_t total = *seconds;
    if (total >= 3600) {
        parts.push_back(unit(total / 3600, "hour"));
    }
    const std::int64_t remainder = total % 3600;
    if (remainder >= 60) {
        parts.push_back(unit(remainder / 60, "minute"));
    }
    if (total < 3600 && remainder % 60 != 0) {
        parts.push_back(unit(remainder % 60, "second"));
    }
    std::string label;
    for (const auto& part : parts) {
        label += (label.empty() ? "" : " ") + part;
    }
    return label;
}

nlohmann::json listEntry(const AssistantMeetingRecord& record)
{
    nlohmann::json entry = {{"slug", record.slug}, {"title", record.title},
                            {"started_at", jsonenc::formatIso8601(record.startedAt).value_or("")}};
    if (record.appName) {
        const std::string app = trimmed(*record.appName);
        if (!app.empty() && app != record.title) {
            entry["app_name"] = app;
        }
    }
    const auto seconds = roundedDuration(record.durationSeconds);
    if (const auto label = durationLabel(seconds)) {
        entry["duration_seconds"] = *seconds;
        entry["duration"] = *label;
    }
    const bool hasSummary = record.protocolMD && MeetingSummaryMarkdown::split(*record.protocolMD).body;
    entry["summary_status"] = !hasSummary ? "none" : record.protocolStale ? "stale" : "current";
    return entry;
}

HTTPResponse meetingPageError(const AssistantMeetingPageError& error)
{
    using Kind = AssistantMeetingPageError::Kind;
    switch (error.kind) {
    case Kind::pageOutOfRange:
        return jsonError({"page_out_of_range", "That page is outside the available meeting list.", "page",
                          "Retry with page from 1 through " + std::to_string(error.totalPages) + "."},
                         400);
    case Kind::unknownWorkspace:
        return jsonError({"unknown_workspace", "No workspace with that id. Call list_workspaces to see the available ids.",
                          "workspace_id", "Retry with an id from list_workspaces."},
                         404);
    case Kind::invalidPagination:
        return jsonError(invalid("The requested pagination values are not valid.", std::nullopt,
                                 "Retry with page >= 1 and page_size from 1 to 100."),
                         400);
    case Kind::invalidFilters:
        return jsonError(invalid("The requested meeting filters are not valid.", std::nullopt,
                                 "Retry with the documented date range and filter values."),
                         400);
    case Kind::invalidCursor:
        return jsonError(invalid("The search cursor is not valid for this query.", "cursor",
                                 "Use the next_cursor returned for the same search group."),
                         400);
    }
    return unavailable("unknown meeting page error");
}

}  // namespace AssistantAPI

namespace LoopbackServerSecurity {

bool isHostAllowed(std::string_view host, std::uint16_t port)
{
    if (host.empty() || host == "127.0.0.1" || host == "localhost") {
        return true;
    }
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    unsigned difference = a.size() != b.size() ? 1 : 0;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= unsigned(x ^ y);
    }
    return difference == 0;
}

}  // namespace LoopbackServerSecurity
