#pragma once

#include "LoopbackHTTP/HTTPMessage.h"
#include "Meetings/Database/AssistantRecords.h"
#include "Support/JsonEncoding.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The assistant API's wire pieces that every route shares: the error envelope, the query and
// body readers, the path segments and the JSON writer.
namespace AssistantAPI {

struct Failure {
    std::string code;
    std::string message;
    std::optional<std::string> argument;
    std::optional<std::string> hint;
    friend bool operator==(const Failure&, const Failure&) = default;
};

inline constexpr int apiVersion = 5;
inline constexpr std::uint16_t port = 9877;
// The port TALLYHOLLOW_ASSISTANT_API_PORT names (tests serve on a free one and tell the companion
// the same), else the fixed port; a value that is not a port in 1...65535 counts as unset.
std::uint16_t portFromEnvironment(const std::map<std::string, std::string>& environment);

std::string reason(int status);
// Pretty-printed with keys in ascending order.
std::string encode(const nlohmann::json& value);
HTTPResponse jsonError(const Failure& failure, int status);
HTTPResponse respond(const nlohmann::json& value);
HTTPResponse plain(int status, std::string reason);
HTTPResponse unavailable(std::string_view errorDescription);
HTTPResponse unavailableWrite(std::string_view errorDescription, std::string message);
HTTPResponse writeAccessOff();
// An "invalid_argument" failure, which every caller answers with 400.
Failure invalidArgument(std::string message, std::optional<std::string> argument, std::string hint);
// A store failure in words for the log, never for the client.
std::string describe(const MeetingsDatabaseError& error);

// Percent-decoding to valid UTF-8; "+" stays "+".
std::optional<std::string> percentDecoded(std::string_view text);
// The target up to its first "?".
std::string routePath(std::string_view target);

using Query = std::map<std::string, std::string>;
std::variant<Query, Failure> queryItems(std::string_view target, const std::vector<std::string_view>& allowed);
std::optional<std::string> queryValue(const Query& query, const std::string& name);
std::optional<std::int64_t> integerParameter(const std::optional<std::string>& value, std::int64_t defaultValue,
                                             std::int64_t minimum, std::optional<std::int64_t> maximum);
std::optional<jsonenc::Timestamp> iso8601Date(std::string_view text);
std::string trimmed(std::string_view text);  // Unicode white space and line breaks at both ends

std::variant<nlohmann::json, HTTPResponse> jsonObject(std::string_view body, const std::vector<std::string_view>& allowed);
std::variant<std::string, HTTPResponse> requiredBodyString(const nlohmann::json& object, const std::string& key,
                                                           const std::string& hint);
std::variant<std::optional<std::string>, HTTPResponse> optionalBodyString(const nlohmann::json& object,
                                                                          const std::string& key);

std::optional<std::string> meetingSlug(std::string_view path, std::string_view suffix);
std::optional<std::string> templateID(std::string_view path);

// The meeting shape every route shows, and its parts.
std::optional<std::int64_t> roundedDuration(std::optional<double> seconds);
std::optional<std::string> durationLabel(std::optional<std::int64_t> seconds);
nlohmann::json listEntry(const AssistantMeetingRecord& record);
HTTPResponse meetingPageError(const AssistantMeetingPageError& error);

}  // namespace AssistantAPI

// The guards' comparisons.
namespace LoopbackServerSecurity {
bool isHostAllowed(std::string_view host, std::uint16_t port);
bool constantTimeEquals(std::string_view a, std::string_view b);
}  // namespace LoopbackServerSecurity
