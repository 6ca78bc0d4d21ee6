#include "Vocalbrook/TTS/DozuraZed/G2P/Spanish/SpanishG2P.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <map>

namespace vocalbrook::SpanishG2P {

namespace {

constexpr std::u32string_view vowelLetters = U"aeiouáéíóúü";
constexpr std::u32string_view spanishLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
constexpr std::u32string_view frontVowelLetters = U"eiéí";  // c and g soften before these
constexpr std::u32string_view nasals = U"mnɲŋ";
constexpr std::u32string_view vocalicPhones = U"aeiouɛIAWOɪʊ";
constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';

bool isIn(std::u32string_view set, char32_t scalar) { return set.find(scalar) != std::u32string_view::npos; }

bool isOnsetCluster(const std::string& pair)
{
    static const char* const clusters[] = {"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ", "pl", "bl", "kl", "ɡl", "fl", "tl"};
    for (const char* cluster : clusters) {
        if (pair == cluster) {
            return true;
        }
    }
    return false;
}

const std::map<std::string, std::string>& fallingDiphthongs()
{
    static const std::map<std::string, std::string> table = {{"ai", "I"},  {"au", "W"},  {"ei", "A"}, {"oi", "oɪ"},
                                                             {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
    return table;
}

std::string joinedPhones(const std::vector<std::size_t>& indices, const std::vector<Segment>& segments)
{
    std::string text;
    for (const std::size_t index : indices) {
        text += segments[index].phone;
    }
    return text;
}

}  // namespace

std::string foldForeign(std::string_view text)
{
    std::string folded;
    for (const auto& character : G2PUnicode::graphemes(text)) {
        const auto scalars = G2PUnicode::scalars(character);
        if (scalars.size() == 1 && isIn(spanishLetters, scalars.front())) {
            folded += character;
            continue;
        }
        std::u32string base;
        for (const char32_t scalar : G2PUnicode::scalars(G2PUnicode::nfd(character))) {
            if (!G2PUnicode::isDiacritic(scalar)) {
                base.push_back(scalar);
            }
        }
        bool allSpanish = !base.empty();
        for (const char32_t scalar : base) {
            allSpanish = allSpanish && isIn(spanishLetters, scalar);
        }
        if (allSpanish) {
            folded += G2PUnicode::utf8(base);
        }
    }
    return folded;
}

std::vector<Segment> segment(std::u32string_view w)
{
    std::vector<Segment> segments;
    auto consonant = [&segments](std::string phone) { segments.push_back({std::move(phone), SegmentKind::consonant, false}); };
    const std::size_t count = w.size();
    std::size_t i = 0;
    while (i < count) {
        const char32_t c = w[i];
        const bool hasNext = i + 1 < count;
        const char32_t next = hasNext ? w[i + 1] : U'\0';
        const bool isLast = !hasNext;
        std::size_t used = 1;
        switch (c) {
        case U'a': case U'e': case U'o': segments.push_back({G2PUnicode::utf8(c), SegmentKind::vowel, false}); break;
        case U'á': segments.push_back({"a", SegmentKind::vowel, true}); break;
        case U'é': segments.push_back({"e", SegmentKind::vowel, true}); break;
        case U'ó': segments.push_back({"o", SegmentKind::vowel, true}); break;
        case U'í': segments.push_back({"i", SegmentKind::vowel, true}); break;
        case U'ú': segments.push_back({"u", SegmentKind::vowel, true}); break;
        case U'i': segments.push_back({"i", SegmentKind::glide, false}); break;
        case U'u': case U'ü': segments.push_back({"u", SegmentKind::glide, false}); break;
        case U'y':
            if (hasNext && isIn(vowelLetters, next)) {
                consonant("ʝ");
            } else if (isLast && !segments.empty() && segments.back().phone == "u") {
                segments.back().kind = SegmentKind::vowel;
                consonant("j");
            } else {
                segments.push_back({"i", SegmentKind::glide, false});
            }
            break;
        case U'c':
            if (next == U'h') {
                consonant("ʧ");
                used = 2;
            } else if (hasNext && isIn(frontVowelLetters, next)) {
                consonant("θ");
            } else {
                consonant("k");
            }
            break;
        case U'q':
            consonant("k");
            if (next == U'u') {
                used = 2;
            }
            break;
        case U'g':
            if (isLast && !segments.empty() && segments.back().phone == "n") {
                segments.back().phone = "ŋ";
            } else if (hasNext && isIn(frontVowelLetters, next)) {
                consonant("x");
            } else if (next == U'u' && i + 2 < count && isIn(frontVowelLetters, w[i + 2])) {
                consonant("ɡ");
                used = 2;
            } else {
                consonant("ɡ");
            }
            break;
        case U'j': consonant("x"); break;
        case U'h':
            if (i != 0 && !isLast) {
                consonant("");  // keeps the vowels around it in separate syllables
            }
            break;
        case U'l':
            if (next == U'l') {
                consonant("ʎ");
                used = 2;
            } else {
                consonant("l");
            }
            break;
        case U'r':
            if (next == U'r') {
                consonant("r");
                used = 2;
            } else if (i == 0) {
                consonant("r");
            } else if (!segments.empty() &&
                       (segments.back().phone == "n" || segments.back().phone == "l" || segments.back().phone == "s")) {
                consonant("r");
            } else {
                consonant("ɾ");
            }
            break;
        case U'ñ': consonant("ɲ"); break;
        case U'v': consonant("b"); break;
        case U'z': consonant("θ"); break;
        case U'x':
            consonant("k");
            consonant("s");
            break;
        default: consonant(G2PUnicode::utf8(c)); break;
        }
        i += used;
    }
    return segments;
}

std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& s)
{
    const std::size_t n = s.size();
    if (n == 0) {
        return std::nullopt;
    }
    auto kindAt = [&s](std::size_t k) { return s[k].kind; };
    // Glides that must be vowels: alone, or between consonants.
    if (kindAt(0) == SegmentKind::glide && (n == 1 || kindAt(1) == SegmentKind::consonant)) {
        s[0].kind = SegmentKind::vowel;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (kindAt(k) != SegmentKind::glide) {
            continue;
        }
        const bool last = k == n - 1;
        if ((!last && kindAt(k - 1) == SegmentKind::consonant && kindAt(k + 1) == SegmentKind::consonant) ||
            (last && kindAt(k - 1) == SegmentKind::consonant)) {
            s[k].kind = SegmentKind::vowel;
        }
    }
    // Hiatus after a liquid cluster or a trill.
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (kindAt(k) == SegmentKind::glide && kindAt(k + 1) == SegmentKind::vowel) {
            const std::string& before = s[k - 1].phone;
            if ((before == "l" || before == "r" || before == "ɾ") &&
                (k == 1 || kindAt(k - 2) == SegmentKind::consonant || before == "r")) {
                s[k].kind = SegmentKind::vowel;
            }
        }
    }
    if (n > 1) {
        for (std::size_t k = 1; k < n; ++k) {
            if (kindAt(k) == SegmentKind::glide && kindAt(k - 1) == SegmentKind::glide) {
                s[k].kind = SegmentKind::vowel;
            }
        }
    }

