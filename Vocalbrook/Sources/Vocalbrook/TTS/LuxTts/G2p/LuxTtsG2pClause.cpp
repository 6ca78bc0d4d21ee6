// One clause to phoneme strings: group multi-word phrases, track word classes and pauses left
// to right, then choose every unit's form right to left, knowing the unit that follows it.

#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2pTables.h"

#include <algorithm>

namespace vocalbrook {

namespace {

namespace Sym = LuxTtsG2pSymbols;
namespace Text = LuxTtsG2pText;
using Text::isLetterCharacter;
using Text::isUpperCharacter;

constexpr std::string_view rPhone = "\u0279";
constexpr std::string_view flapPhone = "\u027E";

struct Unit {
    enum class Kind { phrase, word, hyph, literal };
    Kind kind = Kind::word;
    const LuxTtsG2p::PhraseEntry* phrase = nullptr;
    std::size_t start = 0;
    std::size_t length = 1;
    std::optional<std::string> homographKey;
    bool pauseBefore = false;
};

// What follows the unit being decided, in reading order.
struct Following {
    std::optional<std::string> firstPhone;
    bool isBreak = false;
    bool isVowel() const { return firstPhone && Sym::contains(Sym::vowelScalars, *firstPhone); }
};

std::string withoutLastCharacter(std::string_view text)
{
    const std::vector<std::string> characters = Text::characters(text);
    if (characters.empty()) return std::string();
    return std::string(text.substr(0, text.size() - characters.back().size()));
}

std::string lastCharacter(std::string_view text)
{
    const std::vector<std::string> characters = Text::characters(text);
    return characters.empty() ? std::string() : characters.back();
}

bool accepted(const LuxTtsG2p::PhraseEntry& entry, bool atEnd, bool initial)
{
    if (entry.mid || entry.midcap || entry.vowel || entry.rvar) return true;
    if (entry.final && atEnd) return true;
    return initial && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd);
}

std::string baseForm(const std::string& lw)
{
    if (lw == "won't") return "will";
    if (lw == "can't") return "can";
    if (lw == "shan't") return "shall";
    if (lw.ends_with("n't")) return lw.substr(0, lw.size() - 3);
    if (lw.ends_with("'ll")) return "will";
    if (lw.ends_with("'ve")) return "have";
    if (lw.ends_with("'s")) return "is";
    return lw;
}

void updateCounters(LuxTtsG2p::Counters& c, const LuxTtsG2p::FlagSets& sets, std::string_view word)
{
    const std::string lw = Text::lowerWord(word);
    // A lower-case "i" is a letter or a numeral, not the pronoun the sets list: it sets nothing.
    const bool setsFlags = !(lw == "i" && word != "I");
    const std::string base = setsFlags ? baseForm(lw) : lw;
    if (setsFlags) {
        if (sets.pastf.contains(base)) {
            c.nounCount = 0, c.verbCount = 0, c.pastCount = 3;
        } else if (sets.verbf.contains(base)) {
            c.nounCount = 0, c.verbSCount = 0, c.verbCount = 2;
        } else if (sets.verbsf.contains(base)) {
            c.pastCount = 0, c.nounCount = 0, c.verbCount = 0, c.verbSCount = 2;
        } else if (sets.nounf.contains(base)) {
            c.pastCount = 0, c.nounCount = 2, c.verbSCount = 0, c.verbCount = 0;
        }
    }
    if (sets.verbextend.contains(base)) return;
    for (int* counter : {&c.verbCount, &c.verbSCount, &c.nounCount, &c.pastCount}) {
        if (*counter > 0) --*counter;
    }
}

}  // namespace

std::optional<std::string> LuxTtsG2p::Counters::homographKey(std::string_view token) const
{
    if (verbCount > 0) return "verb";
    if (verbSCount > 0 && Text::lowercased(token).ends_with('s')) return "verb";
    if (pastCount > 0) return "past";
    if (nounCount > 0) return "noun";
    return std::nullopt;
}

std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view phonemes)
{
    for (std::string& character : Text::characters(phonemes)) {
        if (!Sym::isStressMark(character)) return std::move(character);
    }
    return std::nullopt;
}

