#include "PocketTtsTextChunking.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace vocalbrook::PocketTtsSynthesizer {

namespace {

using Text = std::u32string;

Text toScalars(std::string_view utf8)
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    Text scalars;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) scalars.push_back(static_cast<char32_t>(text.char32At(i)));
    return scalars;
}

std::string toUtf8(const Text& scalars)
{
    icu::UnicodeString text;
    for (const char32_t c : scalars) text.append(static_cast<UChar32>(c));
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

// User-perceived characters.
std::vector<Text> graphemes(const Text& scalars)
{
    icu::UnicodeString text;
    for (const char32_t c : scalars) text.append(static_cast<UChar32>(c));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<Text> result;
    if (U_FAILURE(status) || !breaks) {
        for (const char32_t c : scalars) result.push_back(Text(1, c));
        return result;
    }
    breaks->setText(text);
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        Text cluster;
        for (std::int32_t i = start; i < end; i = text.moveIndex32(i, 1)) cluster.push_back(static_cast<char32_t>(text.char32At(i)));
        result.push_back(std::move(cluster));
    }
    return result;
}

bool isWhitespace(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// What "\s" matches in the platform's regular expressions: tab, newline, form feed, return, separators.
bool isRegexSpace(char32_t c)
{
    if (c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r') return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isNumeric(char32_t c)
{
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

Text trimmed(const Text& text, bool (*strip)(char32_t))
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && strip(text[begin])) ++begin;
    while (end > begin && strip(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool isSpaceOrTab(char32_t c)
{
    return c == U' ' || c == U'\t';
}

Text clean(std::string_view input, PocketTtsLanguage language)
{
    Text text = trimmed(toScalars(input), isWhitespace);
    for (char32_t& c : text) {
        if (c == U'\u2018' || c == U'\u2019') c = U'\'';
    }
    for (char32_t& c : text) {
        if (c == U'\u201C' || c == U'\u201D') c = U'"';
    }
    if (language == PocketTtsLanguage::french24L) {
        for (char32_t& c : text) {
            if (c == U'\u00AB' || c == U'\u00BB') c = U'"';
        }
        for (char32_t& c : text) {
            if (c == U'\u00A0' || c == U'\u202F') c = U' ';
        }
    }
    Text collapsed;
    for (std::size_t i = 0; i < text.size();) {
        if (isRegexSpace(text[i])) {
            collapsed.push_back(U' ');
            while (i < text.size() && isRegexSpace(text[i])) ++i;
        } else {
            collapsed.push_back(text[i++]);
        }
    }
    return collapsed;
}

std::vector<Text> splitOnSpace(const Text& text)
{
    std::vector<Text> words;
    Text word;
    for (const char32_t c : text) {
        if (c == U' ') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

Text joined(const std::vector<Text>& words, std::size_t begin, std::size_t end)
{
    Text text;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) text.push_back(U' ');
        text += words[i];
    }
    return text;
}

Text lowered(const Text& text)
{
    icu::UnicodeString unicode;
    for (const char32_t c : text) unicode.append(static_cast<UChar32>(c));
    unicode.toLower(icu::Locale::getRoot());
    Text result;
    for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) result.push_back(static_cast<char32_t>(unicode.char32At(i)));
    return result;
}

const std::set<std::string>& abbreviationsFor(PocketTtsLanguage language)
{
    static const std::set<std::string> english{
        "dr", "mr", "mrs", "ms", "prof", "sr", "jr", "st", "vs", "etc", "inc", "ltd", "co", "corp", "dept", "univ", "govt", "approx",
        "avg", "est", "gen", "gov", "hon", "sgt", "cpl", "pvt", "capt", "lt", "col", "maj", "cmdr", "adm", "rev", "sen", "rep"};
    static const std::set<std::string> french{
        "m", "mm", "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr", "drs", "pr", "prs", "me", "mes", "st", "ste", "sts", "stes", "etc",
        "cf", "ibid", "op", "cit", "ndlr", "nb", "p", "pp", "vol", "chap", "tome", "fig", "av", "bd", "bld", "rte", "no", "nos"};
    return language == PocketTtsLanguage::french24L ? french : english;
}

struct Budget {
    const SentencePieceTokenizer& tokenizer;
    std::int64_t maxTokens;
    std::optional<std::int64_t> voiceCachePosition;
    PocketTtsLanguage language;

    bool fits(std::string_view text, bool isMidSentence = false) const
    {
        const std::string normalised = normalizeText(text, isMidSentence, language).text;
        const auto tokens = static_cast<std::int64_t>(tokenizer.encode(normalised).size());
        if (tokens > maxTokens) return false;
        if (!voiceCachePosition) return true;
        return *voiceCachePosition + tokens + estimateRequiredCacheFrames(normalised) <= PocketTtsConstants::kvCacheMaxLen;
    }
};

std::int64_t tokenCount(const SentencePieceTokenizer& tokenizer, std::string_view text)
{
    return text.empty() ? 0 : static_cast<std::int64_t>(tokenizer.encode(text).size());
}

}  // namespace

std::int64_t estimateRequiredCacheFrames(std::string_view text)
{
    std::int64_t words = 0;
    bool inWord = false;
    for (const char32_t c : toScalars(text)) {
        const bool space = isWhitespace(c);
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((static_cast<double>(words) * 0.5 + 2.0) * 12.5)));
}

NormalizedText normalizeText(std::string_view input, bool isMidSentence, PocketTtsLanguage language)
{
    Text text = clean(input, language);
    if (!isMidSentence) {
        while (!text.empty() && (text.back() == U',' || text.back() == U';' || text.back() == U':')) text.pop_back();
        text = trimmed(text, isSpaceOrTab);
        if (!text.empty() && u_isalpha(static_cast<UChar32>(text.front()))) {
            const std::vector<Text> characters = graphemes(text);
            icu::UnicodeString first;
            for (const char32_t c : characters.front()) first.append(static_cast<UChar32>(c));
            first.toUpper(icu::Locale::getRoot());
            Text upper;
            for (std::int32_t i = 0; i < first.length(); i = first.moveIndex32(i, 1)) upper.push_back(static_cast<char32_t>(first.char32At(i)));
            text = upper + text.substr(characters.front().size());
        }
        if (!text.empty() && text.back() != U'.' && text.back() != U'!' && text.back() != U'?') text.push_back(U'.');
    }
    const auto words = static_cast<std::int64_t>(splitOnSpace(text).size());
    if (!isMidSentence && words < PocketTtsConstants::shortTextWordThreshold)
        return {"        " + toUtf8(text), PocketTtsConstants::shortTextPadFrames};
    return {toUtf8(text), PocketTtsConstants::longTextExtraFrames};
}

std::vector<std::string> splitSentences(std::string_view input, PocketTtsLanguage language)
{
    const auto& abbreviations = abbreviationsFor(language);
    const std::vector<Text> characters = graphemes(toScalars(input));
    std::vector<std::string> sentences;
    Text current;
    const auto endSentence = [&] {
        const Text sentence = trimmed(current, isSpaceOrTab);
        if (!sentence.empty()) sentences.push_back(toUtf8(sentence));
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const Text& character = characters[i];
        current += character;
        if (character == U"!" || character == U"?") {
            endSentence();
            continue;
        }
        if (character != U".") continue;
        Text w = trimmed(current, isSpaceOrTab);
        if (!w.empty()) w.pop_back();
        const std::vector<Text> pieces = splitOnSpace(w);
        const Text lastWord = pieces.empty() ? w : pieces.back();
        if (abbreviations.contains(toUtf8(lowered(lastWord)))) continue;
        const std::vector<Text> lastCharacters = graphemes(lastWord);
        if (lastCharacters.size() == 1 && u_isupper(static_cast<UChar32>(lastCharacters.front().front()))) continue;
        if (i + 1 < characters.size() && isNumeric(characters[i + 1].front())) continue;
        endSentence();
    }
    endSentence();
    return sentences;
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view input)
{
    const std::vector<Text> characters = graphemes(toScalars(input));
    std::vector<std::string> clauses;
    Text current;
    const auto endClause = [&] {
        const Text clause = trimmed(current, isSpaceOrTab);
        if (!clause.empty()) clauses.push_back(toUtf8(clause));
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const Text& character = characters[i];
        current += character;
        if (character == U";" || character == U":") {
            endClause();
        } else if (character == U",") {
            const bool betweenDigits = i > 0 && i + 1 < characters.size() && isNumeric(characters[i - 1].front())
                && isNumeric(characters[i + 1].front());
            if (!betweenDigits) endClause();
        }
    }
    endClause();
    return clauses;
}

std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                               PocketTtsLanguage language)
{
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language};
    const std::vector<Text> words = splitOnSpace(toScalars(text));
    if (words.size() < 2) return {std::string(text)};
    std::vector<std::vector<Text>> chunks;
    std::vector<Text> group;
    for (const Text& word : words) {
        std::vector<Text> candidate = group;
        candidate.push_back(word);
        if (budget.fits(toUtf8(joined(candidate, 0, candidate.size())))) {
            group = std::move(candidate);
        } else if (!group.empty()) {
            chunks.push_back(std::move(group));
            group = {word};
        } else {
            group.push_back(word);
        }
    }
    if (!group.empty()) chunks.push_back(std::move(group));
    if (chunks.size() >= 2 && chunks.back().size() == 1 && chunks[chunks.size() - 2].size() >= 2) {
        std::vector<Text>& previous = chunks[chunks.size() - 2];
        const std::string previousText = toUtf8(joined(previous, 0, previous.size() - 1));
        const std::string lastText = toUtf8(previous.back() + U" " + chunks.back().front());
        if (budget.fits(previousText) && budget.fits(lastText)) {
            chunks.back().insert(chunks.back().begin(), previous.back());
            previous.pop_back();
        }
    }
    std::vector<std::string> result;
    for (const auto& chunk : chunks) result.push_back(toUtf8(joined(chunk, 0, chunk.size())));
    return result;
}

