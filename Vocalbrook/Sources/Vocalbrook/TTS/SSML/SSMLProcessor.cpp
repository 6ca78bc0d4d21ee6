#include "Vocalbrook/TTS/SSML/SSMLProcessor.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/SSML/HorizontalSpace.h"
#include "Vocalbrook/TTS/SSML/SayAsInterpreter.h"

#include <unicode/brkiter.h>
#include <unicode/localpointer.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vocalbrook {

namespace {

std::unique_ptr<const icu::RegexPattern> compiled(const char* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> made(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, status));
    if (U_FAILURE(status)) return nullptr;
    return made;
}

struct Patterns {
    std::unique_ptr<const icu::RegexPattern> phoneme{compiled(R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)")};
    std::unique_ptr<const icu::RegexPattern> sub{compiled(R"(<sub\s+([^>]+)>([^<]*)</sub>)")};
    std::unique_ptr<const icu::RegexPattern> sayAs{compiled(R"(<say-as\s+([^>]+)>([^<]*)</say-as>)")};
    std::unique_ptr<const icu::RegexPattern> ph{compiled(R"(\bph\s*=\s*["']([^"']*)["'])")};
    std::unique_ptr<const icu::RegexPattern> alphabet{compiled(R"(\balphabet\s*=\s*["']([^"']*)["'])")};
    std::unique_ptr<const icu::RegexPattern> alias{compiled(R"(\balias\s*=\s*["']([^"']*)["'])")};
    std::unique_ptr<const icu::RegexPattern> interpretAs{compiled(R"(\binterpret-as\s*=\s*["']([^"']*)["'])")};
    std::unique_ptr<const icu::RegexPattern> format{compiled(R"(\bformat\s*=\s*["']([^"']*)["'])")};
};

const Patterns& patterns()
{
    static const Patterns built;
    return built;
}

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct Match {
    Span whole;
    std::array<std::optional<Span>, 2> groups;
};

// Every non-overlapping match over UTF-8 text, positions in bytes. Reading the text through a
// UText keeps the offsets those of the bytes as written, invalid sequences included.
std::vector<Match> matchesOf(const icu::RegexPattern* pattern, std::string_view text, bool firstOnly = false)
{
    std::vector<Match> found;
    if (!pattern) return found;
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer input(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return found;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    if (U_FAILURE(status) || !matcher) return found;
    matcher->reset(input.getAlias());
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        match.whole = {static_cast<std::size_t>(matcher->start64(status)), static_cast<std::size_t>(matcher->end64(status))};
        for (int group = 1; group <= 2 && group <= matcher->groupCount(); ++group) {
            const auto begin = matcher->start64(group, status);
            const auto end = matcher->end64(group, status);
            if (U_SUCCESS(status) && begin >= 0 && end >= begin) {
                match.groups[static_cast<std::size_t>(group - 1)] = Span{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
            }
        }
        if (U_FAILURE(status)) break;
        if (match.whole.begin > match.whole.end || match.whole.end > text.size()) continue;
        found.push_back(match);
        if (firstOnly) break;
    }
    return found;
}

std::string textOf(std::string_view text, Span span) { return std::string(text.substr(span.begin, span.end - span.begin)); }

std::optional<std::string> attribute(const icu::RegexPattern* pattern, std::string_view attributes)
{
    const auto found = matchesOf(pattern, attributes, true);
    if (found.empty() || !found.front().groups[0]) return std::nullopt;
    return textOf(attributes, *found.front().groups[0]);
}

bool isWordCharacter(std::string_view grapheme)
{
    const auto scalars = G2PUnicode::scalars(grapheme);
    if (scalars.empty()) return false;
    const auto first = static_cast<UChar32>(scalars.front());
    if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC)) return true;
    if (u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
    if (std::ranges::find(phoneticApostropheCharacters, scalars.front()) != std::end(phoneticApostropheCharacters)) return true;
    return std::ranges::any_of(scalars, [](char32_t c) {
        return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION)
            || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI);
    });
}

std::vector<std::string> tokensOf(std::string_view ph)
{
    const std::string trimmed = HorizontalSpace::trimmed(ph);
    if (trimmed.find(' ') == std::string::npos) return {trimmed};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const auto end = trimmed.find(' ', start);
        const auto piece = trimmed.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) tokens.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return tokens;
}

std::vector<std::string> scalarTokensOf(std::string_view ph)
{
    std::vector<std::string> tokens;
    for (const char32_t c : G2PUnicode::scalars(ph)) tokens.push_back(G2PUnicode::utf8(c));
    return tokens;
}

