#include "MandarinCustomLexicon.h"

#include "MandarinBopomofoMap.h"

#include <algorithm>
#include <set>

namespace vocalbrook {

namespace {

const std::string prefix = "MandarinCustomLexicon: ";

std::unexpected<DozuraZedError> lexiconFailure(std::string text)
{
    return std::unexpected(DozuraZedError::inputProcessingFailed(prefix + std::move(text)));
}

const std::set<std::string>& allowedBopomofo()
{
    static const std::set<std::string> allowed = [] {
        std::set<std::string> set;
        const auto addAll = [&](std::string_view text) {
            for (auto& c : cjk::graphemes(text)) set.insert(std::move(c));
        };
        for (const auto& [_, symbol] : MandarinBopomofoMap::initialMap()) addAll(symbol);
        for (const auto& [_, symbol] : MandarinBopomofoMap::finalMap()) addAll(symbol);
        addAll("12345");
        for (const auto& mark : MandarinBopomofoMap::allowedPunctuation()) addAll(mark);
        return set;
    }();
    return allowed;
}

bool isSpace(char32_t c) { return c == U'\t' || cjk::isSpaceSeparator(c); }

// Lines end at LF, and also at CR LF and CR, so a file edited on Windows loads with the same line numbers.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        out.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

std::vector<std::string> fields(std::string_view line)
{
    std::vector<std::string> out;
    std::string current;
    for (const auto& s : cjk::scalars(line)) {
        if (cjk::isWhiteSpace(s.value)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.append(line.substr(s.offset, s.length));
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries)
{
    for (auto& [word, tokens] : entries) {
        std::string key = cjk::nfc(word);
        m_maxKeyCharCount = std::max<std::int64_t>(m_maxKeyCharCount, static_cast<std::int64_t>(cjk::graphemeCount(key)));
        m_entries.insert_or_assign(std::move(key), std::move(tokens));
    }
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty()
{
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

std::expected<MandarinCustomLexicon, DozuraZedError>
MandarinCustomLexicon::fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries)
{
    Entries converted;
    for (const auto& [word, texts] : entries) {
        if (word.empty()) return lexiconFailure("empty word");
        if (texts.empty()) return lexiconFailure("'" + word + "' has no tokens");
        std::vector<Token> tokens;
        for (const auto& text : texts) {
            if (text.empty()) return lexiconFailure("'" + word + "' has an empty token");
            if (text.front() == '@') {
                const std::string rest = text.substr(1);
                if (rest.empty()) return lexiconFailure("'" + word + "' has a bare '@' token");
                for (const auto& c : cjk::graphemes(rest))
                    if (!allowedBopomofo().contains(c))
                        return lexiconFailure("'" + word + "' bopomofo token contains " + "char '" + c +
                                       "' that is not in the v1.1-zh vocab");
                tokens.push_back(Token::bopomofo(rest));
                continue;
            }
            const auto syllable = MandarinPinyinNormalizer::parseDigitForm(text);
            if (!syllable)
                return lexiconFailure("'" + word + "' has invalid pinyin token " + "'" + text +
                               "' (expected base+tone-digit, e.g. 'zi4')");
            if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
                return lexiconFailure("'" + word + "' token '" + text + "' parsed but " + "MandarinBopomofoMap can't encode it");
            tokens.push_back(Token::syllable(*syllable));
        }
        converted.emplace(word, std::move(tokens));
    }
    return MandarinCustomLexicon(std::move(converted));
}

std::expected<MandarinCustomLexicon, DozuraZedError> MandarinCustomLexicon::parse(std::string_view text)
{
    std::map<std::string, std::vector<std::string>> texts;
    std::size_t number = 0;
    for (const auto line : lines(text)) {
        ++number;
        const std::string trimmedLine = cjk::trimmed(line, &isSpace);
        if (trimmedLine.empty() || trimmedLine.front() == '#') continue;
        auto parts = fields(trimmedLine);
        if (parts.size() < 2)
            return lexiconFailure("line " + std::to_string(number) + " has no tokens: '" + trimmedLine + "'");
        if (texts.contains(parts.front()))
            return lexiconFailure("duplicate word '" + parts.front() + "' on line " + std::to_string(number));
        texts.emplace(parts.front(), std::vector<std::string>(parts.begin() + 1, parts.end()));
    }
    return fromTokenTexts(texts);
}

std::expected<MandarinCustomLexicon, std::variant<DozuraZedError, cjk::FileReadError>>
MandarinCustomLexicon::load(const std::filesystem::path& url)
{
    using Error = std::variant<DozuraZedError, cjk::FileReadError>;
    cjk::FileReadError readError;
    const auto text = cjk::readWholeFile(url, readError);
    if (!text) return std::unexpected(Error(readError));
    if (!cjk::isValidUtf8(*text)) return std::unexpected(Error(lexiconFailure("file is not valid UTF-8 at " + url.string()).error()));
    auto lexicon = parse(*text);
    if (!lexicon) return std::unexpected(Error(lexicon.error()));
    return std::move(*lexicon);
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const
{
    Entries all = m_entries;
    for (const auto& [word, tokens] : other.m_entries) all.insert_or_assign(word, tokens);
    return MandarinCustomLexicon(std::move(all));
}

std::optional<std::pair<std::size_t, std::vector<MandarinCustomLexicon::Token>>>
MandarinCustomLexicon::longestMatch(const std::vector<std::string>& chars, std::size_t from) const
{
    if (m_entries.empty() || from >= chars.size()) return std::nullopt;
    const std::size_t longest = std::min<std::size_t>(static_cast<std::size_t>(m_maxKeyCharCount), chars.size() - from);
    for (std::size_t length = longest; length >= 1; --length) {
        std::string joined;
        for (std::size_t k = from; k < from + length; ++k) joined += chars[k];
        const auto it = m_entries.find(cjk::nfc(joined));
        if (it != m_entries.end()) return std::pair{length, it->second};
    }
    return std::nullopt;
}

}  // namespace vocalbrook