namespace {

// How a word's form is chosen; the last part of an unlisted compound reads no homograph and no start form.
struct WordRules {
    bool homograph = true;
    bool start = true;
};

// The phrase's own form for its place, or none when it is to be read word by word.
std::optional<std::string> phraseForm(const LuxTtsG2p::PhraseEntry& e, bool atStart, bool atEnd, bool isCap, const Following& next)
{
    if (atStart && isCap && e.startcap) return e.startcap;
    if (atStart && e.start) return e.start;
    if (atEnd && e.final) return e.final;
    if (!atEnd && next.firstPhone && !next.isBreak) {
        if (*next.firstPhone == rPhone && e.rvar) return e.rvar;
        if (next.isVowel() && e.vowel) return e.vowel;
    }
    if (!atEnd && isCap && e.midcap) return e.midcap;
    if (!atEnd && e.mid) return e.mid;
    return std::nullopt;
}

// The form of one word; `unstressed` tells whether the unstressed form was taken.
std::string chooseWordForm(const LuxTtsG2p& g2p, std::string_view w, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                           const Following& next, bool stressedAfter, WordRules rules, bool* unstressed)
{
    if (unstressed != nullptr) *unstressed = false;
    const std::vector<std::string> characters = Text::characters(w);
    if (characters.size() > 1 && Text::uppercased(w) == w && std::ranges::all_of(characters, isLetterCharacter)
        && !g2p.flagSets().allcapsWords.contains(Text::lowercased(w))) {
        return g2p.spellLetters(w);
    }
    if (rules.homograph && flag) {
        if (const auto word = g2p.homographs().find(Text::lowercased(w)); word != g2p.homographs().end()) {
            if (const auto reading = word->second.find(*flag); reading != word->second.end()) return reading->second;
        }
    }
    const LuxTtsG2p::Row* row = g2p.lookup(w);
    if (row == nullptr) return g2p.oovPron(w);
    if (atEnd) return row->final.value_or(row->mid);

    const bool nextVowel = next.isVowel();
    if (row->unstr && !stressedAfter && !next.isBreak) {
        if (unstressed != nullptr) *unstressed = true;
        const std::string& unstr = *row->unstr;
        if (nextVowel && row->vowel && !row->mid.empty()) {
            // The vowel form's linking "ɹ" or flapped "ɾ" carries over to the unstressed form.
            const std::string c = lastCharacter(row->mid);
            if (*row->vowel == row->mid + std::string(rPhone) && unstr.ends_with(c)) return unstr + std::string(rPhone);
            if (*row->vowel == withoutLastCharacter(row->mid) + std::string(flapPhone) && unstr.ends_with(c)) {
                return withoutLastCharacter(unstr) + std::string(flapPhone);
            }
        }
        return unstr;
    }
    if (next.isBreak) return row->pause.value_or(row->mid);
    if (next.firstPhone == rPhone && row->rvar) return *row->rvar;
    if (nextVowel && row->vowel) return *row->vowel;
    if (rules.start && atStart && row->start) return *row->start;
    return row->mid;
}

}  // namespace

std::string LuxTtsG2p::selectWord(std::string_view word, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                                  const std::optional<std::string>& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const
{
    return chooseWordForm(*this, word, flag, atEnd, atStart, Following{nextFirstPhone, nextIsBreak}, stressedAfter, {}, nullptr);
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                                  const std::optional<std::string>& nextFirstPhone, bool nextIsBreak, bool stressedAfter) const
{
    std::string joined;
    for (std::size_t k = 0; k < parts.size(); ++k) joined += (k > 0 ? "-" : "") + parts[k];
    if (lookup(joined) != nullptr) return selectWord(joined, flag, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter);

    // Unlisted compound: its parts run together with no separator.
    std::string spoken;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        const Row* row = lookup(parts[k]);
        spoken += row != nullptr ? row->mid : oovPron(parts[k]);
    }
    if (!parts.empty()) {
        spoken += chooseWordForm(*this, parts.back(), std::nullopt, atEnd, atStart, Following{nextFirstPhone, nextIsBreak}, stressedAfter,
                                 WordRules{.homograph = false, .start = false}, nullptr);
    }
    return spoken;
}

