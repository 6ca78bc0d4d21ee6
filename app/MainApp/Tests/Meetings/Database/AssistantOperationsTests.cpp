#include "FileDatabaseTest.h"

#include "Support/Text/GraphemeText.h"

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;
using TemplateRefusal = AssistantTemplateError::Kind;
using DictionaryRefusal = AssistantDictionaryError::Kind;

template <class Value, class Refusal>
std::optional<MeetingsDatabaseError> storeErrorOf(const std::expected<Value, std::variant<Refusal, MeetingsDatabaseError>>& result)
{
    if (result || !std::holds_alternative<MeetingsDatabaseError>(result.error())) {
        return std::nullopt;
    }
    return std::get<MeetingsDatabaseError>(result.error());
}

TEST(GraphemeText, CountsAndCutsUserPerceivedCharacters)
{
    const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up with a skin tone
    const std::string accented = "e\xCC\x81\xCC\xA3";  // e with two combining accents
    EXPECT_EQ(graphemetext::count(repeated(thumb, 500)), 500u);
    EXPECT_EQ(graphemetext::count(repeated(accented, 501)), 501u);
    EXPECT_EQ(graphemetext::count("\r\n"), 1u);
    EXPECT_EQ(graphemetext::prefix(thumb + accented + "x", 2), thumb + accented);
    EXPECT_EQ(graphemetext::prefix("abc", 5), "abc");
    EXPECT_EQ(graphemetext::prefix("abc", 0), "");
}

class AssistantOperations : public FileDatabaseTest {
protected:
    AssistantTemplateWrite userWrite(std::string name = "Retro", bool enabled = true)
    {
        return {name, "After a sprint", "## Went well\n## To change", enabled, true};
    }
};

TEST_P(AssistantOperations, TemplatePagesAndTheirRefusals)
{
    const auto first = database->assistantTemplatePage(personal, 1, 2).value();
    EXPECT_EQ(first.total, 5);
    EXPECT_EQ(first.workspace, (AssistantWorkspaceName {personal, "Personal"}));
    EXPECT_EQ(database->assistantTemplatePage(personal, 3, 2).value().templates.size(), 1u);
    EXPECT_EQ(refusalOf(database->assistantTemplatePage(personal, 4, 2)),
              (AssistantTemplateError {TemplateRefusal::pageOutOfRange, {}, 4, 3}));
    EXPECT_TRUE(database->assistantTemplatePage(personal, 1, 100));
    for (const auto& [page, size] : {std::pair {1, 101}, std::pair {1, 0}, std::pair {0, 20}}) {
        EXPECT_EQ(refusalOf(database->assistantTemplatePage(WorkspaceID {"nowhere"}, page, size))->kind,
                  TemplateRefusal::invalidPagination);
    }
    EXPECT_EQ(refusalOf(database->assistantTemplatePage(WorkspaceID {"nowhere"}, 1, 20))->kind,
              TemplateRefusal::unknownWorkspace);
}

TEST_P(AssistantOperations, TemplateWritesQuoteTheRevisionTheyRead)
{
    const auto created = database->assistantUpsertProtocolTemplate(personal, {}, {}, userWrite(), at(1000)).value();
    EXPECT_TRUE(created.created && created.changed && !created.previous);
    EXPECT_EQ(created.templateRecord.revision, "1970-01-01 00:16:40.000");
    const std::string id = created.templateRecord.id;
    EXPECT_EQ(database->assistantTemplate(id, personal).value(), created.templateRecord);
    EXPECT_EQ(refusalOf(database->assistantTemplate(id, WorkspaceID {"work"}))->kind, TemplateRefusal::unknownTemplate);

    const auto unchanged =
        database->assistantUpsertProtocolTemplate(personal, id, created.templateRecord.revision, userWrite(), at(2000));
    EXPECT_FALSE(unchanged.value().changed);
    EXPECT_EQ(unchanged->templateRecord.revision, created.templateRecord.revision);
    EXPECT_EQ(unchanged->previous, created.templateRecord);

    // A write in the same millisecond as the stored time still moves the revision.
    const auto renamed =
        database->assistantUpsertProtocolTemplate(personal, id, created.templateRecord.revision, userWrite("Retro 2"), at(1000));
    EXPECT_TRUE(renamed.value().changed);
    EXPECT_EQ(renamed->templateRecord.revision, "1970-01-01 00:16:40.001");
    ASSERT_TRUE(database->setProtocolTemplateEnabled(true, id, at(1000)).value());
    const std::string afterSwitch = database->assistantTemplate(id, personal).value().revision;
    EXPECT_EQ(afterSwitch, "1970-01-01 00:16:40.002") << "switching to the same value moves it too";

    struct Case {
        const char* name;
        std::optional<std::string> templateID;
        std::optional<std::string> revision;
        TemplateRefusal refusal;
    };
    const Case cases[] = {
        {"revision without id", std::nullopt, afterSwitch, TemplateRefusal::revisionWithoutTemplate},
        {"id without revision", id, std::nullopt, TemplateRefusal::revisionRequired},
        {"old revision", id, created.templateRecord.revision, TemplateRefusal::revisionConflict},
        {"unknown id", "NOPE", afterSwitch, TemplateRefusal::unknownTemplate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(database->assistantUpsertProtocolTemplate(personal, c.templateID, c.revision,
                                                                      userWrite("Other"), at(3000)))->kind,
                  c.refusal);
    }
    EXPECT_EQ(database->assistantTemplate(id, personal).value().name, "Retro 2") << "refused writes change nothing";
}

