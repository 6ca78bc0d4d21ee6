#include "FileDatabaseTest.h"

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;
using Refusal = TerminologyPersistenceError::Kind;

const WorkspaceID work {"work"};

TEST(TerminologyText, CanonicalVariantAndNormalizedForms)
{
    struct Case {
        const char* input;
        const char* canonical;  // nullptr: refused
        const char* variant;
        const char* normalized;
    };
    const Case cases[] = {
        {" \xEF\xBC\xA7it Hub  Actions", "Git Hub  Actions", "\xEF\xBC\xA7it Hub  Actions", "git hub actions"},
        {" \xEF\xBC\xA3" "af\xC3\xA9 ", "Caf\xC3\xA9", "\xEF\xBC\xA3" "af\xC3\xA9", "caf\xC3\xA9"},
        {"K8s\tCluster\n", "K8s\tCluster", "K8s\tCluster", "k8s cluster"},
        {"\xC4\xB0stanbul", "\xC4\xB0stanbul", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // full mapping, no locale
        {"Re-Use \xE2\x80\x94 it", "Re-Use \xE2\x80\x94 it", "Re-Use \xE2\x80\x94 it", "re-use \xE2\x80\x94 it"},
        {" \xE2\x80\x83\n", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto canonical = terminologytext::validTermText(c.input, true);
        const auto variant = terminologytext::validTermText(c.input, false);
        if (c.canonical) {
            ASSERT_TRUE(canonical);
            EXPECT_EQ(*canonical, c.canonical);
            ASSERT_TRUE(variant);
            EXPECT_EQ(*variant, c.variant);
        } else {
            EXPECT_EQ(canonical.error().kind, Refusal::emptyCanonicalText);
            EXPECT_EQ(variant.error().kind, Refusal::emptyVariantText);
        }
        EXPECT_EQ(terminologytext::normalizedVariantText(c.input), c.normalized);
    }
    EXPECT_EQ(terminologytext::canonicalIdentity(" API "), terminologytext::canonicalIdentity("API"));
    EXPECT_NE(terminologytext::canonicalIdentity("Api"), terminologytext::canonicalIdentity("API"));
}

TEST(TerminologyText, RequestVariantsAreCheckedAgainstEachOther)
{
    const auto now = at(100);
    const auto of = [&](std::vector<TerminologyVariant> variants) {
        return MeetingsDatabase::databaseVariants({"E", "Git", std::move(variants)}, work, now);
    };
    const auto rows = of({{"A", " Git Hub "}, {"B", "GitHub"}});
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<TerminologyVariantDatabaseRow> {{"A", "E", "Git Hub", "git hub", now, "work"},
                                                                  {"B", "E", "GitHub", "github", now, "work"}}));
    struct Case {
        const char* name;
        std::vector<TerminologyVariant> variants;
        Refusal refusal;
    };
    const Case refused[] = {
        {"one normalized text", {{"A", "Git Hub"}, {"B", "git  hub"}}, Refusal::duplicateVariant},
        {"one id", {{"A", "Git"}, {"A", "Hub"}}, Refusal::duplicateVariant},
        {"empty id", {{"", "Git"}}, Refusal::duplicateVariant},
        {"blank text", {{"A", "Git"}, {"B", " \n"}}, Refusal::emptyVariantText},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const auto result = of(c.variants);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.refusal);
    }
}

TEST(TerminologyText, PreferredEntryIsEnabledThenOlderThenSmallerID)
{
    const auto entry = [](std::string id, bool enabled, std::int64_t created) {
        return TerminologyEntryDatabaseRow {std::move(id), "K", enabled, at(created), at(created), "personal"};
    };
    EXPECT_FALSE(MeetingsDatabase::preferredEntry({}));
    struct Case {
        std::vector<TerminologyEntryDatabaseRow> candidates;
        const char* winner;
    };
    const Case cases[] = {
        {{entry("A", false, 1), entry("B", true, 9)}, "B"},
        {{entry("B", true, 9), entry("A", true, 5)}, "A"},
        {{entry("D", true, 5), entry("C", true, 5)}, "C"},
    };
    for (const Case& c : cases) {
        auto reversed = c.candidates;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(MeetingsDatabase::preferredEntry(c.candidates)->id, c.winner);
        EXPECT_EQ(MeetingsDatabase::preferredEntry(reversed)->id, c.winner) << "independent of the list's order";
    }
}

