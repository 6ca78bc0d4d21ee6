#include "BridgeArguments.h"

#include "Support/JsonEncoding.h"
#include "Support/Text/GraphemeText.h"
#include "Support/Text/UnicodeText.h"

#include <algorithm>
#include <limits>

namespace BridgeTools {

MCPFailure invalidArgument(std::string message, std::string argument, std::string hint)
{
    return {"invalid_argument", std::move(message), std::move(argument), std::move(hint)};
}

std::optional<MCPFailure> validate(const nlohmann::json& arguments, const std::vector<std::string_view>& allowed)
{
    if (!arguments.is_object()) {
        return std::nullopt;
    }
    // nlohmann keeps object members sorted, so the first refused is the first in sorted order.
    for (const auto& [key, value] : arguments.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            return invalidArgument("That argument is not supported.", key, "Retry with the documented arguments.");
        }
    }
    return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& arguments, std::string_view name)
{
    if (!arguments.is_object()) {
        return nullptr;
    }
    const auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : &*found;
}

std::size_t characterCount(std::string_view text)
{
    return graphemetext::count(text);
}

Argument<std::optional<std::string>> parseOptionalNonEmptyString(const nlohmann::json* value, const std::string& name)
{
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        return std::unexpected(invalidArgument(name + " must be a string.", name, "Retry with a non-empty value."));
    }
    std::string text = unicodetext::trimmed(value->get_ref<const std::string&>());
    if (text.empty()) {
        return std::unexpected(invalidArgument(name + " must not be empty.", name,
                                               "Retry without " + name + " or use a value returned by Tallyhollow."));
    }
    return text;
}

Argument<std::optional<std::string>> parseDateTime(const nlohmann::json* value, const std::string& name)
{
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string() || value->get_ref<const std::string&>().empty()
        || !jsonenc::parseIso8601(value->get_ref<const std::string&>())) {
        return std::unexpected(invalidArgument(name + " must be an ISO-8601 date and time.", name,
                                               "Retry with a timestamp such as 2026-08-27T10:14:00Z."));
    }
    return value->get<std::string>();
}

Argument<void> validateDateRange(const std::optional<std::string>& startedAfter, const std::optional<std::string>& startedBefore)
{
    if (!startedAfter || !startedBefore) {
        return {};
    }
    const auto after = jsonenc::parseIso8601(*startedAfter);
    const auto before = jsonenc::parseIso8601(*startedBefore);
    if (!after || !before || !(*after < *before)) {
        return std::unexpected(invalidArgument("started_after must be earlier than started_before.", "started_after",
                                               "Retry with a non-empty chronological date range."));
    }
    return {};
}

Argument<std::optional<std::string>> parseEnumString(const nlohmann::json* value, const std::string& name,
                                                     const std::vector<std::string>& allowed)
{
    if (!value) {
        return std::nullopt;
    }
    std::string words;
    for (const auto& word : allowed) {
        words += (words.empty() ? "" : ", ") + word;
    }
    if (!value->is_string()) {
        return std::unexpected(invalidArgument(name + " must be a string.", name, "Retry with one of: " + words + "."));
    }
    const auto& text = value->get_ref<const std::string&>();
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
        return std::unexpected(invalidArgument(name + " must be one of: " + words + ".", name, "Retry with one of the documented values."));
    }
    return text;
}

Argument<std::optional<std::int64_t>> parseOptionalInteger(const nlohmann::json* value, const std::string& name,
                                                           std::int64_t minimum, std::optional<std::int64_t> maximum)
{
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number_integer()) {
        return std::unexpected(invalidArgument(name + " must be an integer.", name, "Retry with a whole number."));
    }
    // Non-negative integers arrive unsigned; those beyond INT64_MAX are above every bound.
    const bool huge = value->is_number_unsigned()
                      && value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t number = huge ? std::numeric_limits<std::int64_t>::max() : value->get<std::int64_t>();
    if (huge || number < minimum || (maximum && number > *maximum)) {
        const std::string range = maximum ? "from " + std::to_string(minimum) + " to " + std::to_string(*maximum)
                                          : "greater than or equal to " + std::to_string(minimum);
        return std::unexpected(invalidArgument(name + " must be an integer " + range + ".", name,
                                               "Retry with a value in the documented range."));
    }
    return number;
}

}  // namespace BridgeTools
