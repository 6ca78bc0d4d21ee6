#include "Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsTokenizer.h"

#include <Vocalbrook/Shared/AppLogger.h>

#include <unicode/utf8.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace vocalbrook {

namespace {

const AppLogger& logger()
{
    static const AppLogger instance("LuxTtsTokenizer");
    return instance;
}

bool isValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

// A whole decimal integer with an optional sign, nothing around it.
std::optional<std::int64_t> wholeInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(std::map<std::string, std::int64_t, std::less<>> tokenToId, std::int64_t padId)
    : m_tokenToId(std::move(tokenToId)), m_padId(padId)
{
}

std::expected<LuxTtsTokenizer, LuxTtsError> LuxTtsTokenizer::load(const std::filesystem::path& tokensFile)
{
    std::ifstream stream(tokensFile, std::ios::binary);
    std::ostringstream contents;
    if (stream) contents << stream.rdbuf();
    if (!stream || stream.bad()) {
        return std::unexpected(LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string()
                                                            + ": The file doesn’t exist or could not be read."));
    }
    const std::string text = contents.str();
    if (!isValidUtf8(text)) {
        return std::unexpected(LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string()
                                                            + ": The file isn’t in the correct format (not UTF-8)."));
    }
    return parse(text);
}

std::expected<LuxTtsTokenizer, LuxTtsError> LuxTtsTokenizer::parse(std::string_view text)
{
    std::map<std::string, std::int64_t, std::less<>> tokenToId;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        const auto id = tab == std::string_view::npos ? std::nullopt : wholeInteger(line.substr(tab + 1));
        if (!id) return std::unexpected(LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line)));
        const std::string token(line.substr(0, tab));
        if (!tokenToId.emplace(token, *id).second) {
            return std::unexpected(LuxTtsError::tokenizerFailed("duplicate token: " + token));
        }
    }
    const auto pad = tokenToId.find("_");
    if (pad == tokenToId.end()) return std::unexpected(LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'"));
    const std::int64_t padId = pad->second;
    return LuxTtsTokenizer(std::move(tokenToId), padId);
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const
{
    std::vector<std::int64_t> ids;
    std::set<std::string> skipped;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(phonemes.data());
    const auto length = static_cast<std::int32_t>(phonemes.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t begin = offset;
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        std::string symbol;
        if (scalar < 0) {
            symbol = "\xEF\xBF\xBD";  // an ill-formed sequence reads as U+FFFD
        } else {
            symbol.assign(phonemes.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(offset - begin)));
        }
        if (const auto found = m_tokenToId.find(symbol); found != m_tokenToId.end()) {
            ids.push_back(found->second);
        } else {
            skipped.insert(std::move(symbol));
        }
    }
    if (!skipped.empty()) {
        std::string list;
        for (const auto& symbol : skipped) {
            if (!list.empty()) list += ' ';
            list += symbol;
        }
        logger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const
{
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) {
        if (const auto found = m_tokenToId.find(token); found != m_tokenToId.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace vocalbrook