class Terminology : public FileDatabaseTest {
protected:
    TerminologyEntryRow create(std::string_view canonical, std::vector<std::string> variants, bool enabled = true,
                               std::int64_t now = 1000, const WorkspaceID& workspace = personal)
    {
        auto row = database->createOrMergeTerminologyEntry(canonical, variants, workspace, enabled, at(now));
        EXPECT_TRUE(row) << row.error();
        return row ? *row : TerminologyEntryRow {};
    }
    TerminologyPersistenceError refusalOf(const MeetingsDatabaseError& error)
    {
        EXPECT_EQ(error.kind, MeetingsDatabaseError::Kind::terminologyRefused) << error;
        return error.terminologyRefusal;
    }
    std::vector<std::string> texts(const TerminologyEntryRow& row)
    {
        std::vector<std::string> out;
        for (const auto& variant : row.entry.variants) {
            out.push_back(variant.text);
        }
        return out;
    }
    std::vector<std::string> canonicalTexts(const WorkspaceID& workspace = personal)
    {
        std::vector<std::string> out;
        const auto entries = database->terminologyEntries(workspace).value();  // a range over a temporary's value dangles
        for (const auto& row : entries) {
            out.push_back(row.entry.canonicalText);
        }
        return out;
    }
    Table dictionary()
    {
        return query("SELECT e.canonical_text, e.is_enabled, v.text FROM terminology_entry e "
                     "LEFT JOIN terminology_variant v ON v.entry_id = e.id ORDER BY e.rowid, v.rowid");
    }
    std::expected<MergedTerminologyEntry, MeetingsDatabaseError> remember(std::string canonical, std::string spelling,
                                                                          std::optional<std::string> replacing,
                                                                          const WorkspaceID& workspace = personal)
    {
        PreparedTerminologyEntry prepared {{{"NEW", canonical, {{"NV", spelling}}}, true, at(5000), at(5000)}, {}, workspace};
        prepared.variants = MeetingsDatabase::databaseVariants(prepared.row.entry, workspace, at(5000)).value();
        return database->queue().write([&](Connection& connection) {
            return MeetingsDatabase::createOrMergePreparedTerminologyEntry(prepared, true, replacing, std::string("M1"),
                                                                            connection);
        });
    }
};

TEST_P(Terminology, ListingOrderFlagsAndWorkspaces)
{
    EXPECT_TRUE(database->terminologyEntries(personal).value().empty());
    EXPECT_TRUE(database->enabledTerminologyEntries(personal).value().empty());
    create("apple", {"z", "a"});
    create("Banana", {});
    create("APPLE", {});
    create("\xC3\x89mile", {});
    create("\xC3\xA9mile", {}, false);
    create("apple", {"apel"}, true, 1000, work);
    const auto listed = canonicalTexts();
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.begin() + 2), (std::set<std::string> {"apple", "APPLE"}));
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 2, listed.end()),
              (std::vector<std::string> {"Banana", "\xC3\x89mile", "\xC3\xA9mile"}));
    EXPECT_EQ(texts(database->terminologyEntries(personal).value()[listed[0] == "apple" ? 0 : 1]),
              (std::vector<std::string> {"z", "a"}))
        << "variants in insertion order";
    const auto enabled = database->enabledTerminologyEntries(personal).value();
    EXPECT_EQ(enabled.size(), 4u) << "the paused entry is left out";
    EXPECT_EQ(canonicalTexts(work), (std::vector<std::string> {"apple"}));
}

TEST_P(Terminology, CreatingMergesIntoTheEntryOfTheSameIdentity)
{
    const auto first = create("Kubernetes", {"cube er netties"}, true, 1000);
    EXPECT_EQ(first.createdAt, at(1000));
    EXPECT_EQ(first.updatedAt, at(1000));

    const auto merged = create(" Kubernetes ", {"cube er netties", "Cuber Netties"}, false, 2000);
    EXPECT_EQ(merged.entry.id, first.entry.id);
    EXPECT_EQ(texts(merged), (std::vector<std::string> {"cube er netties", "Cuber Netties"}));
    EXPECT_TRUE(merged.isEnabled) << "an existing entry keeps its flag";
    EXPECT_EQ(merged.updatedAt, at(2000));
    EXPECT_EQ(merged.createdAt, at(1000));

    const auto unchanged = create("Kubernetes", {"CUBE ER  NETTIES"}, true, 3000);
    EXPECT_EQ(unchanged, merged) << "nothing new: not even updated_at moves";

    const auto otherCase = create("kubernetes", {"kube"}, true, 4000);
    EXPECT_NE(otherCase.entry.id, first.entry.id) << "case counts in the identity";

    const auto paused = create("Helm", {}, false, 1000);
    EXPECT_FALSE(create("Helm", {"helmet"}, true, 2000).isEnabled) << "a paused entry stays paused";
    EXPECT_EQ(paused.entry.id, database->terminologyEntries(personal).value().front().entry.id);
}