std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial, const std::vector<bool>& breakBefore) const
{
    const std::size_t n = items.size();
    if (n == 0) return {};
    const auto breaksBefore = [&breakBefore](std::size_t at) { return at < breakBefore.size() && breakBefore[at]; };
    const auto isWord = [&items](std::size_t at) { return items[at].kind == Item::Kind::word; };

    // Units: the longest accepted phrase at each word, else the item alone.
    std::vector<Unit> units;
    for (std::size_t i = 0; i < n;) {
        if (!isWord(i)) {
            units.push_back({items[i].kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, nullptr, i, 1, {}, false});
            ++i;
            continue;
        }
        const std::size_t longest = std::min(m_tables->maxPhraseLength, n - i);
        const PhraseEntry* phrase = nullptr;
        std::size_t length = 1;
        for (std::size_t L = longest; L >= 2 && phrase == nullptr; --L) {
            bool candidate = true;
            for (std::size_t k = i; k < i + L && candidate; ++k) candidate = isWord(k) && (k == i || !breaksBefore(k));
            if (!candidate) continue;
            std::string key;
            for (std::size_t k = i; k < i + L; ++k) key += (k > i ? " " : "") + Text::lowercased(items[k].text);
            const auto found = m_tables->phrases.find(key);
            if (found != m_tables->phrases.end() && accepted(found->second, i + L == n, i == 0 && clauseInitial)) {
                phrase = &found->second;
                length = L;
            }
        }
        units.push_back({phrase != nullptr ? Unit::Kind::phrase : Unit::Kind::word, phrase, i, length, {}, false});
        i += length;
    }

    // Word classes and pauses, left to right.
    Counters counters;
    std::size_t wordsSinceBreak = 0;
    for (Unit& unit : units) {
        if (breaksBefore(unit.start)) wordsSinceBreak = 0;
        if (unit.kind == Unit::Kind::word) {
            const std::string& word = items[unit.start].text;
            unit.homographKey = counters.homographKey(word);
            if (m_tables->flagSets.pauseWords.contains(Text::lowercased(word)) && wordsSinceBreak >= 2 && unit.start + 1 != n) {
                unit.pauseBefore = true;
                wordsSinceBreak = 0;
            }
        }
        if (unit.kind == Unit::Kind::word || unit.kind == Unit::Kind::phrase) {
            for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) updateCounters(counters, m_tables->flagSets, items[k].text);
        }
        if (!unit.pauseBefore) wordsSinceBreak += unit.length;
    }

    // Forms, right to left.
    std::vector<std::string> outputs(units.size());
    Following next;
    bool stressedAfter = false;
    bool stressedAfterForWords = false;
    for (std::size_t u = units.size(); u-- > 0;) {
        const Unit& unit = units[u];
        const bool atEnd = unit.start + unit.length == n;
        const bool atStart = clauseInitial && unit.start == 0;
        std::string& out = outputs[u];
        switch (unit.kind) {
        case Unit::Kind::literal:
            out = items[unit.start].text;
            break;
        case Unit::Kind::phrase: {
            const PhraseEntry& e = *unit.phrase;
            const std::vector<std::string> first = Text::characters(items[unit.start].text);
            const bool isCap = !first.empty() && isUpperCharacter(first.front());
            if (auto whole = phraseForm(e, atStart, atEnd, isCap, next)) out = std::move(*whole);
            else {
                // Word by word; the last word of a clause-ending phrase takes its clause-end form.
                for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
                    if (k > unit.start) out += ' ';
                    const std::string& word = items[k].text;
                    if (const Row* row = lookup(word)) out += (atEnd && k + 1 == unit.start + unit.length) ? row->final.value_or(row->mid) : row->mid;
                    else out += oovPron(word);
                }
            }
            break;
        }
        case Unit::Kind::word: {
            bool unstressed = false;
            out = chooseWordForm(*this, items[unit.start].text, unit.homographKey, atEnd, atStart, next, stressedAfterForWords, {}, &unstressed);
            if (unstressed) stressedAfterForWords = false;
            break;
        }
        case Unit::Kind::hyph:
            out = selectHyph(items[unit.start].parts, std::nullopt, atEnd, atStart, next.firstPhone, next.isBreak, stressedAfter);
            stressedAfterForWords = stressedAfter;
            break;
        }
        next.firstPhone = firstPhone(out);
        next.isBreak = unit.pauseBefore || breaksBefore(unit.start);
        if (out.find(Sym::primaryStress) != std::string::npos) {
            stressedAfter = true;
            stressedAfterForWords = true;
        }
    }
    return outputs;
}

}  // namespace vocalbrook
