#include "Meetings/Transcript/CorrectionSuggestions.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Suggestion = TranscriptCorrectionSuggestion;

TerminologyEntry term(std::string id, std::string canonical, std::vector<std::string> variants = {})
{
    TerminologyEntry entry {std::move(id), std::move(canonical), {}};
    for (std::size_t i = 0; i < variants.size(); ++i) {
        entry.variants.push_back({entry.id + "v" + std::to_string(i), std::move(variants[i])});
    }
    return entry;
}

std::vector<std::string> ids(const std::vector<Suggestion>& suggestions)
{
    std::vector<std::string> result;
    for (const Suggestion& s : suggestions) {
        result.push_back(s.entryID);
    }
    return result;
}

TEST(CorrectionSuggestionMatcher, RanksByHowTheTypedTextFits)
{
    struct Case {
        const char* name;
        std::vector<TerminologyEntry> entries;
        std::string query, selected;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"white space only offers nothing", {term("a", "Kube")}, "   ", "", {}},
        {"correct form before an equal spelling, ignoring case, compatibility forms and spaces",
         {term("spelling", "Other", {"kube  ctl"}), term("canon", "Kube ctl")}, "ＫＵＢＥ ctl ", "", {"canon", "spelling"}},
        {"exact spelling before a correct form that only begins with it",
         {term("prefix", "Kuberna"), term("exact", "Zed", {"kub"})}, "kub", "", {"exact", "prefix"}},
        {"selected spelling outranks a prefix of the correct form",
         {term("prefix", "Rollout"), term("selected", "Kubernetes", {"cooper nets", "roll"})}, "rol", "cooper nets",
         {"selected", "prefix"}},
        {"prefix of correct form, then prefix spelling, then contains, then containing spelling",
         {term("inSpelling", "Q", {"xxabc"}), term("inCanon", "Zabc"), term("prefixSpelling", "Y", {"abcd"}),
          term("prefixCanon", "Abcde")},
         "abc", "", {"prefixCanon", "prefixSpelling", "inCanon", "inSpelling"}},
        {"ties by length in characters, then correct form, then id",
         {term("b", "abé"), term("a", "abé"), term("long", "abzz"), term("c", "abd")}, "ab", "", {"c", "a", "b", "long"}},
        {"diacritics are significant", {term("a", "Café")}, "cafe", "", {}},
        {"no more than the limit", {term("1", "ab1"), term("2", "ab2"), term("3", "ab3"), term("4", "ab4"),
                                    term("5", "ab5"), term("6", "ab6")},
         "ab", "", {"1", "2", "3", "4", "5"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(TranscriptCorrectionSuggestionMatcher::suggestions(c.query, c.selected, c.entries, 5)), c.expected)
            << c.name;
    }
    EXPECT_TRUE(TranscriptCorrectionSuggestionMatcher::suggestions("ab", "", {term("a", "ab")}, 0).empty());
}

TEST(CorrectionSuggestionMatcher, NamesTheSelectedSpellingElseTheOneThatMatched)
{
    const std::vector entries {term("k", "Kubernetes", {"cube", "cooper nets", "kubernetis"})};
    struct Case {
        std::string query, selected;
        std::optional<std::string> matched;
    };
    const Case cases[] = {
        {"kubernetes", "", std::nullopt},
        {"kubernetes", "Cooper  Nets", "cooper nets"},
        {"cube", "", "cube"},
        {"kubernetis", "cooper nets", "cooper nets"},
        {"nets", "", "cooper nets"},
        {"kubernet", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = TranscriptCorrectionSuggestionMatcher::suggestions(c.query, c.selected, entries, 5);
        ASSERT_EQ(found.size(), 1u) << c.query;
        EXPECT_EQ(found[0].matchedVariant, c.matched) << c.query << " / " << c.selected;
        EXPECT_EQ(found[0].canonicalText, "Kubernetes");
    }
}

TEST(CorrectionSuggestionSource, ReadsTheEnabledTermsOfTheWorkspaceOnceForEveryCaller)
{
    TemporaryFolder folder;
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x31);
    auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
    ASSERT_TRUE(opened) << opened.error();
    const auto database = *opened;
    const WorkspaceID personal {"personal"};
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(database->createOrMergeTerminologyEntry("Kubernetes", {"cooper nets"}, personal, true, now));
    ASSERT_TRUE(database->createOrMergeTerminologyEntry("Paused", {}, personal, false, now));

    TranscriptCorrectionSuggestionSource source(database, personal);
    auto first = source.entries();
    auto second = source.entries();
    const auto a = QCoro::waitFor(std::move(first));
    const auto b = QCoro::waitFor(std::move(second));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].canonicalText, "Kubernetes");
    EXPECT_EQ(a, b);
    // The source keeps what it read: a later change of the Dictionary is not seen.
    ASSERT_TRUE(database->createOrMergeTerminologyEntry("Later", {}, personal, true, now));
    EXPECT_EQ(QCoro::waitFor(source.entries()), a);

    int loads = 0;
    TranscriptCorrectionSuggestionSource counted([&]() -> QCoro::Task<std::vector<TerminologyEntry>> {
        ++loads;
        co_return std::vector<TerminologyEntry> {};
    });
    QCoro::waitFor(counted.entries());
    QCoro::waitFor(counted.entries());
    EXPECT_EQ(loads, 1);
}

}  // namespace
