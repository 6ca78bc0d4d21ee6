#include "Protocol/Generation/TemplateDrafts.h"

#include <gtest/gtest.h>

namespace {

using Field = TemplateDraftField;

ProtocolTemplate user(std::string id, std::string name, std::string description = "", bool enabled = true,
                      bool autoDetect = true)
{
    ProtocolTemplate t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.templateDescription = std::move(description);
    t.promptFragment = "## S";
    t.isEnabled = enabled;
    t.autoDetect = autoDetect;
    return t;
}

std::vector<std::string> ids(const std::vector<ProtocolTemplate>& templates)
{
    std::vector<std::string> out;
    for (const auto& t : templates) {
        out.push_back(t.id);
    }
    return out;
}

TEST(TemplateDraft, ProblemsNameFirstAndTheDescriptionNeverCounts)
{
    const TemplateDraft blank {"   ", "", "\n\n"};
    EXPECT_EQ(TemplateDraftValidation::problems(blank),
              (std::vector<TemplateDraftProblem> {{Field::name, "Give the template a name."},
                                                  {Field::sections, "Describe the sections the summary should have."}}));
    EXPECT_FALSE(blank.canSave());
    EXPECT_TRUE((TemplateDraft {"Retro", "", "## Went well"}.canSave()));

    ProtocolTemplate stored = user("U1", "Old", "d");
    stored.isEnabled = false;
    const auto updated = TemplateDraft {"  New ", " desc\n", "\t## A "}.updatedTemplate(stored, jsonenc::Timestamp {});
    EXPECT_EQ(updated.name, "New");
    EXPECT_EQ(updated.templateDescription, "desc");
    EXPECT_EQ(updated.promptFragment, "## A");
    EXPECT_EQ(updated.id, "U1");
    EXPECT_FALSE(updated.isEnabled);
}

TEST(TemplateDraft, CommitTakesOverOnlyLeftFieldsThatChangedAndAreValid)
{
    const TemplateDraft stored {"Retro", "About the sprint", "## Went well"};
    const struct {
        const char* name;
        TemplateDraft edited;
        std::set<Field> leaving;
        std::optional<TemplateDraft> result;
    } cases[] = {
        {"description differs only by spaces", {"Retro", "  About the sprint ", "## Went well"}, {Field::description},
         std::nullopt},
        {"blank name is not taken", {"  ", "About the sprint", "## Went well"}, {Field::name}, std::nullopt},
        {"blank name, new description", {"", "New", "## Went well"}, {Field::name, Field::description},
         TemplateDraft {"Retro", "New", "## Went well"}},
        {"new name with a blank fragment not being left", {" Review ", "About the sprint", ""}, {Field::name},
         TemplateDraft {" Review ", "About the sprint", "## Went well"}},
        {"fields outside the set keep the stored value", {"Other", "Changed", "## X"}, {Field::sections},
         TemplateDraft {"Retro", "About the sprint", "## X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TemplateDraftValidation::commit(c.edited, stored, c.leaving), c.result);
    }
}

TEST(TemplateFormatting, GeneralFirstThenBuiltInsThenUsersByNameThenId)
{
    ProtocolTemplate general = user("general", "General");
    general.isBuiltIn = true;
    ProtocolTemplate standup = user("standup", "Standup");
    standup.isBuiltIn = true;
    ProtocolTemplate interview = user("interview", "Interview");
    interview.isBuiltIn = true;
    const auto ordered = TemplateFormatting::ordered(
        {user("U2", "beta"), standup, user("U9", "Alpha"), general, user("U1", "alpha"), interview, user("U3", "Äpfel")});
    EXPECT_EQ(ids(ordered), (std::vector<std::string> {"general", "interview", "standup", "U1", "U9", "U3", "U2"}));
}

TEST(TemplateFormatting, SummaryLineCountsEnabledTemplatesInAutoDetection)
{
    EXPECT_EQ(TemplateFormatting::summary({}), "No templates");
    EXPECT_EQ(TemplateFormatting::summary({user("a", "A", "", false, true)}), "1 template \u00b7 0 in auto-detection");
    EXPECT_EQ(TemplateFormatting::summary({user("a", "A"), user("b", "B"), user("c", "C", "", true, false)}),
              "3 templates \u00b7 2 in auto-detection");
}

TEST(TemplateFormatting, FilterSearchesNamesAndDescriptionsIgnoringCase)
{
    ProtocolTemplate secret = user("s", "Board", "Quarterly figures");
    secret.promptFragment = "## Hiddenword";
    const std::vector<ProtocolTemplate> all {user("a", "Weekly sync", "team"), user("b", "Retro", "about the SPRINT"),
                                             secret};
    EXPECT_EQ(ids(TemplateFormatting::filter(all, "   ")), (std::vector<std::string> {"a", "b", "s"}));
    EXPECT_EQ(ids(TemplateFormatting::filter(all, "WEEKLY")), std::vector<std::string> {"a"});
    EXPECT_EQ(ids(TemplateFormatting::filter(all, " sprint ")), std::vector<std::string> {"b"});
    EXPECT_TRUE(TemplateFormatting::filter(all, "hiddenword").empty()) << "prompt fragments are not searched";
    EXPECT_TRUE(TemplateFormatting::filter(all, "s").size() == 3);
}

}  // namespace
