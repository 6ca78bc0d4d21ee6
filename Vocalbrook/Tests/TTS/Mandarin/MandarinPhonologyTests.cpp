// Pinyin spelling, erhua, tone sandhi, bopomofo, and Mandarin number words.
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinBopomofoMap.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinNumberNormalizer.h"

#include <gtest/gtest.h>

#include <limits>

namespace vocalbrook {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

TEST(MandarinPinyinNormalizer, ReadsToneMarks)
{
    const std::pair<const char*, Syllable> cases[] = {
        {"zhōng", {"zhong", 1}}, {"lü", {"lv", 5}}, {"ǘ", {"v", 2}}, {"ḿ", {"m", 2}}, {"", {"", 5}},
        {"hǎo", {"hao", 3}},     {"mǎá", {"maa", 2}},  // the later mark wins
        {"Ā", {"Ā", 5}},          // capitals are not in the table
        {"zho\u0304ng", {"zhong", 1}},  // a combining macron meets its composed row
        {"ňg", {"ng", 3}},        {"er2", {"er2", 5}},
    };
    for (const auto& [text, syllable] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MandarinPinyinNormalizer::normalize(text), syllable);
    }
}

TEST(MandarinPinyinNormalizer, ReadsToneDigitsOrNothing)
{
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("lv4"), (Syllable{"lv", 4}));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("LÜ3"), (Syllable{"lv", 3}));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("ma5"), (Syllable{"ma", 5}));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("Zi4"), (Syllable{"zi", 4}));
    for (const char* bad : {"ma", "ma0", "ma6", "5", "", "ma 3", "ma-3", "ma33", "mā1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(bad), std::nullopt);
    }
}

TEST(MandarinBopomofoMap, EncodesSyllables)
{
    struct Case {
        const char* base;
        int tone;
        bool erhua;
        std::optional<std::string> encoded;
    };
    const Case cases[] = {
        {"zhong", 1, false, "ㄓ中1"}, {"ni", 3, false, "ㄋㄧ3"},   {"shi", 4, false, "ㄕ十4"},
        {"zi", 5, false, "ㄗㄭ5"},     {"xue", 2, false, "ㄒ月2"},  {"yuan", 2, false, "元2"},
        {"gui", 4, false, "ㄍ为4"},    {"liu", 2, false, "ㄌ又2"},  {"er", 4, false, "ㄦ4"},
        {"hua", 1, true, "ㄏ穵ㄦ1"},   {"m", 2, false, "ㄇ2"},      {"ju", 3, false, "ㄐㄩ3"},
        {"lv", 4, false, "ㄌㄩ4"},     {"nve", 4, false, "ㄋ月4"},  {"ri", 4, false, "ㄖ十4"},
        {"ci", 2, false, "ㄘㄭ2"},     {"qun", 1, false, "ㄑ云1"},  {"dun", 4, false, "ㄉ文4"},
        {"wo", 3, false, "我3"},       {"ma", 0, false, "ㄇㄚ"},    {"ma", 6, false, "ㄇㄚ"},
        {"yo", 1, false, std::nullopt}, {"ng", 2, false, std::nullopt}, {"", 1, false, std::nullopt},
        {"xyz", 1, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + std::to_string(c.tone));
        EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.encoded);
    }
}

MandarinSyllables syllables(std::initializer_list<std::pair<const char*, int>> list)
{
    MandarinSyllables out;
    for (const auto& [base, tone] : list) out.push_back({base, tone, false});
    return out;
}

std::vector<int> tones(const MandarinSyllables& s)
{
    std::vector<int> out;
    for (const auto& x : s) out.push_back(x.tone);
    return out;
}

TEST(MandarinErhua, FoldsErIntoThePreviousSyllable)
{
    auto nar = syllables({{"na", 3}, {"er", 2}});
    MandarinErhua::merge(nar);
    EXPECT_EQ(nar, (MandarinSyllables{{"na", 3, true}}));
    for (auto unchanged : {syllables({{"er", 4}}), syllables({{"er", 2}, {"er", 2}})}) {
        const auto before = unchanged;
        MandarinErhua::merge(unchanged);
        EXPECT_EQ(unchanged, before);
    }
    auto aerer = syllables({{"a", 1}, {"er", 2}, {"er", 2}});
    MandarinErhua::merge(aerer);
    EXPECT_EQ(aerer, (MandarinSyllables{{"a", 1, true}, {"er", 2, false}}));
}

TEST(MandarinToneSandhi, AppliesBuYiAndThirdToneRules)
{
    struct Case {
        MandarinSyllables in;
        std::vector<int> out;
    };
    const Case cases[] = {
        {syllables({{"bu", 4}, {"shi", 4}}), {2, 4}},  {syllables({{"bu", 4}, {"hao", 3}}), {4, 3}},
        {syllables({{"yi", 1}, {"ge", 4}}), {2, 4}},   {syllables({{"yi", 1}, {"tian", 1}}), {4, 1}},
        {syllables({{"yi", 1}, {"de", 5}}), {1, 5}},   {syllables({{"ni", 3}, {"yi", 1}}), {3, 1}},
        {syllables({{"ni", 3}, {"hao", 3}}), {2, 3}},
        {syllables({{"a", 3}, {"b", 3}, {"c", 3}, {"d", 1}, {"e", 3}, {"f", 3}}), {2, 2, 3, 1, 2, 3}},
        {syllables({{"hao", 3}}), {3}},
    };
    for (auto c : cases) {
        MandarinToneSandhi::apply(c.in);
        EXPECT_EQ(tones(c.in), c.out);
    }
}

