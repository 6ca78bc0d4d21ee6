#include "Vocalbrook/TTS/Chatterbox/Tokenizer/ChatterboxTextSupport.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vocalbrook::ChatterboxTextSupport {

std::expected<std::string, ChatterboxError> readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected(ChatterboxError::underlying(file.filename().string() + ": cannot be opened"));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::unexpected(ChatterboxError::underlying(file.filename().string() + ": read failed"));
    }
    return std::move(text).str();
}

std::expected<nlohmann::ordered_json, ChatterboxError> readJson(const std::filesystem::path& file)
{
    auto text = readText(file);
    if (!text) {
        return std::unexpected(text.error());
    }
    try {
        return vocalbrook::parseJsonOrThrow<nlohmann::ordered_json>(*text);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(ChatterboxError::underlying(file.filename().string() + ": " + error.what()));
    }
}

void sortLongestFirst(std::vector<AddedToken>& tokens)
{
    std::vector<std::pair<std::size_t, AddedToken>> counted;
    counted.reserve(tokens.size());
    for (auto& token : tokens) {
        counted.emplace_back(G2PUnicode::graphemes(token.content).size(), std::move(token));
    }
    std::ranges::stable_sort(counted, [](const auto& a, const auto& b) { return a.first > b.first; });
    tokens.clear();
    for (auto& [count, token] : counted) {
        tokens.push_back(std::move(token));
    }
}

std::string puncNorm(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> replacements,
    std::initializer_list<std::string_view> closers, bool periodWhenEmpty)
{
    if (text.empty()) {
        return "You need to add some text for me to talk.";
    }
    auto characters = G2PUnicode::graphemes(text);
    std::string capitalised;
    const auto firstScalars = G2PUnicode::scalars(characters.front());
    if (!firstScalars.empty() && G2PUnicode::isLowercase(firstScalars.front()) && G2PUnicode::isLetter(firstScalars.front())) {
        characters.front() = G2PUnicode::uppercased(characters.front());
    }
    for (const auto& character : characters) {
        capitalised += character;
    }

    std::string joined;
    std::u32string piece;
    const auto flush = [&] {
        if (!piece.empty()) {
            if (!joined.empty()) {
                joined += ' ';
            }
            joined += G2PUnicode::utf8(piece);
            piece.clear();
        }
    };
    for (const char32_t scalar : G2PUnicode::scalars(capitalised)) {
        if (G2PUnicode::isWhitespace(scalar)) {
            flush();
        } else {
            piece += scalar;
        }
    }
    flush();

    for (const auto& [from, to] : replacements) {
        joined = G2PUnicode::replacingAll(std::move(joined), from, to);
    }
    while (!joined.empty() && joined.back() == ' ') {
        joined.pop_back();
    }
    if (joined.empty()) {
        return periodWhenEmpty ? "." : "";
    }
    const auto last = G2PUnicode::graphemes(joined).back();
    if (std::ranges::find(closers, std::string_view(last)) == closers.end()) {
        joined += '.';
    }
    return joined;
}

std::vector<std::string> mergeByRank(std::vector<std::string> symbols, const std::map<std::string, std::int64_t, std::less<>>& rank)
{
    std::string key;
    while (symbols.size() >= 2) {
        std::size_t best = 0;
        std::int64_t bestRank = -1;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            const auto found = rank.find(key);
            if (found != rank.end() && (bestRank < 0 || found->second < bestRank)) {
                bestRank = found->second;
                best = i;
            }
        }
        if (bestRank < 0) {
            break;
        }
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

std::expected<Pattern, ChatterboxError> Pattern::compile(std::string_view pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        return std::unexpected(ChatterboxError::underlying(std::string("regular expression: ") + u_errorName(status)));
    }
    Pattern result;
    result.m_pattern = std::move(compiled);
    return result;
}

std::vector<std::string> Pattern::matches(std::string_view text) const
{
    std::vector<std::string> found;
    UErrorCode status = U_ZERO_ERROR;
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return found;
    }
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::string piece;
        matcher->group(status).toUTF8String(piece);
        found.push_back(std::move(piece));
    }
    return found;
}

std::string nfkd(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const auto output = normalizer->normalize(input, status);
    std::string result;
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    output.toUTF8String(result);
    return result;
}

}  // namespace vocalbrook::ChatterboxTextSupport
