#pragma once

#include "MCPFailure.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading one tool call's arguments: each reader takes the member (null pointer when absent)
// and the argument's name, and refuses with an "invalid_argument" failure naming it.
namespace BridgeTools {

template <class T>
using Argument = std::expected<T, MCPFailure>;

MCPFailure invalidArgument(std::string message, std::string argument, std::string hint);

// The first argument name that the tool does not accept, in sorted order.
std::optional<MCPFailure> validate(const nlohmann::json& arguments, const std::vector<std::string_view>& allowed);

// The member `name` of the arguments object, or null pointer when absent.
const nlohmann::json* member(const nlohmann::json& arguments, std::string_view name);

Argument<std::optional<std::string>> parseOptionalNonEmptyString(const nlohmann::json* value, const std::string& name);
// Returns the text exactly as received once it reads as an RFC 3339 time.
Argument<std::optional<std::string>> parseDateTime(const nlohmann::json* value, const std::string& name);
Argument<void> validateDateRange(const std::optional<std::string>& startedAfter, const std::optional<std::string>& startedBefore);
Argument<std::optional<std::string>> parseEnumString(const nlohmann::json* value, const std::string& name,
                                                     const std::vector<std::string>& allowed);
Argument<std::optional<std::int64_t>> parseOptionalInteger(const nlohmann::json* value, const std::string& name,
                                                           std::int64_t minimum, std::optional<std::int64_t> maximum);

// Texts are measured as people count characters.
std::size_t characterCount(std::string_view text);

}  // namespace BridgeTools
