#include "JapaneseCutlet.h"

#include "CjkText.h"
#include "JapaneseNumberReader.h"

#include <algorithm>
#include <unordered_map>

namespace vocalbrook {

namespace {

const std::unordered_map<std::string, std::string>& kanaTable()
{
    static const std::unordered_map<std::string, std::string> table{
        {"ぁ", "a"},
        {"あ", "a"},
        {"ぃ", "i"},
        {"い", "i"},
        {"ぅ", "ɯ"},
        {"う", "ɯ"},
        {"ぇ", "e"},
        {"え", "e"},
        {"ぉ", "o"},
        {"お", "o"},
        {"か", "ka"},
        {"が", "ɡa"},
        {"き", "kʲi"},
        {"ぎ", "ɡʲi"},
        {"く", "kɯ"},
        {"ぐ", "ɡɯ"},
        {"け", "ke"},
        {"げ", "ɡe"},
        {"こ", "ko"},
        {"ご", "ɡo"},
        {"さ", "sa"},
        {"ざ", "ʣa"},
        {"し", "ɕi"},
        {"じ", "ʥi"},
        {"す", "sɨ"},
        {"ず", "zɨ"},
        {"せ", "se"},
        {"ぜ", "ʣe"},
        {"そ", "so"},
        {"ぞ", "ʣo"},
        {"た", "ta"},
        {"だ", "da"},
        {"ち", "ʨi"},
        {"ぢ", "ʥi"},
        {"つ", "ʦɨ"},
        {"づ", "zɨ"},
        {"て", "te"},
        {"で", "de"},
        {"と", "to"},
        {"ど", "do"},
        {"な", "na"},
        {"に", "ɲi"},
        {"ぬ", "nɯ"},
        {"ね", "ne"},
        {"の", "no"},
        {"は", "ha"},
        {"ば", "ba"},
        {"ぱ", "pa"},
        {"ひ", "çi"},
        {"び", "bʲi"},
        {"ぴ", "pʲi"},
        {"ふ", "ɸɯ"},
        {"ぶ", "bɯ"},
        {"ぷ", "pɯ"},
        {"へ", "he"},
        {"べ", "be"},
        {"ぺ", "pe"},
        {"ほ", "ho"},
        {"ぼ", "bo"},
        {"ぽ", "po"},
        {"ま", "ma"},
        {"み", "mʲi"},
        {"む", "mɯ"},
        {"め", "me"},
        {"も", "mo"},
        {"ゃ", "ja"},
        {"や", "ja"},
        {"ゅ", "jɯ"},
        {"ゆ", "jɯ"},
        {"ょ", "jo"},
        {"よ", "jo"},
        {"ら", "ɾa"},
        {"り", "ɾʲi"},
        {"る", "ɾɯ"},
        {"れ", "ɾe"},
        {"ろ", "ɾo"},
        {"ゎ", "βa"},
        {"わ", "βa"},
        {"ゐ", "i"},
        {"ゑ", "e"},
        {"を", "o"},
        {"ゔ", "vɯ"},
        {"ゕ", "ka"},
        {"ゖ", "ke"},
        {"ヷ", "va"},
        {"ヸ", "vʲi"},
        {"ヹ", "ve"},
        {"ヺ", "vo"},
        {"いぇ", "je"},
        {"うぃ", "βi"},
        {"うぇ", "βe"},
        {"うぉ", "βo"},
        {"きぇ", "kʲe"},
        {"きゃ", "kʲa"},
        {"きゅ", "kʲɨ"},
        {"きょ", "kʲo"},
        {"ぎゃ", "ɡʲa"},
        {"ぎゅ", "ɡʲɨ"},
        {"ぎょ", "ɡʲo"},
        {"くぁ", "kᵝa"},
        {"くぃ", "kᵝi"},
        {"くぇ", "kᵝe"},
        {"くぉ", "kᵝo"},
        {"ぐぁ", "ɡᵝa"},
        {"ぐぃ", "ɡᵝi"},
        {"ぐぇ", "ɡᵝe"},
        {"ぐぉ", "ɡᵝo"},
        {"しぇ", "ɕe"},
        {"しゃ", "ɕa"},
        {"しゅ", "ɕɨ"},
        {"しょ", "ɕo"},
        {"じぇ", "ʥe"},
        {"じゃ", "ʥa"},
        {"じゅ", "ʥɨ"},
        {"じょ", "ʥo"},
        {"ちぇ", "ʨe"},
        {"ちゃ", "ʨa"},
        {"ちゅ", "ʨɨ"},
        {"ちょ", "ʨo"},
        {"ぢゃ", "ʥa"},
        {"ぢゅ", "ʥɨ"},
        {"ぢょ", "ʥo"},
        {"つぁ", "ʦa"},
        {"つぃ", "ʦʲi"},
        {"つぇ", "ʦe"},
        {"つぉ", "ʦo"},
        {"てぃ", "tʲi"},
        {"てゅ", "tʲɨ"},
        {"でぃ", "dʲi"},
        {"でゅ", "dʲɨ"},
        {"とぅ", "tɯ"},
        {"どぅ", "dɯ"},
        {"にぇ", "ɲe"},
        {"にゃ", "ɲa"},
        {"にゅ", "ɲɨ"},
        {"にょ", "ɲo"},
        {"ひぇ", "çe"},
        {"ひゃ", "ça"},
        {"ひゅ", "çɨ"},
        {"ひょ", "ço"},
        {"びゃ", "bʲa"},
        {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"},
        {"ぴゃ", "pʲa"},
        {"ぴゅ", "pʲɨ"},
        {"ぴょ", "pʲo"},
        {"ふぁ", "ɸa"},
        {"ふぃ", "ɸʲi"},
        {"ふぇ", "ɸe"},
        {"ふぉ", "ɸo"},
        {"ふゅ", "ɸʲɨ"},
        {"ふょ", "ɸʲo"},
        {"みゃ", "mʲa"},
        {"みゅ", "mʲɨ"},
        {"みょ", "mʲo"},
        {"りゃ", "ɾʲa"},
        {"りゅ", "ɾʲɨ"},
        {"りょ", "ɾʲo"},
        {"ゔぁ", "va"},
        {"ゔぃ", "vʲi"},
        {"ゔぇ", "ve"},
        {"ゔぉ", "vo"},
        {"ゔゅ", "bʲɨ"},
        {"ゔょ", "bʲo"},
        {"。", "."},
        {"、", ","},
        {"？", "?"},
        {"！", "!"},
        {"「", "“"},
        {"」", "”"},
        {"『", "“"},
        {"』", "”"},
        {"：", ":"},
        {"；", ";"},
        {"（", "("},
        {"）", ")"},
        {"《", "("},
        {"》", ")"},
        {"【", "["},
        {"】", "]"},
        {"・", " "},
        {"，", ","},
        {"～", "—"},
        {"〜", "—"},
        {"—", "—"},
        {"«", "“"},
        {"»", "”"},
        {"\u3099", ""},
        {"\u309A", ""},
    };
    return table;
}

const std::unordered_set<std::string>& sutegana()
{
    static const std::unordered_set<std::string> set{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return set;
}

const std::unordered_map<char32_t, char32_t>& katakanaPhoneticExtensions()
{
    static const std::unordered_map<char32_t, char32_t> map{
        {U'ㇰ', U'ク'}, {U'ㇱ', U'シ'}, {U'ㇲ', U'ス'}, {U'ㇳ', U'ト'}, {U'ㇴ', U'ヌ'}, {U'ㇵ', U'ハ'},
        {U'ㇶ', U'ヒ'}, {U'ㇷ', U'フ'}, {U'ㇸ', U'ヘ'}, {U'ㇹ', U'ホ'}, {U'ㇺ', U'ム'}, {U'ㇻ', U'ラ'},
        {U'ㇼ', U'リ'}, {U'ㇽ', U'ル'}, {U'ㇾ', U'レ'}, {U'ㇿ', U'ロ'},
    };
    return map;
}

std::optional<std::string> addDakuten(std::string_view kana)
{
    static const std::u32string plain = U"かきくけこさしすせそたちつてとはひふへほ";
    static const std::u32string voiced = U"がぎぐげござじずぜぞだぢづでどばびぶべぼ";
    const auto all = cjk::scalars(kana);
    if (all.size() != 1) return std::nullopt;
    const auto at = plain.find(all[0].value);
    if (at == std::u32string::npos) return std::nullopt;
    return cjk::utf8Of(voiced[at]);
}

std::string tableEntry(std::string_view key)
{
    const auto it = kanaTable().find(std::string(key));
    return it == kanaTable().end() ? std::string() : it->second;
}

bool hasEntry(std::string_view key) { return kanaTable().contains(std::string(key)); }

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string withoutLastScalar(const std::string& text)
{
    const auto all = cjk::scalars(text);
    if (all.empty()) return {};
    return text.substr(0, all.back().offset);
}

bool oneOf(std::string_view c, std::initializer_list<std::string_view> set)
{
    return std::find(set.begin(), set.end(), c) != set.end();
}

}  // namespace

std::string JapaneseCutlet::katakanaToHiragana(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const auto& s : cjk::scalars(text))
        cjk::appendUtf8(out, s.value >= 0x30A1 && s.value <= 0x30F6 ? s.value - 0x60 : s.value);
    return out;
}

bool JapaneseCutlet::isDecimalDigit(std::string_view character)
{
    const auto all = cjk::scalars(character);
    return all.size() == 1 && cjk::isDecimalDigit(all[0].value);
}

std::string JapaneseCutlet::foldingHalfWidthForms(std::string_view text)
{
    const auto all = cjk::scalars(text);
    std::string out;
    std::string pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        out += cjk::nfkc(pending);
        pending.clear();
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char32_t c = all[i].value;
        if (c >= 0xFF61 && c <= 0xFF9F) {
            cjk::appendUtf8(pending, c);
            continue;
        }
        flush();
        if (c == 0xFF5E && i + 1 < all.size() && cjk::isDecimalDigit(all[i + 1].value)) cjk::appendUtf8(out, 0x301C);
        else cjk::appendUtf8(out, c);
    }
    flush();
    return out;
}

std::string JapaneseCutlet::normalize(std::string_view text)
{
    const auto chars = cjk::graphemes(text);
    std::string step1;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const auto& c = chars[i];
        if ((c == "〜" || c == "～") && i + 1 < chars.size() && isDecimalDigit(chars[i + 1])) {
            step1 += "から";
            continue;
        }
        const auto all = cjk::scalars(c);
        if (all.size() == 1) {
            const auto it = katakanaPhoneticExtensions().find(all[0].value);
            if (it != katakanaPhoneticExtensions().end()) {
                cjk::appendUtf8(step1, it->second);
                continue;
            }
        }
        step1 += c;
    }
    std::string out;
    std::string run;
    const auto flush = [&] {
        if (run.empty()) return;
        out += ' ';
        out += JapaneseNumberReader::hiragana(run);
        run.clear();
    };
    for (const auto& c : cjk::graphemes(cjk::nfkc(step1))) {
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            run += c;
            continue;
        }
        flush();
        out += c;
    }
    flush();
    return out;
}

