#include "Vocalbrook/TTS/DozuraZed/G2P/English/DozuraZedEnglishPhonemizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <algorithm>
#include <array>

namespace vocalbrook {

namespace {

constexpr std::array<std::string_view, 5> kVoicelessNonSibilants{"p", "t", "k", "f", "θ"};
constexpr std::array<std::string_view, 6> kSibilants{"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
constexpr std::array<std::string_view, 3> kSmartApostrophes{"\u2019", "\u2018", "\u02BC"};
constexpr std::array<std::string_view, 6> kKnownLeadingApostropheWords{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
constexpr std::array<std::string_view, 2> kLetterNameOverrides{"AI", "US"};

char32_t firstScalar(std::string_view character)
{
    const auto scalars = G2PUnicode::scalars(character);
    return scalars.empty() ? U'\uFFFD' : scalars.front();
}

bool isLetter(std::string_view character) { return G2PUnicode::isLetter(firstScalar(character)); }
bool isLetterOrNumber(std::string_view character)
{
    const char32_t c = firstScalar(character);
    return G2PUnicode::isLetter(c) || G2PUnicode::isNumber(c);
}
bool isWhitespace(std::string_view character) { return G2PUnicode::isWhitespace(firstScalar(character)); }

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value)
{
    return std::ranges::find(set, value) != set.end();
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

std::string trimmedWhitespace(std::string_view text)
{
    const auto characters = G2PUnicode::graphemes(text);
    std::size_t begin = 0;
    std::size_t end = characters.size();
    while (begin < end && isWhitespace(characters[begin])) ++begin;
    while (end > begin && isWhitespace(characters[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += characters[i];
    return out;
}

std::string possessiveSuffix(const std::string& stemPhonemes)
{
    const auto characters = G2PUnicode::graphemes(stemPhonemes);
    const std::string last = characters.empty() ? std::string() : characters.back();
    if (contains(kVoicelessNonSibilants, last)) return "s";
    if (contains(kSibilants, last)) return "ᵻz";
    return "z";
}

// The word without its last two characters, when that stem is usable for a possessive.
std::optional<std::string> possessiveStem(const std::string& word)
{
    const auto characters = G2PUnicode::graphemes(word);
    if (characters.size() < 2) return std::nullopt;
    std::string stem;
    for (std::size_t i = 0; i + 2 < characters.size(); ++i) stem += characters[i];
    if (stem.empty() || stem.ends_with('\'')) return std::nullopt;
    return stem;
}

}  // namespace

DozuraZedEnglishPhonemizer::DozuraZedEnglishPhonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::unordered_set<std::string> allowedPunctuation)
    : m_wordToPhonemes(std::move(wordToPhonemes))
    , m_caseSensitiveWordToPhonemes(std::move(caseSensitiveWordToPhonemes))
    , m_customLexicon(std::move(customLexicon))
    , m_allowedPunctuation(std::move(allowedPunctuation))
{
}

std::string DozuraZedEnglishPhonemizer::normalizeApostrophes(std::string_view text)
{
    std::string out(text);
    for (const auto apostrophe : kSmartApostrophes) out = G2PUnicode::replacingAll(std::move(out), apostrophe, "'");
    return out;
}

bool DozuraZedEnglishPhonemizer::startsKnownLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t at)
{
    std::string run;
    for (std::size_t i = at + 1; i < characters.size() && isLetter(characters[i]); ++i) run += characters[i];
    if (run.empty()) return false;
    return contains(kKnownLeadingApostropheWords, "'" + G2PUnicode::lowercased(run));
}

std::vector<std::string> DozuraZedEnglishPhonemizer::splitWords(std::string_view text)
{
    const auto characters = G2PUnicode::graphemes(text);
    std::vector<std::string> tokens;
    std::string word;
    const auto endWord = [&] {
        if (!word.empty()) tokens.push_back(std::exchange(word, {}));
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& c = characters[i];
        if (isWhitespace(c)) {
            endWord();
        } else if (c == "'") {
            if (!word.empty()) {
                if (i + 1 < characters.size() && isLetterOrNumber(characters[i + 1])) {
                    word += c;
                } else {
                    endWord();
                    tokens.push_back(c);
                }
            } else if (startsKnownLeadingApostropheWord(characters, i)) {
                word += c;
            } else {
                tokens.push_back(c);
            }
        } else if (isLetterOrNumber(c) || c == "-") {
            word += c;
        } else {
            endWord();
            tokens.push_back(c);
        }
    }
    endWord();
    return tokens;
}

std::string DozuraZedEnglishPhonemizer::normalizeKey(std::string_view word)
{
    std::u32string kept;
    for (const char32_t c : G2PUnicode::scalars(G2PUnicode::lowercased(word))) {
        if (G2PUnicode::isLetter(c) || G2PUnicode::isDecimalDigit(c) || c == U'\'') kept += c;
    }
    return G2PUnicode::utf8(kept);
}

std::expected<std::string, DozuraZedError> DozuraZedEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const
{
    const std::string trimmed = trimmedWhitespace(text);
    if (trimmed.empty()) return std::unexpected(DozuraZedError::inputProcessingFailed("(empty input)"));
    std::vector<std::string> entries;
    for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
        if (token.empty()) continue;
        if (G2PUnicode::graphemes(token).size() == 1 && !isLetterOrNumber(token)) {
            if (!m_allowedPunctuation.contains(token)) continue;
            if (entries.empty()) entries.push_back(token);
            else entries.back() += token;
            continue;
        }
        auto resolved = resolveWord(token, true, fallback);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (*resolved) entries.push_back(std::move(**resolved));
    }
    std::string phonemes = joined(entries, " ");
    if (phonemes.empty()) {
        return std::unexpected(DozuraZedError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'"));
    }
    return phonemes;
}

std::optional<std::string> DozuraZedEnglishPhonemizer::customEntry(const std::string& word) const
{
    if (m_customLexicon.empty()) return std::nullopt;
    if (const auto it = m_customLexicon.find(word); it != m_customLexicon.end()) return it->second;
    if (const auto it = m_customLexicon.find(normalizeKey(word)); it != m_customLexicon.end()) return it->second;
    return std::nullopt;
}

DozuraZedEnglishPhonemizer::Result DozuraZedEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                           const Fallback& fallback) const
{
    const std::string key = normalizeKey(word);
    const std::string lowered = G2PUnicode::lowercased(word);
    if (auto custom = customEntry(word)) return custom;
    if (contains(kLetterNameOverrides, word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        m_logger.warning("Letter-name override '" + word + "' unspellable (missing per-letter lexicon entries); "
                         + "falling back to the bundled pronunciation");
    }
    if (auto found = lookupMisakiWord(word)) return found;
    const auto characters = G2PUnicode::graphemes(word);
    const bool shortAcronym = characters.size() >= 2 && characters.size() <= 5
        && std::ranges::all_of(characters, [](const std::string& c) { return c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z'; });
    if (shortAcronym) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    if (auto possessive = resolveWholeCompoundPossessive(word, lowered)) return possessive;
    if (word.find('-') != std::string::npos) {
        auto compound = resolveHyphenatedCompound(word, allowFallback, fallback);
        if (!compound) return compound;
        if (*compound) return compound;
    }
    auto possessive = resolvePossessive(word, lowered, fallback);
    if (!possessive || *possessive) return possessive;
    if (allowFallback && !key.empty() && fallback) {
        auto answer = fallback(key);
        if (!answer) {
            // The word itself stays out of the log: it is the user's text.
            m_logger.warning("G2P failed on a word: " + answer.error().userMessage());
            return std::unexpected(std::move(answer.error()));
        }
        if (*answer && !(*answer)->empty()) return joined(**answer, "");
        m_logger.warning("G2P returned nothing for a word; skipping it");
    }
    return std::optional<std::string>();
}

DozuraZedEnglishPhonemizer::Result DozuraZedEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                                                         const Fallback& fallback) const
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= word.size()) {
        const auto end = word.find('-', start);
        auto part = word.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (parts.size() < 2) return std::optional<std::string>();
    std::vector<std::string> readings;
    for (const auto& part : parts) {
        auto reading = resolveWord(part, allowFallback, fallback);
        if (!reading) return reading;
        if (!*reading || (*reading)->empty()) return std::optional<std::string>();
        readings.push_back(std::move(**reading));
    }
    return joined(readings, " ");
}

DozuraZedEnglishPhonemizer::Result DozuraZedEnglishPhonemizer::resolvePossessive(const std::string& word, const std::string& lowered,
                                                                                 const Fallback& fallback) const
{
    if (G2PUnicode::graphemes(lowered).size() <= 2 || !lowered.ends_with("'s")) return std::optional<std::string>();
    const auto stem = possessiveStem(word);
    if (!stem) return std::optional<std::string>();
    auto reading = resolveWord(*stem, false, fallback);
    if (!reading || !*reading || (*reading)->empty()) return reading ? std::optional<std::string>() : reading;
    return **reading + possessiveSuffix(**reading);
}

std::optional<std::string> DozuraZedEnglishPhonemizer::spellAsLetterNames(const std::string& word) const
{
    const auto characters = G2PUnicode::graphemes(word);
    if (characters.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& character : characters) {
        const auto it = m_caseSensitiveWordToPhonemes.find(character);
        if (it == m_caseSensitiveWordToPhonemes.end() || it->second.empty()) return std::nullopt;
        names.push_back(joined(it->second, ""));
    }
    return joined(names, " ");
}

std::optional<std::string> DozuraZedEnglishPhonemizer::lookupMisakiWord(const std::string& word) const
{
    const std::string key = normalizeKey(word);
    const std::string lowered = G2PUnicode::lowercased(word);
    const std::pair<const Table*, const std::string*> probes[] = {
        {&m_caseSensitiveWordToPhonemes, &word},
        {&m_caseSensitiveWordToPhonemes, &key},
        {&m_wordToPhonemes, &lowered},
        {&m_wordToPhonemes, &key},
    };
    for (const auto& [table, probe] : probes) {
        if (const auto it = table->find(*probe); it != table->end()) {
            if (it->second.empty()) return std::nullopt;
            return joined(it->second, "");
        }
    }
    return std::nullopt;
}

std::optional<std::string> DozuraZedEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const
{
    if (word.find('-') == std::string::npos || !lowered.ends_with("'s")) return std::nullopt;
    const auto stem = possessiveStem(word);
    if (!stem) return std::nullopt;
    std::optional<std::string> reading;
    if (const auto it = m_customLexicon.find(*stem); it != m_customLexicon.end()) reading = it->second;
    else if (const auto keyed = m_customLexicon.find(normalizeKey(*stem)); keyed != m_customLexicon.end()) reading = keyed->second;
    else reading = lookupMisakiWord(*stem);
    if (!reading || reading->empty()) return std::nullopt;
    return *reading + possessiveSuffix(*reading);
}

}  // namespace vocalbrook
