#include "Meetings/Detail/FindBarRules.h"

#include "Meetings/Detail/MeetingDocumentFindModel.h"

#include <gtest/gtest.h>

namespace {

MeetingDetailContent::Turn barTurn(std::int64_t id, std::string text)
{
    MeetingDetailContent::Turn t;
    t.id = id;
    t.speaker = "Ann";
    t.text = std::move(text);
    return t;
}

TEST(FindBarPresentation, ResultTextFollowsQueryAndPosition)
{
    EXPECT_EQ(FindBarPresentation::resultTextFor("", std::pair<std::size_t, std::size_t> {1, 2}),
              "Find in this document");
    EXPECT_EQ(FindBarPresentation::resultTextFor("x", std::nullopt), "No results");
    EXPECT_EQ(FindBarPresentation::resultTextFor("x", std::pair<std::size_t, std::size_t> {3, 12}), "3 of 12");
}

TEST(FindBarPresentation, EnablingFollowsTheModel)
{
    MeetingDocumentFindModel model;
    model.replaceDocument(std::string("ship it"), {barTurn(1, "ship ship")}, {});
    auto shown = FindBarPresentation::from(model);
    EXPECT_EQ(shown, (FindBarPresentation {"Find in this document", true, false, false, false, false}));
    EXPECT_EQ(FindMenuState::from(&model), (FindMenuState {true, false, false, false}));

    model.setQuery("zebra");
    EXPECT_EQ(FindBarPresentation::from(model).resultText, "No results");
    EXPECT_FALSE(FindBarPresentation::from(model).navigationEnabled);

    model.setCorrectionAvailable(true);
    model.setScope(MeetingDocumentFindScope::transcript);
    model.setQuery("ship");
    model.requestCorrecting();
    shown = FindBarPresentation::from(model);
    EXPECT_EQ(shown, (FindBarPresentation {"1 of 2", false, true, true, true, false}));
    model.setCorrectForm("boat");
    EXPECT_TRUE(FindBarPresentation::from(model).correctionEnabled);
    EXPECT_EQ(FindMenuState::from(&model), (FindMenuState {true, true, true, true}));
    EXPECT_EQ(FindMenuState::from(nullptr), FindMenuState {});
}

TEST(FindEscapeRule, TakesEscapeOnlyWhenNothingElseOwnsIt)
{
    const FindEscapeContext base {true, true, false, true, false, false};
    EXPECT_TRUE(FindEscapeRule::takes(base));
    struct Case {
        const char* name;
        void (*change)(FindEscapeContext&);
    };
    const Case refusals[] = {
        {"bar hidden", [](FindEscapeContext& c) { c.barPresented = false; }},
        {"another key", [](FindEscapeContext& c) { c.isEscape = false; }},
        {"modifier held", [](FindEscapeContext& c) { c.modifierHeld = true; }},
        {"window not active", [](FindEscapeContext& c) { c.windowActive = false; }},
        {"a dialog is open", [](FindEscapeContext& c) { c.popupOrDialogOpen = true; }},
        {"editable text has focus", [](FindEscapeContext& c) { c.editableTextFocused = true; }},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        FindEscapeContext context = base;
        c.change(context);
        EXPECT_FALSE(FindEscapeRule::takes(context));
    }
}

}  // namespace