std::string JapaneseCutlet::singleMapping(std::string_view p, std::string_view c, std::string_view n)
{
    if (oneOf(c, {"〃", "々", "ゝ", "ゞ", "ヽ", "ヾ"})) {
        if (c == "ゝ" || c == "ヽ") return p.empty() ? std::string() : tableEntry(p);
        if (c == "ゞ" || c == "ヾ") {
            if (p.empty()) return {};
            const auto voiced = addDakuten(p);
            return voiced ? tableEntry(*voiced) : std::string();
        }
        return {};
    }
    if (!p.empty() && hasEntry(std::string(p) + std::string(c))) return tableEntry(std::string(p) + std::string(c));
    if (!n.empty()) {
        if (hasEntry(std::string(c) + std::string(n))) return {};
        if (sutegana().contains(std::string(n))) {
            if (c == "っ") return {};
            return (hasEntry(c) ? withoutLastScalar(tableEntry(c)) : std::string()) + tableEntry(n);
        }
    }
    if (!sutegana().contains(std::string(c))) {
        if (c == "ー") return "ː";
        if (c == "っ") return "ʔ";
        if (c == "ん") {
            const std::string next = n.empty() ? std::string() : tableEntry(n);
            if (next.empty()) return "ɴ";
            const char f = next[0];
            if (f == 'm' || f == 'p' || f == 'b') return "m";
            if (f == 'k' || next.starts_with("ɡ")) return "ŋ";
            if (next.starts_with("ɲ") || next.starts_with("ʨ") || next.starts_with("ʥ")) return "ɲ";
            if (f == 'n' || f == 't' || f == 'd' || f == 'z' || next.starts_with("ɾ")) return "n";
            return "ɴ";
        }
        return tableEntry(c);
    }
    return {};
}

