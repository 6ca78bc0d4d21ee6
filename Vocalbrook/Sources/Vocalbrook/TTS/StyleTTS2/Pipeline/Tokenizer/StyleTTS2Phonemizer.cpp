#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/English/EnglishTextNormalizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/G2P/G2PModel.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include <algorithm>

namespace vocalbrook {

namespace {

const std::unordered_map<std::string, std::string>& misakiShorthand()
{
    static const std::unordered_map<std::string, std::string> table{
        {"A", "eɪ"}, {"I", "aɪ"}, {"O", "oʊ"}, {"W", "aʊ"}, {"Y", "ɔɪ"}};
    return table;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator = "")
{
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += separator;
        text += pieces[i];
    }
    return text;
}

bool isPunctuationSymbol(const std::string& symbol)
{
    const auto& punctuation = StyleTTS2TextCleaner::symbols();
    // Ids 1 to 16.
    return std::find(punctuation.begin() + 1, punctuation.begin() + 17, symbol) != punctuation.begin() + 17;
}

char32_t firstScalar(const std::string& cluster)
{
    const auto scalars = G2PUnicode::scalars(cluster);
    return scalars.empty() ? U'\0' : scalars.front();
}

// "word 3 (5 characters)": enough to find the word again, without its letters.
std::string wordLabel(std::size_t index, std::size_t symbols)
{
    return "word " + std::to_string(index + 1) + " (" + std::to_string(symbols) + " characters)";
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes, G2PModel* g2p)
    : m_wordToPhonemes(std::move(wordToPhonemes)),
      m_caseSensitiveWordToPhonemes(std::move(caseSensitiveWordToPhonemes)),
      m_g2p(g2p)
{
}

bool StyleTTS2Phonemizer::isLetterNameOverride(std::string_view word) noexcept
{
    return word == "AI" || word == "US";
}

std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
    };
    for (const std::string& symbol : G2PUnicode::graphemes(text)) {
        const char32_t scalar = firstScalar(symbol);
        if (G2PUnicode::isWhitespace(scalar)) {
            flush();
        } else if (G2PUnicode::isLetter(scalar) || G2PUnicode::isNumber(scalar) || scalar == U'\'' || scalar == U'-') {
            current += symbol;
        } else {
            flush();
            words.push_back(symbol);
        }
    }
    flush();
    return words;
}

std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word)
{
    std::u32string kept;
    for (const char32_t scalar : G2PUnicode::scalars(G2PUnicode::lowercased(word))) {
        if (G2PUnicode::isLetter(scalar) || G2PUnicode::isMark(scalar) || G2PUnicode::isDecimalDigit(scalar)
            || scalar == U'\'') {
            kept.push_back(scalar);
        }
    }
    return G2PUnicode::utf8(kept);
}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view phonemes)
{
    std::string out;
    const auto& table = misakiShorthand();
    for (const std::string& symbol : G2PUnicode::graphemes(phonemes)) {
        const auto found = table.find(symbol);
        out += found != table.end() ? found->second : symbol;
    }
    return out;
}

