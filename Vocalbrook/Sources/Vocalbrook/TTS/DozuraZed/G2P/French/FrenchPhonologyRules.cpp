#include "Vocalbrook/TTS/DozuraZed/G2P/French/FrenchPhonology.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PRegex.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <set>

namespace vocalbrook::FrenchPhonology {

namespace {

constexpr std::u32string_view vowelScalars = U"aeiouyøœɛɔɑəɜ";
constexpr std::u32string_view consonantScalars = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
constexpr std::u32string_view onsetSeconds = U"ʁlj";
constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';
constexpr char32_t combiningTilde = U'\u0303';

bool isVowel(char32_t scalar) { return vowelScalars.find(scalar) != std::u32string_view::npos; }
bool isConsonant(char32_t scalar) { return consonantScalars.find(scalar) != std::u32string_view::npos; }
bool isOnsetSecond(char32_t scalar) { return onsetSeconds.find(scalar) != std::u32string_view::npos; }
bool isMark(char32_t scalar) { return scalar == primaryMark || scalar == secondaryMark; }

using WordSet = std::set<std::string, std::less<>>;

const WordSet& nasalLiaisonWords()
{
    static const WordSet words = {"en", "on", "un", "bien", "son", "mon", "ton", "aucun", "rien", "bon", "certain", "plein", "lun"};
    return words;
}

const WordSet& tLiaisonWords()
{
    static const WordSet words = {"tout", "sont", "ont", "fait", "peut", "doit", "vont", "font", "dont", "quand", "grand", "petit",
                                  "avant", "pendant", "devant", "était", "est", "soit", "furent", "sept", "huit", "vingt", "fort", "trop"};
    return words;
}

const WordSet& sLiaisonWords()
{
    static const WordSet words = {"plus", "nous", "vous", "sous", "dans", "pas", "mais", "très", "jamais", "trois",
                                  "moins", "puis", "depuis", "alors", "toujours", "après", "dès", "chez", "assez"};
    return words;
}

const WordSet& voicedFinalS()
{
    static const WordSet words = {"six", "dix"};
    return words;
}

bool oneOf(std::string_view set, const std::string& character) { return character.size() == 1 && set.find(character) != std::string_view::npos; }

}  // namespace

int lastVowelIndex(const std::u32string& s)
{
    for (int i = static_cast<int>(s.size()) - 1; i >= 0; --i) {
        if (!isVowel(s[static_cast<std::size_t>(i)])) {
            continue;
        }
        if (s[static_cast<std::size_t>(i)] != U'ə') {
            return i;
        }
        // Never on a final schwa when the word has another vowel.
        for (int j = i - 1; j >= 0; --j) {
            if (isVowel(s[static_cast<std::size_t>(j)])) {
                return j;
            }
        }
        return i;
    }
    return -1;
}

std::string addStress(std::string_view phonemes, Stress stress)
{
    if (stress == Stress::unstressed) {
        return std::string(phonemes);
    }
    std::u32string s = G2PUnicode::scalars(phonemes);
    const int index = lastVowelIndex(s);
    if (index < 0) {
        return std::string(phonemes);
    }
    s.insert(s.begin() + index, stress == Stress::primary ? primaryMark : secondaryMark);
    return G2PUnicode::utf8(s);
}

std::string stripStress(std::string_view phonemes)
{
    std::u32string out;
    for (const char32_t scalar : G2PUnicode::scalars(phonemes)) {
        if (!isMark(scalar)) {
            out.push_back(scalar);
        }
    }
    return G2PUnicode::utf8(out);
}

bool startsWithVowel(std::string_view phonemes)
{
    for (const char32_t scalar : G2PUnicode::scalars(phonemes)) {
        if (isMark(scalar)) {
            continue;
        }
        return isVowel(scalar) || scalar == U'j' || scalar == U'w';
    }
    return false;
}

std::vector<std::string> allMatches(std::string_view text, std::string_view pattern)
{
    return G2PRegex::group1OfAll(text, pattern);
}

std::string mapToEspeak(std::string_view phonemes, std::string_view word)
{
    std::string p(phonemes);
    p = G2PUnicode::replacingAll(std::move(p), "g", "ɡ");
    p = G2PUnicode::replacingAll(std::move(p), "ɥ", "y");
    p = G2PUnicode::replacingAll(std::move(p), "ʼ", "");
    p = G2PUnicode::replacingAll(std::move(p), "‿", "");
    const std::string w(word);
    const auto letters = G2PUnicode::graphemes(w);

    // A written b before t, s or c is voiced even where the model heard p.
    if (G2PRegex::contains(w, "b[tsc]")) {
        p = G2PRegex::replaceFirst(p, "p(?=[tsk])", "b");
    }

    // The schwa of a first syllable written with e, dropped by the model (petit → pəti).
    std::u32string s = G2PUnicode::scalars(p);
    if (s.size() >= 2 && letters.size() >= 3 && letters[1] == "e" && !oneOf("aeiouy", letters[0]) &&
        !oneOf("aeiouysxz", letters[2]) && (letters.size() == 3 || letters[2] != letters[3])) {
        if (isConsonant(s[0]) && isConsonant(s[1]) && !isOnsetSecond(s[1])) {
            s.insert(s.begin() + 1, U'ə');
            p = G2PUnicode::utf8(s);
        }
    }

    // Open e before a written double consonant.
    for (const auto& group : allMatches(w, "e(ll|ss|tt|nn|mm|rr)")) {
        const std::string consonant = group == "rr" ? "ʁ" : group.substr(0, 1);
        const auto at = p.find("e" + consonant);
        if (at != std::string::npos) {
            p.replace(at, 1, "ɛ");
        }
    }

    // Vowel quality by position.
    s = G2PUnicode::scalars(p);
    const int stressed = lastVowelIndex(s);
    const bool doubledAfterO = G2PRegex::contains(w, "o(mm|nn|pp|ll|tt|rr|ff|cc)");
    const bool writtenOe = w.find("œ") != std::string::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool hasNext = i + 1 < s.size();
        const bool beforeStress = static_cast<int>(i) < stressed;
        if (s[i] == U'œ' && hasNext && s[i + 1] != combiningTilde) {
            if (beforeStress) {
                s[i] = U'ø';
            } else if (std::u32string_view(U"vptb").find(s[i + 1]) != std::u32string_view::npos && !writtenOe) {
                s[i] = U'ø';
            }
        } else if (s[i] == U'ɔ' && !(hasNext && s[i + 1] == combiningTilde) && beforeStress) {
            const bool closed = i + 2 < s.size() && isConsonant(s[i + 1]) && isConsonant(s[i + 2]) && !isOnsetSecond(s[i + 2]);
            if (!closed && !doubledAfterO) {
                s[i] = U'o';
            }
        }
    }