// The byte offsets where the characters of UTF-8 text begin, and its end. Read through a UText,
// so invalid bytes keep their own width rather than that of a replacement character.
std::vector<std::size_t> characterBounds(std::string_view text)
{
    std::vector<std::size_t> bounds;
    UErrorCode status = U_ZERO_ERROR;
    thread_local const std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::LocalUTextPointer input(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (!iterator || U_FAILURE(status)) return bounds;
    iterator->setText(input.getAlias(), status);
    if (U_FAILURE(status)) return bounds;
    for (auto at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        bounds.push_back(std::min(static_cast<std::size_t>(at), text.size()));
    }
    iterator->setText(icu::UnicodeString());  // drop the pointer into `text`
    return bounds;
}

// Counts the words of a text that only grows, resuming at the start of the last character read,
// since a later piece may still extend that character. Keeps many overrides linear in the text.
class GrowingWordCount {
public:
    int wordsBefore(std::string_view text)
    {
        if (m_offset > text.size()) m_offset = 0;
        const auto rest = text.substr(m_offset);
        const auto bounds = characterBounds(rest);
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            if (i + 2 == bounds.size()) {
                m_lastCount = m_count;
                m_lastInWord = m_inWord;
            }
            step(rest.substr(bounds[i], bounds[i + 1] - bounds[i]));
        }
        const int result = m_count;
        if (bounds.size() >= 2) {
            m_offset += bounds[bounds.size() - 2];
            m_count = m_lastCount;
            m_inWord = m_lastInWord;
        }
        return result;
    }

private:
    void step(std::string_view character)
    {
        if (isWordCharacter(character)) {
            m_inWord = true;
        } else if (m_inWord) {
            ++m_count;
            m_inWord = false;
        }
    }

    std::size_t m_offset = 0;
    int m_count = 0;
    bool m_inWord = false;
    int m_lastCount = 0;
    bool m_lastInWord = false;
};

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text)
{
    const auto& p = patterns();
    std::vector<SSMLParsedTag> tags;
    const auto each = [&](const icu::RegexPattern* element, auto make) {
        for (const auto& match : matchesOf(element, text)) {
            if (!match.groups[0] || !match.groups[1]) continue;
            const std::string attributes = textOf(text, *match.groups[0]);
            auto type = make(attributes, textOf(text, *match.groups[1]));
            if (type) tags.push_back({std::move(*type), match.whole.begin, match.whole.end});
        }
    };
    each(p.phoneme.get(), [&](const std::string& attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
        auto ph = attribute(p.ph.get(), attributes);
        if (!ph) return std::nullopt;
        return SSMLParsedTag::Phoneme{attribute(p.alphabet.get(), attributes).value_or("ipa"), std::move(*ph), std::move(content)};
    });
    each(p.sub.get(), [&](const std::string& attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
        auto alias = attribute(p.alias.get(), attributes);
        if (!alias) return std::nullopt;
        return SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
    });
    each(p.sayAs.get(), [&](const std::string& attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
        auto kind = attribute(p.interpretAs.get(), attributes);
        if (!kind) return std::nullopt;
        return SSMLParsedTag::SayAs{std::move(*kind), attribute(p.format.get(), attributes), std::move(content)};
    });
    std::ranges::stable_sort(tags, [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.begin > b.begin; });
    return tags;
}

int SSMLProcessor::wordsBefore(std::string_view text)
{
    return GrowingWordCount().wordsBefore(text);
}

SSMLProcessingResult SSMLProcessor::process(std::string_view text)
{
    if (text.find('<') == std::string_view::npos) return {std::string(text), {}};
    auto tags = SSMLTagParser::parse(text);
    std::ranges::reverse(tags);

    // Built from the front, so each override counts the words of the returned text before it.
    SSMLProcessingResult result;
    GrowingWordCount words;
    std::size_t cursor = 0;
    for (const auto& tag : tags) {
        if (tag.begin < cursor || tag.end > text.size()) continue;  // never overlapping, but never trusted
        result.text.append(text.substr(cursor, tag.begin - cursor));
        cursor = tag.end;
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            result.text += sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            result.text += SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        } else if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
            TtsPhoneticOverride entry;
            entry.wordIndex = words.wordsBefore(result.text);
            entry.tokens = tokensOf(phoneme->ph);
            entry.scalarTokens = scalarTokensOf(phoneme->ph);
            entry.raw = phoneme->ph;
            entry.word = HorizontalSpace::trimmed(phoneme->content);
            result.text += phoneme->content;
            result.phoneticOverrides.push_back(std::move(entry));
        }
    }
    result.text.append(text.substr(cursor));
    // Equal indices keep the order of handling, which runs from the last element to the first.
    std::ranges::reverse(result.phoneticOverrides);
    std::ranges::stable_sort(result.phoneticOverrides, {}, &TtsPhoneticOverride::wordIndex);
    return result;
}

}  // namespace vocalbrook
