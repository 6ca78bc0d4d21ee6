#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.h"
#include "Vocalbrook/Shared/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

using namespace vocalbrook;
using VR = VocabularyRescorer;

TEST(RescorerText, SimilarityNormalisation)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {{"Hello, World!", "hello world"},
                 {"U.S.A.", "usa"},
                 {"e-mail and rock'n'roll", "e-mail and rock'n'roll"},
                 {"don\u2019t", "dont"},
                 {"a\t\tb", "a b"},
                 {"a\r\nb", "a b"},
                 {"a + b", "a b"},
                 {"Cr\u00e8me Br\u00fbl\u00e9e", "cr\u00e8me br\u00fbl\u00e9e"},
                 {"", ""},
                 {"?!.", ""},
                 {"   ", ""}};
    for (const auto& c : cases) EXPECT_EQ(VR::normalizeForSimilarity(c.in), c.out) << c.in;
}

TEST(RescorerText, SimilarityAndCapitalisation)
{
    EXPECT_EQ(VR::stringSimilarity("", ""), 1.0f);
    EXPECT_EQ(VR::stringSimilarity("", "a"), 0.0f);
    EXPECT_EQ(VR::stringSimilarity("Kubernetes", "kubernetes"), 1.0f);
    EXPECT_FLOAT_EQ(VR::stringSimilarity("kubernetes", "cubernetes"), 0.9f);
    EXPECT_FLOAT_EQ(VR::stringSimilarity("caf\u00e9", "cafe\u0301"), 1.0f);  // canonically equal

    EXPECT_EQ(VR::preserveCapitalization("Acme", "acme"), "Acme");
    EXPECT_EQ(VR::preserveCapitalization("acme", "Acme"), "Acme");
    EXPECT_EQ(VR::preserveCapitalization("9acme", "acme"), "acme");
    EXPECT_EQ(VR::preserveCapitalization("", "acme"), "acme");
    EXPECT_EQ(VR::preserveCapitalization("Strasse", "\u00dfx"), "SSx");  // the uppercase form may be longer
}

TEST(RescorerText, NormalisedFormsDropEmptyAndRepeatedForms)
{
    const auto forms = VR::normalizedForms("?!", {"K8s", "k8s", "Kube Control", "kube"});
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms[0], (VR::NormalizedForm{"k8s", 1, "K8s"}));
    EXPECT_EQ(forms[1], (VR::NormalizedForm{"kube control", 2, "Kube Control"}));
    EXPECT_EQ(forms[2], (VR::NormalizedForm{"kube", 1, "kube"}));
    const auto canonicalWins = VR::normalizedForms("Kube", {"kube"});
    ASSERT_EQ(canonicalWins.size(), 1u);
    EXPECT_EQ(canonicalWins[0].matchedAlias, std::nullopt);
}

TEST(RescorerText, WordsAlignToUtf8Ranges)
{
    using Ranges = std::vector<std::optional<IndexRange>>;
    const struct {
        std::string text;
        std::vector<std::string> words;
        Ranges expected;
    } cases[] = {
        {"hello world.", {"hello", "world."}, {IndexRange{0, 5}, IndexRange{6, 11}}},
        {"Hello world", {"hello", "world"}, {std::nullopt, std::nullopt}},
        {"hello big world", {"hello", "world"}, {std::nullopt, std::nullopt}},  // a word left uncovered
        {"- -", {"-"}, {std::nullopt}},  // two placements
        {"pre- test", {"pre-", "test"}, {IndexRange{0, 4}, IndexRange{5, 9}}},
        {"\u201cword\u201d", {"\u201cword\u201d"}, {IndexRange{3, 7}}},
        {"word?", {"word?"}, {std::nullopt}},
        {"caf\u00e9 bar", {"caf\u00e9", "bar"}, {IndexRange{0, 5}, IndexRange{6, 9}}},
        {"kube, rocks", {"kube,", "rocks"}, {IndexRange{0, 4}, IndexRange{6, 11}}},
        {"a b", {"a", ""}, {std::nullopt, std::nullopt}},
        {"+ 5", {"+", "5"}, {IndexRange{0, 1}, IndexRange{2, 3}}},
    };
    for (const auto& c : cases) EXPECT_EQ(VR::alignBaseWordsToUTF8Ranges(c.text, c.words), c.expected) << c.text;
    EXPECT_TRUE(VR::alignBaseWordsToUTF8Ranges("text", {}).empty());

    EXPECT_EQ(VR::substring("caf\u00e9 bar", {6, 9}), std::optional<std::string_view>("bar"));
    EXPECT_EQ(VR::substring("caf\u00e9 bar", {0, 4}), std::nullopt);  // inside the é
    EXPECT_EQ(VR::substring("abc", {2, 1}), std::nullopt);
    EXPECT_EQ(VR::substring("abc", {0, 4}), std::nullopt);
}