    // A schwa between vowel-consonant and consonant-vowel is not said.
    if (s.size() >= 5) {
        for (std::size_t i = 2; i + 2 < s.size(); ++i) {
            if (s[i] == U'ə' && isConsonant(s[i - 1]) && isConsonant(s[i + 1]) && isVowel(s[i - 2]) && isVowel(s[i + 2])) {
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    p = G2PUnicode::utf8(s);

    p = G2PRegex::replaceAll(p, "ɲ(?!$)", "nj");
    p = G2PRegex::replaceAll(p, "(?<=[aeɛ])ɲ$", "nj");
    p = G2PRegex::replaceAll(p, "(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])", "i");

    // Long final o or u written with a circumflex.
    if (G2PRegex::contains(w, "[ôû][^aeiouyéèêàâîôû]*e?s?$")) {
        s = G2PUnicode::scalars(p);
        const int last = lastVowelIndex(s);
        if (last >= 0 && (s[static_cast<std::size_t>(last)] == U'o' || s[static_cast<std::size_t>(last)] == U'y')) {
            s.insert(s.begin() + last + 1, U'ː');
            p = G2PUnicode::utf8(s);
        }
    }
    return p;
}

std::string applyLiaison(std::string_view word, std::string_view phonemes)
{
    const std::string w = G2PUnicode::replacingAll(std::string(word), "'", "");
    std::u32string p = G2PUnicode::scalars(phonemes);
    std::optional<char32_t> lastPhone;
    for (auto it = p.rbegin(); it != p.rend(); ++it) {
        if (!isMark(*it)) {
            lastPhone = *it;
            break;
        }
    }
    if (w.empty() || !lastPhone) {
        return std::string(phonemes);
    }
    const auto letters = G2PUnicode::graphemes(w);
    const std::string& x = letters.back();
    const char32_t l = *lastPhone;
    const std::string unchanged(phonemes);
    auto appended = [&p](std::u32string_view tail) { return G2PUnicode::utf8(p + std::u32string(tail)); };
    auto lastReplaced = [&p](std::u32string_view tail) {
        return G2PUnicode::utf8(p.substr(0, p.size() - 1) + std::u32string(tail));
    };

    if (x == "s" || x == "x" || x == "z") {
        if (l == U'z' || l == U's') {
            if (voicedFinalS().contains(w)) {
                return lastReplaced(U"z");
            }
            return w.ends_with("es") ? appended(U"z") : unchanged;
        }
        if (sLiaisonWords().contains(w)) {
            return appended(U"z");
        }
        return G2PRegex::contains(w, "(is|us|és)$") ? unchanged : appended(U"z");
    }
    if (x == "n") {
        return nasalLiaisonWords().contains(w) && l == combiningTilde ? appended(U"n") : unchanged;
    }
    if (x == "t" || x == "d") {
        if (w.ends_with("ent") && isConsonant(l)) {
            return appended(U"t");
        }
        if (l != U't' && l != U'd') {
            return tLiaisonWords().contains(w) || G2PRegex::contains(w, "(ait|aient|eut|ont)$") ? appended(U"t") : unchanged;
        }
        return unchanged;
    }
    if (x == "f") {
        return w == "neuf" && l == U'f' ? lastReplaced(U"v") : unchanged;
    }
    if (x == "p") {
        return (w == "trop" || w == "beaucoup") && l != U'p' ? appended(U"p") : unchanged;
    }
    return unchanged;
}

}  // namespace vocalbrook::FrenchPhonology