    std::vector<std::vector<std::size_t>> nuclei;
    bool open = false;
    bool openHasVowel = false;
    for (std::size_t k = 0; k < n; ++k) {
        if (kindAt(k) == SegmentKind::consonant) {
            open = false;
            continue;
        }
        const bool vowel = kindAt(k) == SegmentKind::vowel;
        if (!open || (vowel && openHasVowel)) {
            nuclei.emplace_back();
            open = true;
            openHasVowel = false;
        }
        nuclei.back().push_back(k);
        openHasVowel = openHasVowel || vowel;
    }
    if (nuclei.empty()) {
        return std::nullopt;
    }

    std::vector<Syllable> syllables(nuclei.size());
    for (std::size_t k = 0; k < nuclei.front().front(); ++k) {
        syllables.front().onset.push_back(k);
    }
    for (std::size_t j = 0; j < nuclei.size(); ++j) {
        syllables[j].nucleus = nuclei[j];
        if (j + 1 == nuclei.size()) {
            for (std::size_t k = nuclei[j].back() + 1; k < n; ++k) {
                syllables[j].coda.push_back(k);
            }
            break;
        }
        std::vector<std::size_t> between;
        for (std::size_t k = nuclei[j].back() + 1; k < nuclei[j + 1].front(); ++k) {
            between.push_back(k);
        }
        std::size_t onsetSize = between.size() <= 1 ? between.size() : 1;
        if (between.size() >= 2 &&
            isOnsetCluster(s[between[between.size() - 2]].phone + s[between.back()].phone)) {
            onsetSize = 2;
        }
        const std::size_t split = between.size() - onsetSize;
        syllables[j].coda.assign(between.begin(), between.begin() + static_cast<std::ptrdiff_t>(split));
        syllables[j + 1].onset.assign(between.begin() + static_cast<std::ptrdiff_t>(split), between.end());
    }
    return syllables;
}

std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables)
{
    if (syllables.empty()) {
        return 0;
    }
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        for (const std::size_t index : syllables[i].nucleus) {
            if (segments[index].accented) {
                return i;
            }
        }
    }
    if (syllables.size() == 1) {
        return 0;
    }
    const auto characters = G2PUnicode::graphemes(word);
    if (characters.empty()) {
        return syllables.size() - 1;
    }
    static const std::string_view penultimateEndings[] = {"a", "e", "i", "o", "u", "n", "s"};
    for (const auto ending : penultimateEndings) {
        if (characters.back() == ending) {
            return syllables.size() - 2;
        }
    }
    return syllables.size() - 1;
}