std::optional<std::vector<std::string>> StyleTTS2Phonemizer::lookupLexicon(std::string_view word) const
{
    const std::string exact(word);
    if (const auto found = m_caseSensitiveWordToPhonemes.find(exact); found != m_caseSensitiveWordToPhonemes.end()) {
        return found->second;
    }
    const std::string key = normalizeKey(word);
    if (key.empty()) return std::nullopt;
    if (const auto found = m_caseSensitiveWordToPhonemes.find(key); found != m_caseSensitiveWordToPhonemes.end()) {
        return found->second;
    }
    if (const auto found = m_wordToPhonemes.find(key); found != m_wordToPhonemes.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const
{
    if (m_caseSensitiveWordToPhonemes.empty()) return std::nullopt;
    const auto symbols = G2PUnicode::graphemes(word);
    if (symbols.empty()) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(symbols.size());
    for (const std::string& symbol : symbols) {
        const auto found = m_caseSensitiveWordToPhonemes.find(symbol);
        if (found == m_caseSensitiveWordToPhonemes.end() || found->second.empty()) return std::nullopt;
        names.push_back(expandMisakiShorthand(joined(found->second)));
    }
    return joined(names, " ");
}

std::expected<std::string, StyleTTS2Error> StyleTTS2Phonemizer::phonemize(std::string_view text) const
{
    const std::string trimmed = [&] {
        const auto scalars = G2PUnicode::scalars(text);
        std::size_t begin = 0;
        std::size_t end = scalars.size();
        while (begin < end && G2PUnicode::isWhitespace(scalars[begin])) ++begin;
        while (end > begin && G2PUnicode::isWhitespace(scalars[end - 1])) --end;
        return G2PUnicode::utf8(std::u32string_view(scalars).substr(begin, end - begin));
    }();
    if (trimmed.empty()) return std::string();

    const auto words = splitWords(EnglishTextNormalizer::normalize(trimmed));
    G2PModel& g2p = m_g2p ? *m_g2p : G2PModel::shared();
    std::vector<std::string> pieces;
    pieces.reserve(words.size());
    std::size_t lexiconHits = 0;
    std::size_t modelHits = 0;
    bool resolved = false;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word.empty()) continue;
        const auto symbols = G2PUnicode::graphemes(word);
        if (std::all_of(symbols.begin(), symbols.end(), isPunctuationSymbol)) {
            pieces.push_back(word);
            resolved = true;
            continue;
        }
        if (isLetterNameOverride(word)) {
            if (auto spelt = spellAsLetterNames(word)) {
                pieces.push_back(std::move(*spelt));
                ++lexiconHits;
                resolved = true;
                continue;
            }
            m_logger.notice("Letter-name override " + wordLabel(index, symbols.size())
                            + " unspellable (missing per-letter lexicon entries); falling back to the bundled "
                              "pronunciation");
        }
        if (auto entry = lookupLexicon(word); entry && !entry->empty()) {
            pieces.push_back(expandMisakiShorthand(joined(*entry)));
            ++lexiconHits;
            resolved = true;
            continue;
        }
        const bool shortCapitals = symbols.size() >= 2 && symbols.size() <= 5
            && std::all_of(symbols.begin(), symbols.end(),
                           [](const std::string& s) { return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z'; });
        if (shortCapitals) {
            if (auto spelt = spellAsLetterNames(word)) {
                pieces.push_back(std::move(*spelt));
                ++lexiconHits;
                resolved = true;
                continue;
            }
        }
        auto predicted = g2p.phonemize(word);
        if (!predicted) {
            m_logger.warning("G2P failed for " + wordLabel(index, symbols.size()) + ": "
                             + predicted.error().userMessage() + "; passing graphemes");
            pieces.push_back(word);
            continue;
        }
        if (!*predicted || (*predicted)->empty()) {
            m_logger.notice("G2P returned nil for " + wordLabel(index, symbols.size()) + "; passing graphemes");
            pieces.push_back(word);
            continue;
        }
        pieces.push_back(expandMisakiShorthand(joined(**predicted)));
        ++modelHits;
        resolved = true;
    }
    if (!m_wordToPhonemes.empty()) {
        m_logger.debug("Phonemized " + std::to_string(words.size()) + " tokens — lexicon hits: "
                       + std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(modelHits));
    }
    if (!resolved) {
        const auto clusters = G2PUnicode::graphemes(text);
        std::string quoted;
        for (std::size_t i = 0; i < clusters.size() && i < 40; ++i) quoted += clusters[i];
        return std::unexpected(StyleTTS2Error::phonemizationFailed(
            "no words resolved by lexicon or G2P (input='" + quoted + "')"));
    }
    return joined(pieces, " ");
}

std::expected<std::vector<std::int32_t>, StyleTTS2Error> StyleTTS2Phonemizer::encode(std::string_view text) const
{
    auto phonemes = phonemize(text);
    if (!phonemes) return std::unexpected(phonemes.error());
    return StyleTTS2TextCleaner::encode(*phonemes, true);
}

}  // namespace vocalbrook