TEST(RescorerText, WordTimingsFromTokens)
{
    const auto token = [](std::string text, double start, double end) { return TokenTiming{std::move(text), 0, start, end, 1.0f}; };
    const auto words = VR::buildWordTimings({token("\u2581Kub", 0.0, 0.1), token("er", 0.1, 0.2), token("net", 0.2, 0.3),
                                             token("es", 0.3, 0.4), token("\u2581rocks", 0.5, 0.6)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (VR::WordTiming{"Kubernetes", 0.0, 0.4, IndexRange{0, 4}}));
    EXPECT_EQ(words[1], (VR::WordTiming{"rocks", 0.5, 0.6, IndexRange{4, 5}}));

    const auto gap = VR::buildWordTimings({token("\u2581Hel", 0.0, 0.1), token("<blank>", 0.1, 0.2), token("lo", 0.2, 0.3)});
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_EQ(gap[0], (VR::WordTiming{"Hello", 0.0, 0.3, std::nullopt}));

    const auto bare = VR::buildWordTimings({token("ello", 0.0, 0.1), token("\u2581", 0.1, 0.2), token("world", 0.3, 0.4)});
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[0].word, "ello");
    EXPECT_EQ(bare[1], (VR::WordTiming{"world", 0.3, 0.4, IndexRange{2, 3}}));
    EXPECT_TRUE(VR::buildWordTimings({}).empty());

    EXPECT_TRUE(isWordBoundary("\u2581a"));
    EXPECT_TRUE(isWordBoundary(" a"));
    EXPECT_FALSE(isWordBoundary("a"));
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581a"), "a");
    EXPECT_EQ(stripWordBoundaryPrefix("a"), "a");
}

TEST(BKTree, SearchEqualsALinearScan)
{
    std::mt19937 random(11);
    const std::string letters = "abcde";
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 120; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 6);
        for (int j = 0; j < length; ++j) text.push_back(letters[random() % letters.size()]);
        if (i % 7 == 0) text[0] = static_cast<char>(std::toupper(text[0]));  // case duplicates
        terms.emplace_back(text);
    }
    terms.emplace_back("caf\u00e9");
    const BKTree tree(terms);
    EXPECT_EQ(tree.count(), static_cast<int>(terms.size()));

    const auto key = [](const BKTree::SearchResult& r) { return std::pair(r.term.text, r.distance); };
    for (const std::string query : {"abc", "ABC", "e", "dddddd", "abcde.", "cafe", ""}) {
        for (int k = -1; k <= 3; ++k) {
            std::vector<std::pair<std::string, int>> expected;
            for (const auto& term : terms) {
                const auto d = static_cast<int>(
                    StringUtils::levenshteinDistance(VocabularyText::lowercased(query), term.textLowercased));
                if (d <= k) expected.emplace_back(term.text, d);
            }
            std::vector<std::pair<std::string, int>> found;
            for (const auto& result : tree.search(query, k)) found.push_back(key(result));
            std::sort(expected.begin(), expected.end());
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, expected) << query << " within " << k;
        }
    }
    const BKTree empty({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.search("abc", 3).empty());
}
