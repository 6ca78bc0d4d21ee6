#include "MandarinBopomofoMap.h"

#include <algorithm>
#include <array>

namespace vocalbrook {

namespace {

void thirdToneRuns(MandarinSyllables& syllables, std::size_t begin, std::size_t end)
{
    std::size_t i = begin;
    while (i < end) {
        if (syllables[i].tone != 3) {
            ++i;
            continue;
        }
        std::size_t runEnd = i;
        while (runEnd < end && syllables[runEnd].tone == 3) ++runEnd;
        if (runEnd - i >= 2)
            for (std::size_t k = i; k + 1 < runEnd; ++k) syllables[k].tone = 2;
        i = runEnd;
    }
}

}  // namespace

void MandarinErhua::merge(MandarinSyllables& syllables)
{
    if (syllables.size() < 2) return;
    std::size_t i = syllables.size() - 1;
    while (i >= 1) {
        if (syllables[i].base == "er" && !syllables[i - 1].base.empty() && syllables[i - 1].base != "er") {
            syllables[i - 1].erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < 2) break;
            i -= 2;
        } else {
            --i;
        }
    }
}

void MandarinToneSandhi::apply(MandarinSyllables& syllables)
{
    if (syllables.size() < 2) return;
    for (std::size_t i = 1; i < syllables.size(); ++i) {
        auto& p = syllables[i - 1];
        const int next = syllables[i].tone;
        if (p.base == "bu" && p.tone == 4 && next == 4) {
            p.tone = 2;
        } else if (p.base == "yi" && p.tone == 1) {
            if (next >= 1 && next <= 3) p.tone = 4;
            else if (next == 4) p.tone = 2;
        }
    }
    thirdToneRuns(syllables, 0, syllables.size());
}

void MandarinToneSandhiPOS::apply(MandarinSyllables& syllables, const std::vector<std::pair<std::size_t, std::size_t>>& words,
                                  const std::vector<std::string>& tags)
{
    if (syllables.size() <= 1 || words.empty() || tags.size() != words.size()) return;
    if (std::any_of(words.begin(), words.end(),
                    [&](const auto& w) { return w.first > w.second || w.second > syllables.size(); }))
        return;
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t k = words[w].first; k < words[w].second; ++k) wordOf[k] = w;

    static constexpr std::array<int, 5> yiChange{0, 4, 4, 4, 2};
    for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
        auto& c = syllables[j];
        const auto& n = syllables[j + 1];
        if (c.base == "bu" && c.tone == 4 && n.tone == 4) {
            if (!(j > 0 && syllables[j - 1].base == n.base)) c.tone = 2;
        } else if (c.base == "yi" && c.tone == 1) {
            const auto w = wordOf[j];
            const bool numeral = w && words[*w].second - words[*w].first == 1 && tags[*w] == "m";
            if (!numeral && n.tone >= 1 && n.tone <= 4) c.tone = yiChange[static_cast<std::size_t>(n.tone)];
        }
    }
    for (const auto& w : words) thirdToneRuns(syllables, w.first, w.second);
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const auto& a = words[w];
        const auto& b = words[w + 1];
        if (a.first == a.second || b.first == b.second) continue;
        if (syllables[a.second - 1].tone == 3 && syllables[b.first].tone == 3) syllables[a.second - 1].tone = 2;
    }
}

const std::map<std::string, std::string>& MandarinBopomofoMap::initialMap()
{
    static const std::map<std::string, std::string> map{
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
        {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return map;
}

const std::map<std::string, std::string>& MandarinBopomofoMap::finalMap()
{
    static const std::map<std::string, std::string> map{
        {"a", "ㄚ"}, {"o", "ㄛ"}, {"e", "ㄜ"}, {"ie", "ㄝ"}, {"ai", "ㄞ"}, {"ei", "ㄟ"}, {"ao", "ㄠ"},
        {"ou", "ㄡ"}, {"an", "ㄢ"}, {"en", "ㄣ"}, {"ang", "ㄤ"}, {"eng", "ㄥ"}, {"er", "ㄦ"},
        {"i", "ㄧ"}, {"u", "ㄨ"}, {"v", "ㄩ"}, {"ii", "ㄭ"}, {"iii", "十"}, {"ve", "月"}, {"ia", "压"},
        {"ian", "言"}, {"iang", "阳"}, {"iao", "要"}, {"in", "阴"}, {"ing", "应"}, {"iong", "用"},
        {"iou", "又"}, {"ong", "中"}, {"ua", "穵"}, {"uai", "外"}, {"uan", "万"}, {"uang", "王"},
        {"uei", "为"}, {"uen", "文"}, {"ueng", "瓮"}, {"uo", "我"}, {"van", "元"}, {"vn", "云"},
    };
    return map;
}

const std::set<std::string>& MandarinBopomofoMap::allowedPunctuation()
{
    static const std::set<std::string> set{";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "};
    return set;
}

std::string MandarinBopomofoMap::normalizePinyinForLookup(std::string_view syllable)
{
    static const std::map<std::string, std::string, std::less<>> spelling{
        {"yi", "i"}, {"ya", "ia"}, {"ye", "ie"}, {"yao", "iao"}, {"you", "iou"}, {"yan", "ian"},
        {"yin", "in"}, {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"}, {"wa", "ua"},
        {"wo", "uo"}, {"wai", "uai"}, {"wei", "uei"}, {"wan", "uan"}, {"wen", "uen"}, {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"}, {"yue", "ve"}, {"yuan", "van"}, {"yun", "vn"},
    };
    const auto it = spelling.find(syllable);
    return it == spelling.end() ? std::string(syllable) : it->second;
}

void MandarinBopomofoMap::sibilantIFix(std::string_view initial, std::string& final)
{
    if (final != "i") return;
    if (initial == "z" || initial == "c" || initial == "s") final = "ii";
    else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final = "iii";
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view syllable, int tone, bool erhua)
{
    if (syllable.empty()) return std::nullopt;
    const std::string spelled = normalizePinyinForLookup(syllable);
    static constexpr std::array<std::string_view, 21> searchOrder{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                                  "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
    std::string initial;
    for (const auto candidate : searchOrder) {
        if (spelled.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    }
    std::string final = spelled.substr(initial.size());
    sibilantIFix(initial, final);
    if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with("u")) final[0] = 'v';
    std::string out;
    if (!initial.empty()) {
        if (final == "ui") final = "uei";
        else if (final == "un") final = "uen";
        else if (final == "iu") final = "iou";
        out += initialMap().at(initial);
    }
    if (!final.empty()) {
        const auto it = finalMap().find(final);
        if (it == finalMap().end()) return std::nullopt;
        out += it->second;
    }
    if (erhua) out += "ㄦ";
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace vocalbrook