TEST_P(Terminology, AVariantOfAnotherEntryRefusesTheWholeMerge)
{
    create("Kubernetes", {"cooper netties"});
    const Table before = dictionary();
    const auto refused = database->createOrMergeTerminologyEntry("Docker", {"dokker", "Cooper  Netties"}, personal,
                                                                 true, at(2000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refusalOf(refused.error()),
              (TerminologyPersistenceError {Refusal::variantConflict, "cooper netties", "Kubernetes"}));
    EXPECT_EQ(dictionary(), before);
    EXPECT_TRUE(create("Docker", {"cooper netties"}, true, 2000, work).isEnabled) << "other workspaces are free";

    const auto blank = database->createOrMergeTerminologyEntry("  ", {"x"}, personal, true, at(1));
    EXPECT_EQ(refusalOf(blank.error()).kind, Refusal::emptyCanonicalText);
}

TEST_P(Terminology, MergeTargetAmongSeveralEntriesOfOneIdentity)
{
    // Two entries of one identity can only come from older data; the merge picks one.
    sql("INSERT INTO terminology_entry VALUES ('P', 'K8s', 0, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', 'personal');"
        "INSERT INTO terminology_entry VALUES ('B', 'K8s', 1, '2024-02-01 00:00:00.000', '2024-02-01 00:00:00.000', 'personal');"
        "INSERT INTO terminology_entry VALUES ('A', 'K8s', 1, '2024-02-01 00:00:00.000', '2024-02-01 00:00:00.000', 'personal');"
        "INSERT INTO terminology_variant (id, entry_id, text, normalized_text, created_at, workspace_id) "
        "VALUES ('PV', 'P', 'kates', 'kates', '2024-01-01 00:00:00.000', 'personal')");
    EXPECT_EQ(create("K8s", {"k eights"}).entry.id, "A") << "enabled, then older, then smaller id";
    EXPECT_EQ(create("K8s", {"Kates", "kay"}).entry.id, "P") << "only the entry owning a spelling is a candidate";
}

TEST_P(Terminology, RememberingTakesOverTheReplacedVariant)
{
    add(meeting("M1", "m1"));
    add(meeting("M2", "m2"));
    create("Kubernetes", {});
    const auto owner = create("Cooper", {"cooper netties"});
    const std::string variantID = owner.entry.variants.front().id;
    sql("INSERT INTO transcript_correction VALUES ('C1', 'M1', 0, '" + owner.entry.id + "', '" + variantID
        + "', 'terminology', 'a', 'b', 0, 1, 0, 1, '2024-01-01 00:00:00.000'),"
          "('C2', 'M2', 0, '" + owner.entry.id + "', '" + variantID
        + "', 'terminology', 'a', 'b', 0, 1, 0, 1, '2024-01-01 00:00:00.000')");

    const auto merged = remember("Kubernetes", "Cooper Netties", variantID);
    ASSERT_TRUE(merged) << merged.error();
    ASSERT_TRUE(merged->taken);
    EXPECT_EQ(merged->taken->variant.id, variantID);
    ASSERT_TRUE(merged->taken->entry) << "the owner lost its last variant";
    EXPECT_EQ(merged->taken->entry->id, owner.entry.id);
    EXPECT_EQ(merged->taken->links,
              (std::vector<TerminologyCorrectionLink> {{"C2", owner.entry.id, variantID}}))
        << "the corrected meeting's own corrections are not reported";
    EXPECT_EQ(merged->insertedVariantIDs, (std::vector<std::string> {"NV"}));
    EXPECT_EQ(canonicalTexts(), (std::vector<std::string> {"Kubernetes"}));
    EXPECT_EQ(query("SELECT terminology_entry_id, terminology_variant_id FROM transcript_correction ORDER BY id"),
              Table({{"NULL", "NULL"}, {"NULL", "NULL"}}));
}

TEST_P(Terminology, RememberingRefusesAReplacedVariantThatDoesNotFit)
{
    create("Cooper", {"cooper netties", "coop"});
    const auto other = create("Cooper", {"cooper netties"}, true, 1000, work);
    const Table before = dictionary();
    struct Case {
        const char* name;
        std::string spelling;
        std::string replacing;
    };
    const auto personalVariant = database->terminologyEntries(personal).value().front().entry.variants.front().id;
    const Case cases[] = {
        {"other spelling", "coop netties", personalVariant},
        {"unknown id", "cooper netties", "NOPE"},
        {"variant of another workspace", "cooper netties", other.entry.variants.front().id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = remember("Kubernetes", c.spelling, c.replacing);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refusalOf(refused.error()).kind, Refusal::invalidRememberedCorrection);
        EXPECT_EQ(dictionary(), before);
    }
    const auto kept = remember("Kubernetes", "cooper netties", personalVariant);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(kept->taken->entry) << "the owner keeps its other variant";
}

TEST_P(Terminology, EditingSynchronisesVariantsInPlace)
{
    auto row = create("Kubernetes", {"one", "two", "three"}, true, 1000);
    // Swap two texts, drop one, add one: ids and dates of kept variants stay.
    row.entry.variants = {{row.entry.variants[1].id, "ONE"}, {row.entry.variants[0].id, "two"}, {"N", "four"}};
    row.entry.canonicalText = " Kubernetes ";
    ASSERT_TRUE(database->updateTerminologyEntry(row, at(2000)).value());
    EXPECT_EQ(query("SELECT id, text, normalized_text, created_at FROM terminology_variant ORDER BY rowid"),
              Table({{row.entry.variants[1].id, "two", "two", "1970-01-01 00:16:40.000"},
                     {row.entry.variants[0].id, "ONE", "one", "1970-01-01 00:16:40.000"},
                     {"N", "four", "four", "1970-01-01 00:33:20.000"}}));
    EXPECT_EQ(query("SELECT canonical_text, updated_at FROM terminology_entry"),
              Table({{"Kubernetes", "1970-01-01 00:33:20.000"}}));

    row.entry.variants.clear();
    ASSERT_TRUE(database->updateTerminologyEntry(row, at(3000)).value());
    EXPECT_EQ(dictionary(), Table({{"Kubernetes", "1", "NULL"}})) << "the entry outlives its variants";
}

TEST_P(Terminology, EditingRefusalsLeaveTheEntryAsItWas)
{
    auto row = create("Kubernetes", {"kube"});
    create("Docker", {"dokker"});
    const Table before = dictionary();
    struct Case {
        const char* name;
        std::string canonical;
        std::vector<TerminologyVariant> variants;
        TerminologyPersistenceError refusal;
    };
    const Case cases[] = {
        {"identity of another entry", "Docker", {}, {Refusal::duplicateCanonicalText, "", "Docker"}},
        {"spelling of another entry", "Kube", {{"X", "Dokker"}}, {Refusal::variantConflict, "Dokker", "Docker"}},
        {"id of another entry", "Kube",
         {{database->terminologyEntries(personal).value()[0].entry.variants[0].id, "new"}},
         {Refusal::duplicateVariant, "", ""}},
        {"blank canonical", " ", {}, {Refusal::emptyCanonicalText, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminologyEntryRow edited = row;
        edited.entry.canonicalText = c.canonical;
        edited.entry.variants = c.variants;
        edited.isEnabled = false;
        const auto refused = database->updateTerminologyEntry(edited, at(9000));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refusalOf(refused.error()), c.refusal);
        EXPECT_EQ(dictionary(), before);
    }
    row.entry.canonicalText = "docker";
    EXPECT_TRUE(database->updateTerminologyEntry(row, at(9000)).value()) << "case counts";
    row.entry.id = "GONE";
    EXPECT_FALSE(database->updateTerminologyEntry(row, at(9000)).value());
}

TEST_P(Terminology, PauseDeleteAndChosenVariants)
{
    add(meeting("M1", "m1"));
    const auto row = create("Kubernetes", {"kube", "kates"});
    sql("INSERT INTO transcript_correction VALUES ('C1', 'M1', 0, '" + row.entry.id + "', '"
        + row.entry.variants[0].id + "', 'terminology', 'a', 'b', 0, 1, 0, 1, '2024-01-01 00:00:00.000')");
    EXPECT_TRUE(database->setTerminologyEntryEnabled(row.entry.id, false, at(2000)).value());
    EXPECT_TRUE(database->setTerminologyEntryEnabled(row.entry.id, false, at(3000)).value()) << "already paused";
    EXPECT_EQ(query("SELECT is_enabled, updated_at FROM terminology_entry"),
              Table({{"0", "1970-01-01 00:50:00.000"}}));
    EXPECT_FALSE(database->setTerminologyEntryEnabled("GONE", true, at(1)).value());

    const auto deleted = database->queue().write([&](Connection& connection) {
        return MeetingsDatabase::deleteTerminologyVariants({row.entry.variants[1].id, "GONE", row.entry.variants[1].id},
                                                           row.entry.id, connection);
    });
    EXPECT_EQ(deleted.value(), 1);
    EXPECT_EQ(query("SELECT updated_at FROM terminology_entry"), Table({{"1970-01-01 00:50:00.000"}}));

    EXPECT_TRUE(database->deleteTerminologyEntry(row.entry.id).value());
    EXPECT_FALSE(database->deleteTerminologyEntry(row.entry.id).value());
    EXPECT_EQ(query("SELECT id, terminology_entry_id, terminology_variant_id FROM transcript_correction"),
              Table({{"C1", "NULL", "NULL"}}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM terminology_variant"), Table({{"0"}}));
}

INSTANTIATE_TEST_SUITE_P(Storage, Terminology, ::testing::Values(Storage::plaintext, Storage::encrypted), storageName);

}  // namespace
