#include "VocabularyRescorer.h"

#include "VocabularyText.h"
#include "Vocalbrook/Shared/ASRConstants.h"
#include "Vocalbrook/Shared/StringUtils.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace vocalbrook {

namespace {

constexpr std::string_view rescorerWordBoundaryMark = ASRConstants::sentencePieceWordBoundary;

bool isOneOf(std::initializer_list<char32_t> set, std::string_view character)
{
    const std::u32string points = VocabularyText::codePoints(character);
    return points.size() == 1 && std::find(set.begin(), set.end(), points.front()) != set.end();
}

bool isRescorerLetterOrNumber(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool holdsLetterOrNumber(std::string_view text)
{
    const std::u32string points = VocabularyText::codePoints(text);
    return std::any_of(points.begin(), points.end(), isRescorerLetterOrNumber);
}

bool isSafeLexicalBoundary(std::string_view character)
{
    const std::u32string points = VocabularyText::codePoints(character);
    if (points.empty()) return false;
    if (std::all_of(points.begin(), points.end(), [](char32_t c) {
            return isRescorerLetterOrNumber(c) || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK);
        })
        && isRescorerLetterOrNumber(points.front())) {
        return true;
    }
    if (VocabularyRescorer::isTechnicalPunctuation(character)) return true;
    bool symbol = false;
    for (char32_t c : points) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if (mask & (U_GC_SM_MASK | U_GC_SC_MASK)) symbol = true;
        else if (!(mask & U_GC_M_MASK)) return false;
    }
    return symbol;
}

struct Placement {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // byte ranges in the text
};

// Depth first, stopping at the second placement found.
void findPlacements(std::string_view text, const std::vector<std::string>& words, std::size_t wordIndex,
                    std::size_t position, std::vector<std::pair<std::size_t, std::size_t>>& current,
                    std::vector<Placement>& found)
{
    if (found.size() >= 2) return;
    if (wordIndex == words.size()) {
        if (!holdsLetterOrNumber(text.substr(position))) found.push_back({current});
        return;
    }
    const std::string& word = words[wordIndex];
    std::size_t searchFrom = position;
    while (searchFrom <= text.size() && found.size() < 2) {
        const std::size_t occurrence = text.find(word, searchFrom);
        if (occurrence == std::string_view::npos) return;
        if (!holdsLetterOrNumber(text.substr(position, occurrence - position))) {
            current.emplace_back(occurrence, occurrence + word.size());
            findPlacements(text, words, wordIndex + 1, occurrence + word.size(), current, found);
            current.pop_back();
        } else {
            // Every later occurrence leaves a letter or number uncovered as well.
            return;
        }
        // The next search starts one character after this occurrence's start.
        std::size_t next = occurrence + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        searchFrom = next;
    }
}

std::optional<IndexRange> trimLexically(std::string_view text, std::size_t begin, std::size_t end)
{
    std::vector<std::string> characters = VocabularyText::characters(text.substr(begin, end - begin));
    std::size_t first = 0;
    std::size_t last = characters.size();
    std::size_t startByte = begin;
    std::size_t endByte = end;
    while (first < last && VocabularyRescorer::isLeadingQuotationWrapper(characters[first])) {
        startByte += characters[first].size();
        ++first;
    }
    if (first == last) return std::nullopt;
    while (last > first && (VocabularyRescorer::isTrailingQuotationWrapper(characters[last - 1])
                            || VocabularyRescorer::isTrailingSentencePunctuation(characters[last - 1]))) {
        endByte -= characters[last - 1].size();
        --last;
    }
    if (first == last) return std::nullopt;
    if (!isSafeLexicalBoundary(characters[first]) || !isSafeLexicalBoundary(characters[last - 1])) return std::nullopt;
    return IndexRange{static_cast<int>(startByte), static_cast<int>(endByte)};
}

}  // namespace

bool isWordBoundary(std::string_view token)
{
    return token.starts_with(rescorerWordBoundaryMark) || token.starts_with(' ');
}