std::string JapaneseCutlet::romajiWord(const Word& word)
{
    if (isAscii(word.surface)) return word.surface;
    std::string out;
    if (word.charType == 3) {
        for (const auto& c : cjk::graphemes(word.surface)) out += hasEntry(c) ? tableEntry(c) : c;
        return out;
    }
    if (word.charType == 6) {
        const auto chars = cjk::graphemes(word.hira);
        for (std::size_t i = 0; i < chars.size(); ++i)
            out += singleMapping(i > 0 ? std::string_view(chars[i - 1]) : std::string_view(), chars[i],
                                 i + 1 < chars.size() ? std::string_view(chars[i + 1]) : std::string_view());
        return out;
    }
    return {};
}

std::vector<std::pair<std::string, bool>> JapaneseCutlet::romajiTokens(const std::vector<Word>& words,
                                                                       const WordSet& dictionaryWords)
{
    std::vector<Word> groups;
    for (std::size_t i = 0; i < words.size();) {
        std::size_t runEnd = i + 1;
        while (runEnd < words.size() && words[runEnd].charType == words[i].charType) ++runEnd;
        std::size_t groupEnd = i + 1;
        if (!dictionaryWords.empty()) {
            for (std::size_t end = runEnd; end > i; --end) {
                std::string joined;
                for (std::size_t k = i; k < end; ++k) joined += words[k].surface;
                if (dictionaryWords.contains(joined)) {
                    groupEnd = end;
                    break;
                }
            }
        }
        Word group{{}, {}, words[i].charType};
        for (std::size_t k = i; k < groupEnd; ++k) {
            group.surface += words[k].surface;
            group.hira += words[k].hira;
        }
        groups.push_back(std::move(group));
        i = groupEnd;
    }

    std::vector<std::pair<std::string, bool>> tokens;
    for (const auto& word : groups) {
        std::string text = romajiWord(word);
        bool space = false;
        if (oneOf(word.surface, {"「", "『", "«"}) || text == "(" || text == "[") {
            if (!tokens.empty()) tokens.back().second = true;
            space = false;
        } else if (oneOf(word.surface, {"」", "』", "»"}) || oneOf(text, {"]", ")", ".", ",", "?", "!", ":"})) {
            if (!tokens.empty()) tokens.back().second = false;
            space = true;
        } else {
            space = text != " ";
        }
        tokens.emplace_back(std::move(text), space);
    }
    for (auto& token : tokens) {
        for (auto at = token.first.find("っ"); at != std::string::npos; at = token.first.find("っ"))
            token.first.erase(at, std::string_view("っ").size());
    }
    return tokens;
}