std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments)
{
    const auto& indices = syllable.nucleus;
    if (indices.size() == 2 && segments[indices[0]].kind == SegmentKind::vowel &&
        segments[indices[1]].kind == SegmentKind::glide) {
        const auto found = fallingDiphthongs().find(segments[indices[0]].phone + segments[indices[1]].phone);
        if (found != fallingDiphthongs().end()) {
            return {"", found->second};
        }
    }
    std::vector<std::string> rewritten;
    std::size_t firstVowel = indices.empty() ? 0 : indices.size() - 1;
    bool vowelFound = false;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const Segment& segment = segments[indices[i]];
        if (segment.kind == SegmentKind::glide) {
            rewritten.push_back(segment.phone == "i" ? "j" : "w");
        } else {
            rewritten.push_back(segment.phone);
            if (segment.kind == SegmentKind::vowel && !vowelFound) {
                firstVowel = i;
                vowelFound = true;
            }
        }
    }
    std::pair<std::string, std::string> parts;
    for (std::size_t i = 0; i < rewritten.size(); ++i) {
        (i < firstVowel ? parts.first : parts.second) += rewritten[i];
    }
    return parts;
}

std::string phonemizeWord(std::string_view word, Stress stress)
{
    const std::string w = G2PUnicode::lowercased(G2PUnicode::nfc(word));
    const auto characters = G2PUnicode::graphemes(w);
    if (stress == Stress::primary && characters.size() >= 7 && w.ends_with("mente")) {
        return phonemizeWord(w.substr(0, w.size() - 5), Stress::primary) + "mˈente";
    }
    auto segments = segment(G2PUnicode::scalars(foldForeign(w)));
    const auto syllables = syllabify(segments);
    if (!syllables) {
        std::string phones;
        for (const auto& segment : segments) {
            phones += segment.phone;
        }
        return phones;
    }
    const std::size_t stressed = stressedSyllable(w, segments, *syllables);
    std::string out;
    for (std::size_t i = 0; i < syllables->size(); ++i) {
        const Syllable& syllable = (*syllables)[i];
        auto [before, after] = nucleus(syllable, segments);
        std::string mark;
        if (stress == Stress::primary) {
            if (i == stressed) {
                mark = "ˈ";
                const bool closedByN = !syllable.coda.empty() && segments[syllable.coda.front()].phone == "n";
                const bool followed = syllable.coda.size() >= 2 ||
                                      (i + 1 < syllables->size() && !(*syllables)[i + 1].onset.empty());
                if (after == "e" && closedByN && followed) {
                    after = "ɛ";
                }
            } else if (i + 1 < stressed && i % 2 == 0) {
                mark = "ˌ";
            }
        } else if (stress == Stress::secondary && i == stressed) {
            mark = "ˌ";
        }
        out += joinedPhones(syllable.onset, segments) + before + mark + after + joinedPhones(syllable.coda, segments);
    }
    return out;
}

std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly)
{
    const std::u32string s = G2PUnicode::scalars(phonemes);
    std::u32string out;
    std::optional<char32_t> prev = previous;
    bool processedOne = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t g = s[i];
        if (g == primaryMark || g == secondaryMark || (firstPhoneOnly && processedOne)) {
            out.push_back(g);
            continue;
        }
        processedOne = true;
        std::optional<char32_t> next;
        for (std::size_t j = i + 1; j < s.size(); ++j) {
            if (s[j] != primaryMark && s[j] != secondaryMark) {
                next = s[j];
                break;
            }
        }
        const bool afterPauseOrNasal = !prev || isIn(nasals, *prev);
        std::u32string output(1, g);
        auto voicedStop = [&](char32_t fricative) {
            if (!next) {
                return g;
            }
            if (isIn(vocalicPhones, *next) || isIn(U"ɾlwjr", *next)) {
                return afterPauseOrNasal ? g : fricative;
            }
            return g;
        };
        switch (g) {
        case U'b': output = (afterPauseOrNasal || next == U't') ? U"b" : U"β"; break;
        case U'd': output = std::u32string(1, voicedStop(U'ð')); break;
        case U'ɡ': output = std::u32string(1, voicedStop(U'ɣ')); break;
        case U'n':
            if (next == U'b' || next == U'p' || next == U'f') {
                output = U"m";
            } else if (next == U'ɡ' || next == U'x') {
                output = U"ŋ";
            }
            break;
        case U'p':
            if (next == U't') {
                output = U"pː";
            }
            break;
        default: break;
        }
        out += output;
        prev = output.back();
    }
    return G2PUnicode::utf8(out);
}

}  // namespace vocalbrook::SpanishG2P
