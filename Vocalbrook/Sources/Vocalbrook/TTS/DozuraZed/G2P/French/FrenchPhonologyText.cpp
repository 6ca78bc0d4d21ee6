#include "Vocalbrook/TTS/DozuraZed/G2P/French/FrenchPhonology.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <unicode/uchar.h>

#include <map>
#include <set>

namespace vocalbrook::FrenchPhonology {

namespace {

using FrenchWordSet = std::set<std::string, std::less<>>;
using FrenchWordMap = std::map<std::string, std::string, std::less<>>;

const FrenchWordSet& unstressedWords()
{
    static const FrenchWordSet words = {
        "de", "les", "la", "et", "le", "des", "à", "un", "est", "du", "en", "une", "que", "qui", "a", "il", "pour",
        "dans", "plus", "sur", "au", "ce", "ou", "se", "qu", "leur", "aux", "par", "comme", "mais", "autres", "vous",
        "ne", "tout", "y", "ils", "on", "leurs", "peu", "tous", "son", "elle", "cette", "car", "ces", "sa", "autre",
        "elles", "toute", "ses", "chaque", "sans", "sous", "nous", "entre", "très", "nos", "dont", "où", "vos", "tel",
        "quand", "lors", "vers", "eu", "toutes", "tels", "près", "non", "celles", "furent", "me", "ceux", "notre",
        "quel", "cet", "telle", "quelle", "je", "ni", "mes", "chez", "ça", "quant", "dès", "votre", "faut", "sommes",
        "l", "d", "j", "m", "n", "s", "t", "c", "jusqu", "lorsqu", "puisqu", "te", "tu", "mon", "ma", "ton", "ta",
        "pas", "contre"};
    return words;
}

const FrenchWordSet& secondaryWords()
{
    static const FrenchWordSet words = {
        "avec", "aussi", "plusieurs", "cela", "ainsi", "beaucoup", "après", "plupart", "quelques", "encore", "soit",
        "assez", "parmi", "toujours", "afin", "presque", "alors", "avant", "mieux", "durant", "tandis", "rien",
        "depuis", "comment", "quelque", "néanmoins", "jamais", "loin", "autour", "toutefois", "lorsque", "puisque", "lui"};
    return words;
}

const FrenchWordSet& unstressedClitics()
{
    static const FrenchWordSet words = {"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return words;
}

const FrenchWordMap& reducedClitics()
{
    static const FrenchWordMap words = {{"je", "ʒ"}, {"ce", "s"}};
    return words;
}

const FrenchWordSet& pauseMarks()
{
    static const FrenchWordSet marks = {",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

const FrenchWordMap& elisionPrefixes()
{
    static const FrenchWordMap prefixes = {{"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"},
                                           {"qu", "k"},       {"l", "l"},          {"d", "d"},          {"m", "m"},
                                           {"n", "n"},        {"s", "s"},          {"t", "t"},          {"c", "s"},
                                           {"j", "ʒ"}};
    return prefixes;
}

const FrenchWordMap& citationOverrides()
{
    static const FrenchWordMap words = {{"est", "ɛ"},  {"six", "sis"}, {"ai", "e"},    {"plus", "ply"}, {"dix", "dis"},
                                        {"es", "ɛ"},   {"tous", "tu"}, {"fils", "fis"}, {"as", "a"},    {"un", "œ̃"},
                                        {"y", "i"},    {"eu", "y"},    {"os", "ɔs"},   {"eus", "y"},    {"eut", "y"},
                                        {"août", "ut"}, {"ces", "se"}, {"pays", "pɛi"}};
    return words;
}

const FrenchWordMap& letterNames()
{
    static const FrenchWordMap names = {{"a", "a"},  {"b", "be"},  {"c", "se"},  {"d", "de"},  {"e", "ə"},  {"f", "ɛf"},
                                        {"g", "ʒe"}, {"h", "aʃ"},  {"i", "i"},   {"j", "ʒi"},  {"k", "ka"}, {"l", "ɛl"},
                                        {"m", "ɛm"}, {"n", "ɛn"},  {"o", "o"},   {"p", "pe"},  {"q", "ky"}, {"r", "ɛʁ"},
                                        {"s", "ɛs"}, {"t", "te"},  {"u", "y"},   {"v", "ve"},  {"w", "dubləve"},
                                        {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"}};
    return names;
}

struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};

const std::vector<Phrase>& phrases()
{
    static const std::vector<Phrase> table = {
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"},
        {{"parce", "que"}, "paʁskˌə"},
        {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},
        {{"etc"}, "ɛtseteʁˈa"},
    };
    return table;
}

struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

bool startsWithLetter(const std::string& character)
{
    return !character.empty() && G2PUnicode::isLetter(G2PUnicode::scalars(character).front());
}

bool isNumberCharacter(const std::string& character)
{
    const char32_t first = G2PUnicode::scalars(character).front();
    return u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespaceCharacter(const std::string& character)
{
    for (const char32_t scalar : G2PUnicode::scalars(character)) {
        if (!G2PUnicode::isWhitespace(scalar)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> splitAt(const std::string& text, std::string_view separators)
{
    std::vector<std::string> parts;
    std::string current;
    for (const char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty()) {
                parts.push_back(std::move(current));
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        parts.push_back(std::move(current));
    }
    return parts;
}

const std::string* elided(const std::string& form)
{
    const auto found = elisionPrefixes().find(form);
    return found == elisionPrefixes().end() ? nullptr : &found->second;
}

// The phonemes of a word with hyphens, stressed as a whole.
std::pair<std::string, bool> compoundPhonemes(const std::string& rest, const Lookup& lookup)
{
    const auto parts = splitAt(rest, "-");
    std::vector<std::pair<std::string, bool>> pieces;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        if (k == 0) {
            pieces.push_back(wordPhonemes(part, unstressedWords().contains(part) ? Stress::unstressed : Stress::primary, lookup));
        } else if (part == "t") {
            pieces.emplace_back("t", false);
        } else if (const auto reduced = reducedClitics().find(part); reduced != reducedClitics().end()) {
            pieces.emplace_back(reduced->second, false);
        } else if (unstressedClitics().contains(part)) {
            pieces.push_back(wordPhonemes(part, Stress::unstressed, lookup));
        } else if (part == "moi" || part == "toi") {
            pieces.push_back(wordPhonemes(part, Stress::secondary, lookup));
        } else {
            pieces.push_back(wordPhonemes(part, Stress::primary, lookup));
        }
    }
    std::string phonemes;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const bool linked = k + 1 < pieces.size() && !pieces[k + 1].second && startsWithVowel(pieces[k + 1].first);
        phonemes += linked ? applyLiaison(parts[k], pieces[k].first) : pieces[k].first;
    }
    return {phonemes, pieces.empty() ? false : pieces.front().second};
}

}  // namespace

std::vector<Token> tokenize(std::string_view text)
{
    const auto characters = G2PUnicode::graphemes(text);
    std::vector<Token> tokens;
    bool space = false;
    std::size_t i = 0;
    while (i < characters.size()) {
        const std::string& character = characters[i];
        if (isWhitespaceCharacter(character)) {
            space = true;
            ++i;
        } else if (startsWithLetter(character)) {
            std::string word;
            while (i < characters.size() && startsWithLetter(characters[i])) {
                word += characters[i++];
            }
            while (i + 1 < characters.size() && (characters[i] == "'" || characters[i] == "-") &&
                   startsWithLetter(characters[i + 1])) {
                word += characters[i++];
                while (i < characters.size() && startsWithLetter(characters[i])) {
                    word += characters[i++];
                }
            }
            if (i < characters.size() && characters[i] == "'") {
                word += characters[i++];  // a final apostrophe belongs to the word
            }
            tokens.push_back({std::move(word), true, space});
            space = false;
        } else if (isNumberCharacter(character) || character == "_") {
            ++i;  // numbers must already be words
        } else {
            tokens.push_back({character, false, space});
            space = false;
            ++i;
        }
    }
    return tokens;
}

std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t at)
{
    for (const Phrase& phrase : phrases()) {
        const std::size_t n = phrase.words.size();
        if (at + n > tokens.size()) {
            continue;
        }
        bool matches = true;
        for (std::size_t k = 0; k < n && matches; ++k) {
            const Token& token = tokens[at + k];
            matches = token.isWord && G2PUnicode::lowercased(token.text) == phrase.words[k];
        }
        if (matches) {
            return std::pair{n, phrase.phonemes};
        }
    }
    return std::nullopt;
}

bool isSpelledAcronym(std::string_view text)
{
    if (G2PUnicode::uppercased(text) != text || G2PUnicode::lowercased(text) == text) {
        return false;
    }
    const auto characters = G2PUnicode::graphemes(text);
    if (characters.size() == 1) {
        return characters.front() != "A" && characters.front() != "Y" &&
               letterNames().contains(G2PUnicode::lowercased(characters.front()));
    }
    if (characters.size() > 5) {
        return false;
    }
    static const std::string_view vowelsWritten[] = {"A", "E", "I", "O", "U", "Y", "À", "Â", "É",
                                                     "È", "Ê", "Ë", "Î", "Ï", "Ô", "Û", "Ù", "Ü"};
    for (const auto& character : characters) {
        for (const auto vowel : vowelsWritten) {
            if (character == vowel) {
                return false;
            }
        }
    }
    return true;
}

std::string spell(std::string_view lower)
{
    std::vector<std::string> names;
    for (const auto& character : G2PUnicode::graphemes(lower)) {
        if (const auto found = letterNames().find(character); found != letterNames().end()) {
            names.push_back(found->second);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += addStress(names[i], i + 1 < names.size() ? Stress::secondary : Stress::primary);
    }
    return out;
}

std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup)
{
    const auto found = lookup(word);
    if (!found) {
        if (word.find_first_of("-'") == std::string::npos) {
            return {"", false};  // silent
        }
        std::string joined;
        for (const auto& part : splitAt(word, "-'")) {
            joined += wordPhonemes(part, Stress::unstressed, lookup).first;
        }
        return {addStress(joined, stress), false};
    }
    if (found->kind == Pronunciation::Kind::ipa) {
        return {addStress(mapToEspeak(found->phonemes, word), stress), found->phonemes.starts_with("ʼ")};
    }
    if (stress == Stress::primary && found->phonemes.find("ˈ") != std::string::npos) {
        return {found->phonemes, found->hAspire};
    }
    return {addStress(stripStress(found->phonemes), stress), found->hAspire};
}

bool isLexiconEntry(const std::string& word, const DozuraZedLexicon& lexicon)
{
    const std::string key = G2PUnicode::nfc(word);
    return lexicon.caseSensitive.contains(key) || lexicon.lower.contains(G2PUnicode::lowercased(key));
}

std::optional<Pronunciation> lookup(const std::string& word, const DozuraZedLexicon& lexicon)
{
    const std::string key = G2PUnicode::nfc(word);
    if (const auto citation = citationOverrides().find(key); citation != citationOverrides().end()) {
        return Pronunciation{Pronunciation::Kind::ipa, citation->second, false};
    }
    const std::string lower = G2PUnicode::lowercased(key);
    const bool hAspire = lexicon.hAspireWords.contains(lower);
    if (const auto exact = lexicon.caseSensitive.find(key); exact != lexicon.caseSensitive.end()) {
        return Pronunciation{Pronunciation::Kind::lexicon, exact->second, hAspire};
    }
    if (const auto entry = lexicon.lower.find(lower); entry != lexicon.lower.end()) {
        return Pronunciation{Pronunciation::Kind::lexicon, entry->second, hAspire};
    }
    return std::nullopt;
}

std::string join(const std::vector<JoinPiece>& pieces)
{
    std::string out;
    bool pendingSpace = false;
    bool previousWasWord = false;
    for (const JoinPiece& piece : pieces) {
        pendingSpace = pendingSpace || piece.spaceBefore;
        if (piece.text.empty()) {
            continue;
        }
        if (!out.empty() && (pendingSpace || (piece.isWord && previousWasWord))) {
            out += ' ';
        }
        out += piece.text;
        previousWasWord = piece.isWord;
        pendingSpace = false;
    }
    return out;
}

std::string phonemize(std::string_view input, const LexiconPredicate& isEntry, const Lookup& lookupWord)
{
    std::string text = G2PUnicode::nfc(input);
    text = G2PUnicode::replacingAll(std::move(text), "’", "'");
    text = G2PUnicode::replacingAll(std::move(text), "«", "“");
    text = G2PUnicode::replacingAll(std::move(text), "»", "”");
    const auto tokens = tokenize(text);

    std::vector<Item> items;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        if (const auto phrase = matchPhrase(tokens, i)) {
            const auto& [count, phonemes] = *phrase;
            items.push_back({true, phonemes, G2PUnicode::lowercased(tokens[i + count - 1].text), false, token.spaceBefore});
            i += count - 1;
            continue;
        }
        std::string lower = G2PUnicode::lowercased(token.text);
        const bool endedWithApostrophe = lower.ends_with('\'');
        while (lower.ends_with('\'')) {
            lower.pop_back();
        }
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(lower), lower, false, token.spaceBefore});
            continue;
        }

        std::string prefix;
        std::string rest = lower;
        if (const std::string* form = elided(lower); endedWithApostrophe && form) {
            prefix = *form;
            rest.clear();
        } else if (lower.find('\'') != std::string::npos && !isEntry(lower)) {
            const auto apostrophe = lower.find('\'');
            if (const std::string* first = elided(lower.substr(0, apostrophe))) {
                prefix = *first;
                rest = lower.substr(apostrophe + 1);
            }
        }
        std::string bare = rest;
        if (const auto apostrophe = rest.find('\''); apostrophe != std::string::npos) {
            if (elided(rest.substr(0, apostrophe))) {
                bare = rest.substr(apostrophe + 1);
            }
        }

        Stress stress = unstressedWords().contains(bare)   ? Stress::unstressed
                        : secondaryWords().contains(bare) ? Stress::secondary
                                                          : Stress::primary;
        if (i + 1 >= tokens.size() || pauseMarks().contains(tokens[i + 1].text)) {
            stress = Stress::primary;  // a function word at the end of a phrase is stressed
        }

        std::pair<std::string, bool> restPhonemes;
        if (rest.find('-') != std::string::npos && stress == Stress::primary) {
            restPhonemes = compoundPhonemes(rest, lookupWord);
        } else if (!rest.empty()) {
            restPhonemes = wordPhonemes(rest, stress, lookupWord);
        }
        std::string phonemes = prefix.empty() ? restPhonemes.first : mapToEspeak(prefix, "") + restPhonemes.first;
        items.push_back({true, std::move(phonemes), bare, restPhonemes.second, token.spaceBefore});
    }

    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        const Item& next = items[i + 1];
        if (items[i].isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes)) {
            items[i].phonemes = applyLiaison(items[i].word, items[i].phonemes);
        }
    }

    std::vector<JoinPiece> pieces;
    pieces.reserve(items.size());
    for (const Item& item : items) {
        pieces.push_back({item.isWord, item.phonemes, item.spaceBefore});
    }
    return join(pieces);
}

}  // namespace vocalbrook::FrenchPhonology
