#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Writes a short piece of text out as English words by a reading kind ("cardinal", "ordinal",
// "year", "digits", "date", "time", "telephone", "fraction", "characters"). A piece that cannot
// be read that way comes back as written (trimmed); nothing fails. Safe from any thread.
namespace vocalbrook::SayAsInterpreter {

std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format = std::nullopt);

// English words for an integer: lower case, tens and units joined by a hyphen, no "and".
std::string spell(std::int64_t value);

}  // namespace vocalbrook::SayAsInterpreter
