#include "Cleanup/DictionaryDraft.h"
#include "Cleanup/DictionaryFormatting.h"

#include <gtest/gtest.h>

namespace {

TerminologyEntryRow row(std::string id, std::string canonical, std::vector<TerminologyVariant> variants, bool enabled = true)
{
    return TerminologyEntryRow {TerminologyEntry {std::move(id), std::move(canonical), std::move(variants)}, enabled, {}, {}};
}

const std::vector<TerminologyEntryRow> workspace {
    row("T1", "Acme", {{"V1", "acme flow"}}),
    row("T2", "Kubernetes", {{"V2", "cooper netties"}, {"V3", "kube"}}),
};

TEST(DictionaryFormatting, EditorLinesBecomeDistinctSpellings)
{
    EXPECT_EQ(DictionaryFormatting::variants("Acme Flow\n  acme   flow \n\nACME FLOW\r\nAkme"),
              (std::vector<std::string> {"Acme Flow", "Akme"}));
    EXPECT_EQ(DictionaryFormatting::variants("a\xE2\x80\xA8" "b\rc\x0B" "d"), (std::vector<std::string> {"a", "b", "c", "d"}));
    EXPECT_TRUE(DictionaryFormatting::variants(" \n\t\r\n ").empty());
    EXPECT_EQ(DictionaryFormatting::editorText({{"1", "a "}, {"2", "b"}}), "a \nb");
}

TEST(DictionaryFormatting, SummaryAndFilter)
{
    struct Case {
        std::size_t enabled;
        std::size_t paused;
        const char* summary;
    };
    const Case cases[] = {
        {0, 0, "No terms yet"}, {1, 0, "1 term"}, {2, 0, "2 terms"}, {0, 1, "1 term \xC2\xB7 1 paused"},
        {9, 3, "12 terms \xC2\xB7 3 paused"},
    };
    for (const Case& c : cases) {
        std::vector<TerminologyEntryRow> rows(c.enabled, row("x", "x", {}));
        rows.insert(rows.end(), c.paused, row("y", "y", {}, false));
        EXPECT_EQ(DictionaryFormatting::summary(rows), c.summary);
    }
    const std::vector rows {row("A", "Acme", {{"1", "Acme Flow"}}), row("B", "Other", {})};
    EXPECT_EQ(DictionaryFormatting::filter(rows, "  flo "), std::vector {rows[0]});
    EXPECT_EQ(DictionaryFormatting::filter(rows, " "), rows);
}

TEST(DictionaryDraftValidation, ProblemsOfADraft)
{
    using Field = DictionaryDraftField;
    struct Case {
        const char* name;
        DictionaryEntryDraft draft;
        std::optional<std::string> editing;
        std::vector<std::pair<Field, std::string>> problems;
    };
    const std::vector<Case> cases = {
        {"empty", {"", "", true}, std::nullopt,
         {{Field::correctForm, "Enter a correct form."}, {Field::recognizedSpellings, "Add a recognized spelling."}}},
        {"spaces only", {"   ", "x", true}, std::nullopt, {{Field::correctForm, "Enter a correct form."}}},
        {"case counts for correct forms", {"acme", "new one", true}, std::nullopt, {}},
        {"full width is the same correct form", {"\xEF\xBC\xA1\xEF\xBD\x83\xEF\xBD\x8D\xEF\xBD\x85", "new one", true},
         std::nullopt, {{Field::correctForm, "Acme is already in the Dictionary."}}},
        {"a spelling of another term", {"Flow", "ACME  flow", true}, std::nullopt,
         {{Field::recognizedSpellings, "\xE2\x80\x9C" "ACME  flow\xE2\x80\x9D is already recognized as Acme."}}},
        {"a spelling equal to another correct form is fine", {"Flow", "kubernetes", true}, std::nullopt, {}},
        {"editing a term never conflicts with itself", {"Kubernetes", "kube\ncooper netties", true}, "T2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problems = DictionaryDraftValidation::problems(c.draft, c.editing, workspace);
        ASSERT_EQ(problems.size(), c.problems.size());
        for (std::size_t i = 0; i < problems.size(); ++i) {
            EXPECT_EQ(problems[i].field, c.problems[i].first);
            EXPECT_EQ(problems[i].message, c.problems[i].second);
            EXPECT_EQ(problems[i].detail.has_value(), c.problems[i].second.find("already") != std::string::npos);
        }
    }
}

TEST(DictionaryDraftValidation, CommitTakesOnlyValidLeftFields)
{
    using Field = DictionaryDraftField;
    const DictionaryEntryDraft stored {"Kubernetes", "cooper netties\nkube", true};
    struct Case {
        const char* name;
        DictionaryEntryDraft edited;
        std::set<Field> leaving;
        std::optional<DictionaryEntryDraft> result;
    };
    const std::vector<Case> cases = {
        {"only the left field", {"K8s", "k8s", false}, {Field::correctForm}, DictionaryEntryDraft {"K8s", stored.variantsText, true}},
        {"a conflicting form, nothing else", {"Acme", stored.variantsText, true}, {Field::correctForm}, std::nullopt},
        {"surrounding spaces are no change", {" Kubernetes ", stored.variantsText, true}, {Field::correctForm}, std::nullopt},
        {"one field's problem does not block the other", {"Acme", "kube", true},
         {Field::correctForm, Field::recognizedSpellings}, DictionaryEntryDraft {"Kubernetes", "kube", true}},
        {"a conflicting spelling", {"Kubernetes", "acme flow", true}, {Field::recognizedSpellings}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DictionaryDraftValidation::commit(c.edited, stored, c.leaving, "T2", workspace), c.result);
    }
}

TEST(DictionaryEntryDraft, UpdatedEntryKeepsIdsOfKeptSpellings)
{
    const TerminologyEntryRow stored = row("T1", "Acme", {{"V1", "acme flow"}, {"V9", "gone"}});
    const jsonenc::Timestamp now {std::chrono::milliseconds(5000)};
    const auto updated = DictionaryEntryDraft {" Acme Inc ", "Acme  Flow\nnew", false}.updatedEntry(stored, now);
    EXPECT_EQ(updated.entry.id, "T1");
    EXPECT_EQ(updated.entry.canonicalText, "Acme Inc");
    ASSERT_EQ(updated.entry.variants.size(), 2U);
    EXPECT_EQ(updated.entry.variants[0], (TerminologyVariant {"V1", "Acme  Flow"}));
    EXPECT_EQ(updated.entry.variants[1].text, "new");
    EXPECT_EQ(updated.entry.variants[1].id.size(), 36U);
    EXPECT_EQ(updated.entry.variants[1].id, QString::fromStdString(updated.entry.variants[1].id).toUpper().toStdString());
    EXPECT_FALSE(updated.isEnabled);
    EXPECT_EQ(updated.updatedAt, now);
    EXPECT_FALSE((DictionaryEntryDraft {"x", " \n ", true}.canSave()));
    EXPECT_TRUE((DictionaryEntryDraft {"x", " \n y", true}.canSave()));
}

}  // namespace
