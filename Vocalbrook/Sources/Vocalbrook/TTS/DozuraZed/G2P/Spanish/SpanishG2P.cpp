#include "Vocalbrook/TTS/DozuraZed/G2P/Spanish/SpanishG2P.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <unicode/uchar.h>

#include <map>
#include <set>

namespace vocalbrook::SpanishG2P {

namespace {

enum class ItemKind { word, acronym, punctuation };

struct Item {
    ItemKind kind = ItemKind::word;
    std::string text;
    Stress stress = Stress::primary;
};

const std::set<std::string, std::less<>>& unstressedWords()
{
    static const std::set<std::string, std::less<>> words = {
        "de", "la", "el", "en", "que", "y", "los", "a", "las", "se", "del", "con", "su", "por", "o", "al", "sus",
        "si", "lo", "le", "sin", "tras", "e", "quien", "u", "nos", "mis", "me", "te", "mi", "tu", "tus", "les", "os"};
    return words;
}

const std::set<std::string, std::less<>>& secondaryWords()
{
    static const std::set<std::string, std::less<>> words = {
        "para", "como", "entre", "pero", "cuando", "sobre", "desde", "hacia", "hasta", "quienes", "bajo",
        "aunque", "donde", "mientras", "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante", "cuanto"};
    return words;
}

const std::set<std::string, std::less<>>& pauseMarks()
{
    static const std::set<std::string, std::less<>> marks = {",", ".", "!", "?", ";", ":", "—", "…",
                                                             "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

const std::set<std::string, std::less<>>& attachLeft()
{
    static const std::set<std::string, std::less<>> marks = {",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return marks;
}

const std::set<std::string, std::less<>>& attachRight()
{
    static const std::set<std::string, std::less<>> marks = {"¿", "¡", "(", "«", "“"};
    return marks;
}

const std::map<std::string, std::string, std::less<>>& letterNames()
{
    static const std::map<std::string, std::string, std::less<>> names = {
        {"a", "a"},   {"b", "be"},    {"c", "ce"},  {"d", "de"},  {"e", "e"},    {"f", "efe"},  {"g", "ge"},
        {"h", "ache"}, {"i", "i"},    {"j", "jota"}, {"k", "ka"}, {"l", "ele"},  {"m", "eme"},  {"n", "ene"},
        {"ñ", "eñe"}, {"o", "o"},     {"p", "pe"},  {"q", "cu"},  {"r", "ere"},  {"s", "ese"},  {"t", "te"},
        {"u", "u"},   {"v", "uve"},   {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"}};
    return names;
}

bool hasNumericType(char32_t scalar)
{
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string withoutStressMarks(std::string_view text)
{
    std::u32string out;
    for (const char32_t scalar : G2PUnicode::scalars(text)) {
        if (scalar != U'ˈ' && scalar != U'ˌ') {
            out.push_back(scalar);
        }
    }
    return G2PUnicode::utf8(out);
}

std::string joinOutput(const std::vector<std::pair<bool, std::string>>& pieces)
{
    std::string out;
    for (const auto& [isWord, text] : pieces) {
        if (!isWord && attachLeft().contains(text)) {
            while (!out.empty() && out.back() == ' ') {
                out.pop_back();
            }
            out += text + " ";
        } else if (!isWord && attachRight().contains(text)) {
            out += text;
        } else {
            out += text + " ";
        }
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Replaces the last scalar of `text` (known to be `from`) by `to`.
void replaceFinal(std::string& text, std::string_view from, std::string_view to)
{
    text.resize(text.size() - from.size());
    text += to;
}

}  // namespace

std::vector<Token> tokenize(std::string_view text)
{
    std::vector<Token> tokens;
    std::string word;
    for (const auto& character : G2PUnicode::graphemes(text)) {
        const char32_t first = G2PUnicode::scalars(character).front();
        if (G2PUnicode::isAlphabetic(first)) {
            word += character;
            continue;
        }
        if (!word.empty()) {
            tokens.push_back({std::move(word), true});
            word.clear();
        }
        if (!G2PUnicode::isWhitespace(first) && !hasNumericType(first) && character != "_") {
            tokens.push_back({character, false});
        }
    }
    if (!word.empty()) {
        tokens.push_back({std::move(word), true});
    }
    return tokens;
}

bool isAcronym(std::string_view word)
{
    const std::string upper = G2PUnicode::uppercased(word);
    const std::string lower = G2PUnicode::lowercased(word);
    if (upper != word || lower == word) {
        return false;
    }
    const auto characters = G2PUnicode::graphemes(lower);
    for (const auto& character : characters) {
        if (!letterNames().contains(character)) {
            return false;
        }
    }
    if (characters.size() == 1) {
        return std::string_view("aeiouy").find(characters.front()) == std::string_view::npos;
    }
    if (characters.size() < 2 || characters.size() > 5) {
        return false;
    }
    for (const auto& character : characters) {
        const auto scalar = G2PUnicode::scalars(character).front();
        if (character == "y" || std::u32string_view(U"aeiouáéíóúü").find(scalar) != std::u32string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string spell(std::string_view word)
{
    std::vector<std::string> names;
    for (const auto& character : G2PUnicode::graphemes(G2PUnicode::lowercased(word))) {
        if (const auto found = letterNames().find(character); found != letterNames().end()) {
            names.push_back(phonemizeWord(found->second, Stress::primary));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += i + 1 < names.size() ? G2PUnicode::replacingAll(names[i], "ˈ", "ˌ") : names[i];
    }
    return out;
}

std::string phonemize(std::string_view input, const DozuraZedLexicon& lexicon)
{
    std::string text = G2PUnicode::nfc(input);
    text = G2PUnicode::replacingAll(std::move(text), "«", "“");
    text = G2PUnicode::replacingAll(std::move(text), "»", "”");
    text = G2PUnicode::replacingAll(std::move(text), "'", " ");
    const auto tokens = tokenize(text);

    std::vector<Item> items;
    items.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, Stress::primary});
            continue;
        }
        const std::string lower = G2PUnicode::lowercased(token.text);
        Stress stress = unstressedWords().contains(lower)   ? Stress::none
                        : secondaryWords().contains(lower) ? Stress::secondary
                                                           : Stress::primary;
        // A function word before a pause, or at the very end, is stressed.
        const std::string_view nextText = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
        if (stress != Stress::primary && pauseMarks().contains(nextText)) {
            stress = Stress::primary;
        }
        items.push_back({isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, lower, stress});
    }

    std::vector<std::pair<bool, std::string>> output;
    std::optional<char32_t> prev;
    for (const Item& item : items) {
        if (item.kind == ItemKind::punctuation) {
            output.emplace_back(false, item.text);
            if (pauseMarks().contains(item.text)) {
                prev.reset();
            }
            continue;
        }
        std::string phonemes;
        bool fromLexicon = false;
        if (item.kind == ItemKind::acronym) {
            phonemes = spell(item.text);
        } else {
            if (item.stress == Stress::primary) {
                const std::string key = G2PUnicode::nfc(item.text);
                if (const auto exact = lexicon.caseSensitive.find(key); exact != lexicon.caseSensitive.end()) {
                    phonemes = exact->second;
                    fromLexicon = true;
                } else if (const auto lower = lexicon.lower.find(G2PUnicode::lowercased(key)); lower != lexicon.lower.end()) {
                    phonemes = lower->second;
                    fromLexicon = true;
                }
            }
            if (!fromLexicon) {
                phonemes = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
            }
        }
        const std::string out = applyAllophones(phonemes, prev, fromLexicon);
        const std::u32string plain = G2PUnicode::scalars(withoutStressMarks(out));
        if (prev && !output.empty() && output.back().first && !plain.empty()) {
            std::string& last = output.back().second;
            const char32_t f = plain.front();
            if (last.ends_with("n") && (f == U'p' || f == U'b')) {
                replaceFinal(last, "n", "m");
            } else if (last.ends_with("n") && (f == U'ɡ' || f == U'x')) {
                replaceFinal(last, "n", "ŋ");
            } else if (last.ends_with("d") && std::u32string_view(U"aeiou").find(f) != std::u32string_view::npos) {
                replaceFinal(last, "d", "ð");
            }
        }
        output.emplace_back(true, out);
        if (!plain.empty()) {
            prev = plain.back();
        }
    }
    return joinOutput(output);
}

}  // namespace vocalbrook::SpanishG2P