std::string stripWordBoundaryPrefix(std::string_view token)
{
    if (token.starts_with(rescorerWordBoundaryMark)) return std::string(token.substr(rescorerWordBoundaryMark.size()));
    if (token.starts_with(' ')) return std::string(token.substr(1));
    return std::string(token);
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig()
{
    static const Config config{ContextBiasingConstants::defaultUseAdaptiveThresholds,
                               ContextBiasingConstants::defaultReferenceTokenCount,
                               ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
                               ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
                               ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
                               ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
                               ContextBiasingConstants::defaultSpotterRescueEnabled()};
    return config;
}

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, int tokenCount) const
{
    if (!useAdaptiveThresholds) return baseCbw;
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        const float ratio = static_cast<float>(std::max(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    if (tokenCount > referenceTokenCount) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
        return baseCbw * (1.0f + 0.3f * std::log2(ratio));
    }
    return baseCbw;
}

std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text)
{
    const std::u32string points = VocabularyText::codePoints(VocabularyText::lowercased(text));
    std::u32string out;
    bool separator = true;
    for (char32_t c : points) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) || c == U'\'' || c == U'-') {
            out.push_back(c);
            separator = false;
        } else if (c == U' ' || c == U'\t' || c == U'\n') {
            if (!separator) {
                out.push_back(U' ');
                separator = true;
            }
        }
    }
    while (!out.empty() && out.back() == U' ') out.pop_back();
    while (!out.empty() && out.front() == U' ') out.erase(out.begin());
    return VocabularyText::fromCodePoints(out);
}

float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b)
{
    const std::string lowerA = VocabularyText::lowercased(a);
    const std::string lowerB = VocabularyText::lowercased(b);
    const auto charactersA = StringUtils::canonicalCharacters(lowerA);
    const auto charactersB = StringUtils::canonicalCharacters(lowerB);
    const std::size_t longest = std::max(charactersA.size(), charactersB.size());
    if (longest == 0) return 1.0f;
    const std::size_t distance = StringUtils::levenshteinDistance(charactersA, charactersB);
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longest);
}

std::string VocabularyRescorer::preserveCapitalization(std::string_view original, std::string_view replacement)
{
    const std::vector<std::string> originalCharacters = VocabularyText::characters(original);
    const std::vector<std::string> replacementCharacters = VocabularyText::characters(replacement);
    if (originalCharacters.empty() || replacementCharacters.empty()) return std::string(replacement);
    const auto firstPoint = [](const std::string& character) {
        return static_cast<UChar32>(VocabularyText::codePoints(character).front());
    };
    if (!u_isupper(firstPoint(originalCharacters.front())) || !u_islower(firstPoint(replacementCharacters.front()))) {
        return std::string(replacement);
    }
    return VocabularyText::uppercased(replacementCharacters.front())
           + std::string(replacement.substr(replacementCharacters.front().size()));
}

std::vector<VocabularyRescorer::NormalizedForm>
VocabularyRescorer::normalizedForms(std::string_view canonicalTerm, const std::vector<std::string>& aliases)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> candidates{{std::string(canonicalTerm), std::nullopt}};
    for (const std::string& alias : aliases) candidates.emplace_back(alias, alias);
    std::vector<NormalizedForm> forms;
    std::set<std::string> seen;
    for (const auto& [text, alias] : candidates) {
        std::string normalized = normalizeForSimilarity(text);
        if (normalized.empty() || !seen.insert(normalized).second) continue;
        int words = 0;
        std::size_t start = 0;
        while (start <= normalized.size()) {
            const std::size_t space = normalized.find(' ', start);
            const std::size_t end = space == std::string::npos ? normalized.size() : space;
            if (end > start) ++words;
            if (space == std::string::npos) break;
            start = space + 1;
        }
        forms.push_back({std::move(normalized), words, alias});
    }
    return forms;
}