std::vector<std::string> splitOversizedSentence(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                PocketTtsLanguage language)
{
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language};
    std::vector<std::string> result;
    std::string current;
    for (const std::string& clause : splitAtClauseBoundaries(text)) {
        const std::string candidate = current.empty() ? clause : current + " " + clause;
        if (budget.fits(candidate)) {
            current = candidate;
            continue;
        }
        if (!current.empty()) result.push_back(current);
        if (budget.fits(clause)) {
            current = clause;
        } else {
            for (std::string& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens, voiceCachePosition, language))
                result.push_back(std::move(piece));
            current.clear();
        }
    }
    if (!current.empty()) result.push_back(current);
    if (result.empty()) result.emplace_back(text);
    return result;
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                             std::optional<std::int64_t> voiceCachePosition,
                                             PocketTtsLanguage language)
{
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language};
    const std::int64_t preferred = preferredMaxTokens ? std::min(maxTokens, *preferredMaxTokens) : maxTokens;
    const std::string cleaned = toUtf8(clean(text, language));
    if (tokenCount(tokenizer, cleaned) <= preferred && budget.fits(cleaned)) return {TextChunk{cleaned, false}};
    std::vector<TextChunk> chunks;
    for (const std::string& sentence : splitSentences(cleaned, language)) {
        if (budget.fits(sentence)) {
            chunks.push_back({sentence, false});
            continue;
        }
        bool first = true;
        for (std::string& piece : splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language)) {
            chunks.push_back({std::move(piece), !first});
            first = false;
        }
    }
    if (chunks.empty()) return {TextChunk{cleaned, false}};
    std::vector<TextChunk> merged;
    TextChunk current = chunks.front();
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const TextChunk& next = chunks[i];
        if (current.isMidSentence == next.isMidSentence) {
            const std::string candidate = current.text + " " + next.text;
            if (tokenCount(tokenizer, candidate) <= preferred && budget.fits(candidate, current.isMidSentence)) {
                current.text = candidate;
                continue;
            }
        }
        merged.push_back(std::move(current));
        current = next;
    }
    merged.push_back(std::move(current));
    return merged;
}

std::expected<std::int64_t, PocketTTSError> effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition)
{
    if (requested < 1) return std::unexpected(PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero"));
    if (voiceCachePosition < 0)
        return std::unexpected(PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative"));
    if (voiceCachePosition <= PocketTtsConstants::kvCacheMaxLen - 2)
        return std::min(PocketTtsConstants::kvCacheMaxLen - 1 - voiceCachePosition, requested);
    return std::unexpected(PocketTTSError::processingFailed(
        "PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) + " of "
        + std::to_string(PocketTtsConstants::kvCacheMaxLen) + " cache positions, leaving too little room for generation"));
}

}  // namespace vocalbrook::PocketTtsSynthesizer
