// The parts of the shared components that are plain computation.
#include "UI/ChipFlowLayout.h"
#include "UI/ObjectCommand.h"
#include "UI/ObjectCommandsModel.h"
#include "UI/ToastPresentation.h"
#include "UI/UpdateGlyph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double open = std::numeric_limits<double>::infinity();

TEST(ChipLayout, WrapsLikeWordsInAParagraph)
{
    struct Case {
        const char* name;
        std::vector<QSizeF> sizes;
        double width, spacing;
        std::vector<QPointF> positions;
        QSizeF total;
    };
    const std::vector<QSizeF> three{{40, 20}, {50, 20}, {30, 24}};
    const Case cases[] = {
        {"example", three, 100, 6, {{0, 0}, {46, 0}, {0, 26}}, {96, 50}},
        {"open width: one line", three, open, 6, {{0, 0}, {46, 0}, {102, 0}}, {132, 24}},
        {"zero width: a line each", three, 0, 6, {{0, 0}, {0, 26}, {0, 52}}, {0, 76}},
        {"oversize chip alone on its line", {{30, 10}, {150, 12}, {30, 10}}, 100, 4,
         {{0, 0}, {0, 14}, {0, 30}}, {100, 40}},
        {"right edge exactly on the width stays", {{40, 10}, {56, 10}}, 100, 4, {{0, 0}, {44, 0}}, {100, 10}},
        {"one point over wraps", {{40, 10}, {57, 10}}, 100, 4, {{0, 0}, {0, 14}}, {57, 24}},
        {"spacing 0: chips and lines touch", {{50, 10}, {50, 10}, {50, 10}}, 100, 0,
         {{0, 0}, {50, 0}, {0, 10}}, {100, 20}},
        {"no chips", {}, 100, 6, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChipLayoutResult result = computeLayout(c.sizes, c.width, c.spacing);
        EXPECT_EQ(result.positions, c.positions);
        EXPECT_EQ(result.totalSize, c.total);
    }
}

TEST(UpdateGlyph, OutlineIsTheGridScaledAndCentred)
{
    const QRectF bounds = updateGlyphOutline(QRectF(0, 0, 48, 24)).boundingRect();
    // Round caps reach one unit past the strokes' ends: the shaft's top at row 3, the tray's
    // bottom at row 22; the glyph is centred across the wider rectangle.
    EXPECT_NEAR(bounds.x(), 15, 0.05);
    EXPECT_NEAR(bounds.y(), 3, 0.05);
    EXPECT_NEAR(bounds.width(), 18, 0.05);
    EXPECT_NEAR(bounds.height(), 19, 0.05);
    const QPainterPath glyph = updateGlyphOutline(QRectF(0, 0, 48, 24));
    EXPECT_TRUE(glyph.contains(QPointF(24, 16))) << "the arrow's tip";
    EXPECT_TRUE(glyph.contains(QPointF(16, 17.2))) << "the tray's open end";
    EXPECT_FALSE(glyph.contains(QPointF(24, 19))) << "the inside of the tray is open";
}

TEST(UpdateGlyph, StrokesAreTwoGridUnitsAtEverySize)
{
    struct Case {
        double size, stroke;
    };
    for (const Case c : {Case{12, 1}, Case{24, 2}, Case{48, 4}}) {
        SCOPED_TRACE(c.size);
        const QPainterPath glyph = updateGlyphOutline(QRectF(0, 0, c.size, c.size));
        const double s = c.size / 24, mid = c.size / 2, y = 8 * s;  // across the shaft alone
        const double half = c.stroke / 2;
        EXPECT_TRUE(glyph.contains(QPointF(mid - half * 0.95, y)));
        EXPECT_TRUE(glyph.contains(QPointF(mid + half * 0.95, y)));
        EXPECT_FALSE(glyph.contains(QPointF(mid - half * 1.05 - 0.01, y)));
        EXPECT_FALSE(glyph.contains(QPointF(mid + half * 1.05 + 0.01, y)));
    }
}

ObjectCommand command(const QString& title, const QString& symbol = "trash")
{
    ObjectCommand made;
    made.title = title;
    made.systemImage = symbol;
    made.perform = [] {};
    return made;
}

using Kind = ObjectCommandEntry::Kind;

TEST(ObjectCommands, DividersGoBeforeEveryGroupAfterTheFirst)
{
    struct Case {
        const char* name;
        ObjectCommandList groups;
        std::vector<Kind> kinds;
    };
    const Case cases[] = {
        {"empty list", {}, {}},
        {"one group", {{command("A"), command("B")}}, {Kind::button, Kind::button}},
        {"three groups", {{command("A")}, {command("B")}, {command("C")}},
         {Kind::button, Kind::divider, Kind::button, Kind::divider, Kind::button}},
        {"an empty later group keeps its divider", {{command("A")}, {}, {command("C")}},
         {Kind::button, Kind::divider, Kind::divider, Kind::button}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Kind> kinds;
        for (const auto& entry : menuEntries(c.groups, ObjectCommandPresentation::glyphs)) {
            kinds.push_back(entry.kind);
        }
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(ObjectCommands, LabelsFollowThePresentationExceptForOwnImages)
{
    ObjectCommand swatch = command("Blue", "circle");
    swatch.image = "image://swatch/blue";
    ObjectCommand withImageSubmenu = ObjectCommand::submenu("Move To", "folder", {{command("Work"), swatch}});
    withImageSubmenu.image = "image://swatch/red";
    const ObjectCommandList groups{{command("Rename", "pencil"), swatch, withImageSubmenu}};
    struct Case {
        ObjectCommandPresentation presentation;
        std::vector<QString> symbols, images;
    };
    const Case cases[] = {
        {ObjectCommandPresentation::glyphs, {"pencil", "", ""}, {"", "image://swatch/blue", "image://swatch/red"}},
        {ObjectCommandPresentation::textOnly, {"", "", ""}, {"", "image://swatch/blue", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.presentation));
        std::vector<QString> symbols, images;
        for (const auto& entry : menuEntries(groups, c.presentation)) {
            symbols.push_back(entry.symbol);
            images.push_back(entry.imageSource);
        }
        EXPECT_EQ(symbols, c.symbols);
        EXPECT_EQ(images, c.images);
    }
    // Submenus keep the outermost presentation.
    ObjectCommandsModel model(groups, ObjectCommandPresentation::textOnly);
    ObjectCommandsModel* children = model.submenu(2);
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(children->entry(0).value("symbol").toString(), "");
    EXPECT_EQ(children->entry(1).value("imageSource").toString(), "image://swatch/blue");
}

TEST(ObjectCommands, EmptyTooltipAndIdentifierWhenAbsentAndRolesCarried)
{
    ObjectCommand described = command("Delete");
    described.help = "Moves the meeting to the Trash";
    described.a11yID = "meeting-delete";
    described.role = ObjectCommand::Role::destructive;
    described.isEnabled = false;
    const auto entries = menuEntries({{command("Plain"), described}}, ObjectCommandPresentation::glyphs);
    EXPECT_EQ(entries[0].tooltip, "");
    EXPECT_EQ(entries[0].objectName, "");
    EXPECT_FALSE(entries[0].destructive);
    EXPECT_EQ(entries[1].tooltip, "Moves the meeting to the Trash");
    EXPECT_EQ(entries[1].objectName, "meeting-delete");
    EXPECT_TRUE(entries[1].destructive);
    EXPECT_FALSE(entries[1].isEnabled);
}

TEST(ObjectCommands, TriggerRunsOnlyEnabledButtons)
{
    int ran = 0;
    ObjectCommand enabled = command("Go");
    enabled.perform = [&] { ++ran; };
    ObjectCommand disabled = enabled;
    disabled.title = "Stop";
    disabled.isEnabled = false;
    ObjectCommand sub = ObjectCommand::submenu("More", "folder", {{enabled}});
    sub.perform = [&] { ran += 100; };
    ObjectCommandsModel model({{enabled}, {disabled, sub}}, ObjectCommandPresentation::glyphs);
    ASSERT_EQ(model.count(), 4);
    for (int row = 0; row < model.count() + 1; ++row) {
        model.trigger(row);
    }
    EXPECT_EQ(ran, 1) << "not the divider, the disabled command or the submenu's own action";
    model.submenu(3)->trigger(0);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(model.submenu(0), nullptr);
}

TEST(ToastTexts, AsWritten)
{
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {ToastPresentation::assistantDictionary("Kubernetes", true), "Your assistant added \u201CKubernetes\u201D in the Dictionary"},
        {ToastPresentation::assistantDictionary("k8s", false), "Your assistant updated \u201Ck8s\u201D in the Dictionary"},
        {ToastPresentation::assistantTemplate("Stand-up", true), "Your assistant added the \u201CStand-up\u201D template"},
        {ToastPresentation::assistantTemplate("1:1", false), "Your assistant updated the \u201C1:1\u201D template"},
        {ToastPresentation::added(12, "Sales"), "12 meetings added to Sales"},
        {ToastPresentation::added(2, "Sales"), "2 meetings added to Sales"},
        {ToastPresentation::added(1, "Sales"), "Added to Sales"},
        {ToastPresentation::added(0, "Sales"), "Added to Sales"},
        {ToastPresentation::added(-3, "Sales"), "Added to Sales"},
        {ToastPresentation::moved(1000, "Archive"), "1000 meetings moved to Archive"},
        {ToastPresentation::moved(1, "Archive"), "Moved to Archive"},
        {ToastPresentation::peopleAdded({"Ann"}, "en_US"), "Ann added to People"},
        {ToastPresentation::peopleAdded({"Ann", "Bo"}, "en_US"), "Ann and Bo added to People"},
        {ToastPresentation::peopleAdded({"Ann", "Bo", "Cy"}, "en_US"), "Ann, Bo, and Cy added to People"},
        {ToastPresentation::peopleAdded({"Ann", "Bo", "Cy"}, "en_GB"), "Ann, Bo and Cy added to People"},
        {ToastPresentation::peopleAdded({"Ann", "Bo"}, "de_DE"), "Ann und Bo added to People"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