std::vector<std::optional<IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                                     const std::vector<std::string>& baseWords)
{
    if (baseWords.empty()) return {};
    std::vector<std::optional<IndexRange>> absent(baseWords.size());
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& word) { return word.empty(); })) {
        return absent;
    }
    std::vector<Placement> found;
    std::vector<std::pair<std::size_t, std::size_t>> current;
    findPlacements(baseText, baseWords, 0, 0, current, found);
    if (found.size() != 1) return absent;
    std::vector<std::optional<IndexRange>> ranges;
    for (const auto& [begin, end] : found.front().ranges) ranges.push_back(trimLexically(baseText, begin, end));
    return ranges;
}

std::optional<std::string_view> VocabularyRescorer::substring(std::string_view text, IndexRange utf8Range)
{
    if (utf8Range.lowerBound < 0 || utf8Range.lowerBound > utf8Range.upperBound
        || static_cast<std::size_t>(utf8Range.upperBound) > text.size()) {
        return std::nullopt;
    }
    // Both offsets must fall on character boundaries.
    std::set<std::size_t> boundaries{0};
    std::size_t offset = 0;
    for (const std::string& character : VocabularyText::characters(text)) {
        offset += character.size();
        boundaries.insert(offset);
    }
    if (!boundaries.contains(static_cast<std::size_t>(utf8Range.lowerBound))
        || !boundaries.contains(static_cast<std::size_t>(utf8Range.upperBound))) {
        return std::nullopt;
    }
    return text.substr(static_cast<std::size_t>(utf8Range.lowerBound), static_cast<std::size_t>(utf8Range.size()));
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& tokenTimings)
{
    std::vector<WordTiming> words;
    std::string text;
    double start = 0.0;
    double end = 0.0;
    int firstToken = 0;
    int lastToken = 0;
    bool contiguous = true;
    bool started = false;

    const auto emit = [&] {
        if (!started) return;
        std::size_t b = 0;
        std::size_t e = text.size();
        while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
        while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
        if (e > b) {
            std::optional<IndexRange> range;
            if (contiguous) range = IndexRange{firstToken, lastToken + 1};
            words.push_back({text, start, end, range});
        }
    };

    for (std::size_t index = 0; index < tokenTimings.size(); ++index) {
        const TokenTiming& timing = tokenTimings[index];
        const std::string& token = timing.token;
        if (token.empty() || token == "<blank>" || token == "<pad>") {
            if (started) contiguous = false;
            continue;
        }
        const int i = static_cast<int>(index);
        if (isWordBoundary(token)) {
            emit();
            text = stripWordBoundaryPrefix(token);
            start = timing.startTime;
            firstToken = i;
            contiguous = true;
            started = true;
        } else if (!text.empty()) {
            text += token;
        } else {
            text = token;
            start = timing.startTime;
            firstToken = i;
            contiguous = true;
            started = true;
        }
        end = timing.endTime;
        lastToken = i;
    }
    emit();
    return words;
}

bool VocabularyRescorer::isLeadingQuotationWrapper(std::string_view character)
{
    return isOneOf({U'"', U'\u201C', U'\u00AB', U'\u2039', U'\u300C', U'\u300E'}, character);
}

bool VocabularyRescorer::isTrailingQuotationWrapper(std::string_view character)
{
    return isOneOf({U'"', U'\u201D', U'\u00BB', U'\u203A', U'\u300D', U'\u300F'}, character);
}

bool VocabularyRescorer::isTrailingSentencePunctuation(std::string_view character)
{
    return isOneOf({U'.', U',', U';', U'\u2026', U'\u3002', U'\u3001', U'\uFF1B'}, character);
}

bool VocabularyRescorer::isTechnicalPunctuation(std::string_view character)
{
    return isOneOf({U'#', U'.', U'@', U'%', U'&', U'*', U'/', U'\\', U'_', U'-', U'`', U'\'', U'\u2019', U'^'},
                    character);
}

}  // namespace vocalbrook