TEST_P(AssistantOperations, TemplateContentRulesAndLimits)
{
    const auto general = database->assistantTemplate("general", personal).value();
    const auto standup = database->assistantTemplate("standup", personal).value();
    struct Case {
        const char* name;
        std::optional<std::string> templateID;
        std::optional<std::string> revision;
        AssistantTemplateWrite write;
        std::optional<AssistantTemplateError> refusal;
        std::optional<ProtocolTemplatePersistenceError::Kind> storeRefusal;
    };
    const std::string name100 = repeated("n", 100);
    const Case cases[] = {
        {"built-in flags only", "standup", standup.revision, {{}, {}, {}, false, true}, {}, {}},
        {"built-in with its own name", "general", general.revision, {general.name, {}, {}, true, true},
         AssistantTemplateError {TemplateRefusal::builtInContentIsReadOnly, "name"}, {}},
        {"built-in without a flag", "general", general.revision, {{}, {}, {}, true, {}},
         AssistantTemplateError {TemplateRefusal::missingField, "auto_detect"}, {}},
        {"general off", "general", general.revision, {{}, {}, {}, true, false}, {},
         ProtocolTemplatePersistenceError::Kind::generalMustStayAvailable},
        {"create without fragment", {}, {}, {"X", "", {}, true, true},
         AssistantTemplateError {TemplateRefusal::missingField, "prompt_fragment"}, {}},
        {"lengths come first", {}, {}, {name100 + "n", "", {}, true, true},
         AssistantTemplateError {TemplateRefusal::nameTooLong}, {}},
        {"limit before trimming", {}, {}, {" " + name100 + " ", "", "f", true, true},
         AssistantTemplateError {TemplateRefusal::nameTooLong}, {}},
        {"name of 100", {}, {}, {name100, "", "f", true, true}, {}, {}},
        {"blank name", {}, {}, {"   ", "", "f", true, true}, {}, ProtocolTemplatePersistenceError::Kind::emptyName},
        {"fragment over 4000", {}, {}, {"F", "", repeated("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 4001), true, true},
         AssistantTemplateError {TemplateRefusal::fragmentTooLong}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = database->assistantUpsertProtocolTemplate(personal, c.templateID, c.revision, c.write, at(5000));
        EXPECT_EQ(refusalOf(result), c.refusal);
        const auto store = storeErrorOf(result);
        EXPECT_EQ(store ? std::optional(store->templateRefusal) : std::nullopt, c.storeRefusal);
        EXPECT_EQ(result.has_value(), !c.refusal && !c.storeRefusal);
    }
}

TEST_P(AssistantOperations, DictionaryPagesFollowTheListingOrder)
{
    struct Case {
        int total;
        int size;
        int pages;
    };
    const Case cases[] = {{0, 20, 1}, {45, 20, 3}, {101, 50, 3}, {5, 2, 3}};
    int created = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        for (; created < c.total; ++created) {
            ASSERT_TRUE(database->createOrMergeTerminologyEntry("Term " + std::to_string(1000 + created), {}, WorkspaceID {"work"},
                                                                true, at(1)));
        }
        sql("DELETE FROM terminology_entry WHERE rowid NOT IN (SELECT rowid FROM terminology_entry ORDER BY rowid LIMIT "
            + std::to_string(c.total) + ")");
        created = c.total;
        const auto last = database->assistantDictionaryPage(WorkspaceID {"work"}, c.pages, c.size);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->total, c.total);
        EXPECT_EQ(int(last->terms.size()), c.total == 0 ? 0 : c.total - (c.pages - 1) * c.size);
        EXPECT_EQ(refusalOf(database->assistantDictionaryPage(WorkspaceID {"work"}, c.pages + 1, c.size)),
                  (AssistantDictionaryError {DictionaryRefusal::pageOutOfRange, c.pages + 1, c.pages}));
    }
    EXPECT_EQ(refusalOf(database->assistantDictionaryPage(WorkspaceID {"nowhere"}, 0, 20))->kind,
              DictionaryRefusal::invalidPagination);
    EXPECT_EQ(refusalOf(database->assistantDictionaryPage(WorkspaceID {"nowhere"}, 1, 20))->kind,
              DictionaryRefusal::unknownWorkspace);
}

TEST_P(AssistantOperations, DictionaryWritesReportWhatChanged)
{
    const auto created =
        database->assistantUpsertDictionaryTerm(personal, {}, "Kubernetes", {"kube", "cooper netties"}, true, at(1000)).value();
    EXPECT_TRUE(created.created && created.changed && !created.previous);
    const auto again =
        database->assistantUpsertDictionaryTerm(personal, {}, " Kubernetes ", {"cooper netties", "kube"}, true, at(2000)).value();
    EXPECT_FALSE(again.changed) << "order of variants does not matter";
    EXPECT_EQ(again.previous, again.term);
    EXPECT_EQ(again.term.updatedAt, at(1000));

    const auto paused = database->assistantUpsertDictionaryTerm(personal, created.term.id, "Kubernetes", {"Kube"}, false,
                                                                at(3000)).value();
    EXPECT_TRUE(paused.changed);
    EXPECT_EQ(paused.previous, created.term);
    EXPECT_EQ(paused.term.variants, (std::vector<std::string> {"Kube"}));
    EXPECT_FALSE(paused.term.isEnabled);

    const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string accented = "e\xCC\x81\xCC\xA3";
    struct Case {
        const char* name;
        std::string canonical;
        std::vector<std::string> variants;
        std::optional<AssistantDictionaryError> refusal;
        std::optional<TerminologyPersistenceError::Kind> storeRefusal;
    };
    const Case cases[] = {
        {"500 emoji", repeated(thumb, 500), {"x1"}, {}, {}},
        {"501 emoji", repeated(thumb, 501), {"x2"}, AssistantDictionaryError {DictionaryRefusal::canonicalTextTooLong}, {}},
        {"variant of 500 accented", "A", {repeated(accented, 500)}, {}, {}},
        {"variant of 501 accented", "B", {repeated(accented, 501)}, AssistantDictionaryError {DictionaryRefusal::variantTextTooLong}, {}},
        {"51 variants", "C", std::vector<std::string>(51, "v"), AssistantDictionaryError {DictionaryRefusal::tooManyVariants}, {}},
        {"no variants", "D", {}, {}, TerminologyPersistenceError::Kind::emptyVariantText},
        {"one spelling twice", "E", {"Git Hub", "git  hub"}, {}, TerminologyPersistenceError::Kind::duplicateVariant},
        {"spelling of another term", "F", {"kube"}, {}, TerminologyPersistenceError::Kind::variantConflict},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = database->assistantUpsertDictionaryTerm(personal, {}, c.canonical, c.variants, true, at(4000));
        EXPECT_EQ(refusalOf(result), c.refusal);
        const auto store = storeErrorOf(result);
        EXPECT_EQ(store ? std::optional(store->terminologyRefusal.kind) : std::nullopt, c.storeRefusal);
    }
    EXPECT_EQ(refusalOf(database->assistantUpsertDictionaryTerm(WorkspaceID {"work"}, created.term.id, "K", {"k"}, true,
                                                                at(5000)))->kind,
              DictionaryRefusal::unknownTerm)
        << "a term of another workspace is unknown";
}

INSTANTIATE_TEST_SUITE_P(Storage, AssistantOperations, ::testing::Values(Storage::plaintext, Storage::encrypted),
                         storageName);

}  // namespace
