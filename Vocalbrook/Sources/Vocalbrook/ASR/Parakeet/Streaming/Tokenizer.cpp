#include "Tokenizer.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace vocalbrook {

namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

// Reads the top-level object's entries in file order, so that of two keys naming one id the
// later wins; refuses anything but an object of texts.
class VocabularySax : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::pair<std::string, std::string>> entries;
    bool shapeRefused = false;
    std::string parseError;

    bool null() override { return refuse(); }
    bool boolean(bool) override { return refuse(); }
    bool number_integer(number_integer_t) override { return refuse(); }
    bool number_unsigned(number_unsigned_t) override { return refuse(); }
    bool number_float(number_float_t, const string_t&) override { return refuse(); }
    bool string(string_t& value) override
    {
        if (m_depth != 1 || !m_key) return refuse();
        entries.emplace_back(std::move(*m_key), value);
        m_key.reset();
        return true;
    }
    bool binary(binary_t&) override { return refuse(); }
    bool start_object(std::size_t) override
    {
        if (m_depth != 0) return refuse();
        ++m_depth;
        return true;
    }
    bool key(string_t& value) override
    {
        m_key = value;
        return true;
    }
    bool end_object() override
    {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override { return refuse(); }
    bool end_array() override { return refuse(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        parseError = error.what();
        return false;
    }

private:
    bool refuse()
    {
        shapeRefused = true;
        return false;
    }
    int m_depth = 0;
    std::optional<std::string> m_key;
};

}  // namespace

std::string_view toString(TokenizerError::Kind kind) noexcept
{
    switch (kind) {
    case TokenizerError::Kind::unreadable: return "unreadable";
    case TokenizerError::Kind::invalidJSON: return "invalidJSON";
    case TokenizerError::Kind::notAnObjectOfTexts: return "notAnObjectOfTexts";
    }
    return "unknown";
}

std::string TokenizerError::userMessage() const
{
    switch (kind) {
    case Kind::unreadable: return "The vocabulary file " + path.string() + " could not be read: " + detail;
    case Kind::invalidJSON: return "The vocabulary file " + path.string() + " is not valid JSON: " + detail;
    case Kind::notAnObjectOfTexts:
        return "The vocabulary file " + path.string() + " is not one object of token ids and texts";
    }
    return detail;
}

std::ostream& operator<<(std::ostream& os, const TokenizerError& error)
{
    return os << error.userMessage();
}

std::optional<std::int64_t> Tokenizer::parseId(std::string_view key) noexcept
{
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes a minus sign but not a plus sign.
    const std::string_view number = key.front() == '+' ? key.substr(1) : key;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::expected<Tokenizer, TokenizerError> Tokenizer::load(const std::filesystem::path& vocabPath)
{
    std::ifstream file(vocabPath, std::ios::binary);
    if (!file) {
        const std::error_code code(errno, std::generic_category());
        return std::unexpected(TokenizerError{TokenizerError::Kind::unreadable, vocabPath, code.message()});
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return std::unexpected(TokenizerError{TokenizerError::Kind::unreadable, vocabPath, "read error"});
    }
    return parse(text.str(), vocabPath);
}

std::expected<Tokenizer, TokenizerError> Tokenizer::parse(std::string_view json, const std::filesystem::path& path)
{
    VocabularySax sax;
    const bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &sax);
    if (!parsed) {
        if (sax.shapeRefused) return std::unexpected(TokenizerError{TokenizerError::Kind::notAnObjectOfTexts, path, {}});
        return std::unexpected(TokenizerError{TokenizerError::Kind::invalidJSON, path, sax.parseError});
    }
    Tokenizer tokenizer;
    for (auto& [key, value] : sax.entries) {
        if (const auto id = parseId(key)) tokenizer.m_idToToken[*id] = value;
        tokenizer.m_vocab[std::move(key)] = std::move(value);
    }
    return tokenizer;
}

std::string piecesToText(std::string joined)
{
    std::string text;
    text.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, kWordMark.size(), kWordMark) == 0) {
            text.push_back(' ');
            i += kWordMark.size();
        } else {
            text.push_back(joined[i++]);
        }
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const
{
    std::string joined;
    for (const auto id : ids) {
        if (const auto found = m_idToToken.find(id); found != m_idToToken.end()) joined += found->second;
    }
    return piecesToText(std::move(joined));
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const
{
    const auto found = m_idToToken.find(id);
    if (found == m_idToToken.end()) return std::nullopt;
    return found->second;
}

}  // namespace vocalbrook