std::string JapaneseCutlet::removingSpacesAroundGlottalStop(std::string_view text)
{
    const auto chars = cjk::graphemes(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != " ") {
            out += chars[i];
            continue;
        }
        const std::string_view previous = i > 0 ? std::string_view(chars[i - 1]) : std::string_view();
        const std::string_view next = i + 1 < chars.size() ? std::string_view(chars[i + 1]) : std::string_view();
        if (next == "ʔ") {
            if (i == 0 || oneOf(previous, {"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"})) out += ' ';
            continue;
        }
        if (previous == "ʔ") {
            if (oneOf(next, {"«", "“", "\""})) out += ' ';
            continue;
        }
        out += ' ';
    }
    return out;
}

std::string JapaneseCutlet::phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordSet& words)
{
    if (text.empty()) return {};
    std::vector<Word> converted;
    for (const auto& w : tokenizer.tokenize(normalize(text))) {
        const std::string& reading = !w.pron.empty() ? w.pron : !w.kana.empty() ? w.kana : w.surface;
        const std::int64_t charType = w.isUnknown && w.charType != 7 ? w.charType : 6;
        converted.push_back({w.surface, katakanaToHiragana(reading), charType});
    }
    std::string joined;
    for (const auto& [token, space] : romajiTokens(converted, words)) {
        joined += token;
        if (space) joined += ' ';
    }
    std::string tidy;
    std::size_t start = 0;
    while (start < joined.size()) {
        const auto end = joined.find(' ', start);
        const auto piece = std::string_view(joined).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            if (!tidy.empty()) tidy += ' ';
            tidy += piece;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string bracketed;
    for (const char c : tidy) {
        if (c == '(') bracketed += "«";
        else if (c == ')') bracketed += "»";
        else bracketed += c;
    }
    return removingSpacesAroundGlottalStop(bracketed);
}

}  // namespace vocalbrook
