// Words the lexicon lacks: possessives and plurals of known words, camel-case parts, and letter
// names when nothing else fits. The lexicon has no letter-to-sound rules to fall back on.

#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2pTables.h"

namespace vocalbrook {

namespace {

namespace Sym = LuxTtsG2pSymbols;
namespace Text = LuxTtsG2pText;
using Text::isLetterCharacter;
using Text::isLowerCharacter;
using Text::isUpperCharacter;

std::string letterName(const std::unordered_map<std::string, std::string>& letters, const std::string& letter)
{
    const auto found = letters.find(letter);
    return found == letters.end() ? std::string() : found->second;
}

}  // namespace

std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark)
{
    std::string plain = G2PUnicode::replacingAll(std::string(name), Sym::primaryStress, "");
    plain = G2PUnicode::replacingAll(std::move(plain), Sym::secondaryStress, "");
    std::size_t offset = 0;
    for (const std::string& character : Text::characters(plain)) {
        if (Sym::contains(Sym::vowelScalars, character)) {
            plain.insert(offset, mark);
            return plain;
        }
        offset += character.size();
    }
    return std::string(mark) + plain;
}

std::string LuxTtsG2p::suffixS(std::string_view pron)
{
    if (pron.empty()) return std::string();
    const std::vector<std::string> characters = Text::characters(pron);
    const std::string& last = characters.back();
    if (Sym::contains(Sym::sibilant, last)) return std::string(pron) + "\u026Az";
    if (Sym::contains(Sym::voiceless, last)) return std::string(pron) + "s";
    return std::string(pron) + "z";
}

std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word)
{
    const std::vector<std::string> characters = Text::characters(word);
    const auto lowerOrApostrophe = [&](std::size_t at) { return characters[at] == "'" || isLowerCharacter(characters[at]); };
    std::vector<std::string> parts;
    std::string current;
    const auto keep = [&parts](std::string part) {
        if (!part.empty()) parts.push_back(std::move(part));
    };

    for (std::size_t i = 0; i < characters.size();) {
        if (isUpperCharacter(characters[i])) {
            std::size_t end = i;
            std::string run;
            while (end < characters.size() && isUpperCharacter(characters[end])) run += characters[end++];
            if (end == characters.size()) {
                keep(std::move(run));
                break;
            }
            if (lowerOrApostrophe(end)) {
                // "HTMLParser": the last capital starts the next word.
                const std::string& last = characters[end - 1];
                keep(run.substr(0, run.size() - last.size()));
                current = last;
            } else {
                keep(std::move(run));
            }
            i = end;
            continue;
        }
        current += characters[i++];
        while (i < characters.size() && lowerOrApostrophe(i)) current += characters[i++];
        keep(std::move(current));
        current.clear();
    }
    keep(std::move(current));
    return parts;
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const
{
    std::vector<std::string> letters;
    for (const std::string& character : Text::characters(Text::lowercased(word))) {
        if (isLetterCharacter(character)) letters.push_back(character);
    }
    std::string spelled;
    for (std::size_t k = 0; k < letters.size(); ++k) {
        const std::string_view mark = k + 1 == letters.size() ? Sym::primaryStress : Sym::secondaryStress;
        spelled += letterNameWithStress(letterName(m_tables->letters, letters[k]), mark);
    }
    return spelled;
}

std::string LuxTtsG2p::oovPron(std::string_view word) const
{
    const std::string lw = Text::lowerWord(word);
    for (const std::string_view ending : {std::string_view("'s"), std::string_view("s'")}) {
        if (lw.ends_with(ending)) {
            if (const Row* row = lookup(std::string_view(lw).substr(0, lw.size() - ending.size()))) return suffixS(row->mid);
        }
    }
    if (lw.ends_with('s')) {
        if (const Row* row = lookup(std::string_view(lw).substr(0, lw.size() - 1))) return suffixS(row->mid);
    }

    const std::vector<std::string> characters = Text::characters(word);
    if (characters.size() > 1 && Text::uppercased(word) == word && word.find('\'') == std::string_view::npos) return spellLetters(word);

    const std::vector<std::string> parts = camelParts(word);
    if (parts.size() < 2) return spellLetters(word);
    std::string spoken;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        if (k > 0) spoken += ' ';
        if (Text::characters(part).size() == 1 && isLetterCharacter(part)) {
            spoken += letterNameWithStress(letterName(m_tables->letters, Text::lowercased(part)), Sym::primaryStress);
        } else if (const Row* row = lookup(part)) {
            spoken += row->mid;
        } else {
            spoken += oovPron(part);
        }
    }
    return spoken;
}

}  // namespace vocalbrook