TEST(MandarinToneSandhiPOS, KeepsQuestionPatternsNumeralsAndWordBoundaries)
{
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        MandarinSyllables in;
        Ranges words;
        std::vector<std::string> tags;
        std::vector<int> out;
    };
    const Case cases[] = {
        {syllables({{"shi", 4}, {"bu", 4}, {"shi", 4}}), {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, {4, 4, 4}},
        {syllables({{"bu", 4}, {"qu", 4}}), {{0, 1}, {1, 2}}, {"d", "v"}, {2, 4}},
        {syllables({{"yi", 1}, {"ge", 4}}), {{0, 1}, {1, 2}}, {"m", "q"}, {1, 4}},
        {syllables({{"yi", 1}, {"ge", 4}}), {{0, 2}}, {"m"}, {2, 4}},
        {syllables({{"yi", 1}, {"tian", 1}}), {{0, 2}}, {"n"}, {4, 1}},
        {syllables({{"ni", 3}, {"hao", 3}}), {{0, 1}, {1, 2}}, {"r", "a"}, {2, 3}},
        {syllables({{"a", 3}, {"b", 3}, {"c", 3}}), {{0, 2}, {2, 3}}, {"n", "n"}, {2, 2, 3}},
        // No ranges, or ranges past the list: nothing changes.
        {syllables({{"ni", 3}, {"hao", 3}}), {}, {}, {3, 3}},
        {syllables({{"ni", 3}, {"hao", 3}}), {{0, 5}}, {"x"}, {3, 3}},
    };
    for (auto c : cases) {
        MandarinToneSandhiPOS::apply(c.in, c.words, c.tags);
        EXPECT_EQ(tones(c.in), c.out);
    }
}

TEST(MandarinNumberNormalizer, WritesNumbersAsWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"没有数字", "没有数字"},
        {"2024年3月5日", "二零二四年三月五日"},      {"2024年3月5号", "二零二四年三月五日"},
        {"2024/03/05", "二零二四年三月五日"},        {"2024-03-05", "二零二四年三月五日"},
        {"2024年", "二零二四年"},                    {"2024年3月", "二零二四年三月"},
        {"12:30:45", "十二点三十分四十五秒"},         {"10:05", "十点五分"},
        {"10:00", "十点零分"},                        {"3:2", "三:二"},
        {"¥12.50", "十二点五元"},                     {"￥3", "三元"},
        {"$3", "三美元"},                             {"€2", "二欧元"},
        {"£1.5", "一点五英镑"},                       {"3.5%", "百分之三点五"},
        {"1/2", "二分之一"},                          {"3/5", "五分之三"},
        {"-5", "-五"},                                {"1,000", "一,零"},
        {"3.14", "三点一四"},                         {"3.0", "三"},
        {"3.05", "三点零五"},                         {"0.5", "零点五"},
        {"100010", "十万零一十"},                     {"05", "五"},
        {"99999999999999999999", "99999999999999999999"},  // beyond 64 bits: left as digits
        {"99999999999999999999.5", "九九九九九九九九九九九九九九九九九九九九点五"},
        {"１２", "１２"},                             // full-width digits match but do not parse
        {"2024-03-05日", "二千零二十四-三-五日"},  // no word boundary before a CJK character: no date
    };
    for (const auto& [text, words] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MandarinNumberNormalizer::normalize(text), words);
    }
}

TEST(MandarinNumberNormalizer, ReadsCardinalsInGroupsOfFour)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "零"},        {10, "十"},          {15, "十五"},        {105, "一百零五"},
        {1010, "一千零一十"}, {1001, "一千零一"}, {110, "一百一十"},   {100010, "十万零一十"},
        {100000001, "一亿零一"}, {10001000, "一千万一千"}, {20000, "二万"}, {1'000'000'000'000, "一兆"},
        {2000, "二千"},   {-15, "负十五"},      {9'999'999'999'999'999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {10'000'000'000'000'000, "一零零零零零零零零零零零零零零零零"},
        {std::numeric_limits<std::int64_t>::max(), "九二二三三七二零三六八五四七七五八零七"},
        // The smallest value has no negation: its digits are read one by one.
        {std::numeric_limits<std::int64_t>::min(), "负九二二三三七二零三六八五四七七五八零八"},
    };
    for (const auto& [value, words] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(MandarinNumberNormalizer::cardinal(value), words);
    }
    EXPECT_EQ(MandarinNumberNormalizer::decimal("12.50"), "十二点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal(".5"), "点五");
    EXPECT_EQ(MandarinNumberNormalizer::digitString("１2-3.x"), "一二负三点");
}

}  // namespace
}  // namespace vocalbrook
