#pragma once

#include "Vocalbrook/TTS/Chatterbox/ChatterboxError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/regex.h>

// What the two Chatterbox tokenizers share: reading files, the text clean-up, merging by rank and
// ICU pattern matching.
namespace vocalbrook::ChatterboxTextSupport {

std::expected<std::string, ChatterboxError> readText(const std::filesystem::path& file);
std::expected<nlohmann::ordered_json, ChatterboxError> readJson(const std::filesystem::path& file);

struct AddedToken {
    std::string content;
    std::int64_t id = 0;
    friend bool operator==(const AddedToken&, const AddedToken&) = default;
};

// Longest content first, counted in characters (grapheme clusters); equal lengths keep their order.
void sortLongestFirst(std::vector<AddedToken>& tokens);

// The clean-up both engines run before encoding: a default sentence for empty text, a capital
// first letter, single spaces, the replacements in order, no trailing space, and a final "."
// unless one of `closers` ends the text. `periodWhenEmpty` says what an emptied text becomes.
std::string puncNorm(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> replacements,
    std::initializer_list<std::string_view> closers, bool periodWhenEmpty);

// Joins adjacent symbols by merge rank, lowest first, the leftmost among equals, one occurrence
// per pass, until no adjacent pair has a rank.
std::vector<std::string> mergeByRank(std::vector<std::string> symbols, const std::map<std::string, std::int64_t, std::less<>>& rank);

// A compiled ICU pattern, shared read-only between threads.
class Pattern {
public:
    static std::expected<Pattern, ChatterboxError> compile(std::string_view pattern);
    // The text of every non-overlapping match, left to right.
    std::vector<std::string> matches(std::string_view text) const;

private:
    std::shared_ptr<const icu::RegexPattern> m_pattern;
};

std::string nfkd(std::string_view text);

}  // namespace vocalbrook::ChatterboxTextSupport
