#include "Meetings/Detail/SummaryMarkdownStyler.h"

#include "Meetings/Detail/MeetingDocumentFindModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using IntentKind = SummaryIntent::Kind;

std::int32_t utf16Offset(const std::string& text, std::size_t bytes)
{
    std::int32_t units = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

std::int32_t offsetOf(const SummaryDocument& document, std::string_view needle)
{
    const std::size_t at = document.text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return utf16Offset(document.text, at == std::string::npos ? 0 : at);
}

// The attributes of the first character of `needle`.
SummaryRun runAt(const SummaryDocument& document, std::string_view needle)
{
    const std::int32_t offset = offsetOf(document, needle);
    for (const auto& run : document.runs) {
        if (run.begin <= offset && offset < run.end) {
            return run;
        }
    }
    ADD_FAILURE() << "no run at " << needle;
    return {};
}

SummaryParagraph paragraphAt(const SummaryDocument& document, std::string_view needle)
{
    const std::int32_t offset = offsetOf(document, needle);
    for (const auto& paragraph : document.paragraphs) {
        if (paragraph.begin <= offset && offset < paragraph.end) {
            return paragraph;
        }
    }
    ADD_FAILURE() << "no paragraph at " << needle;
    return {};
}

SummaryFont font(SummaryTextStyle style, bool bold = false, bool italic = false, bool monospaced = false)
{
    return {style, bold, italic, monospaced};
}

constexpr SummaryFont body {};
constexpr SummaryFont code {SummaryTextStyle::body, false, false, true};

TEST(SummaryBlock, KindsAndTextFollowTheParse)
{
    EXPECT_TRUE(SummaryBlock {}.kinds().empty());
    SummaryBlock block;
    for (const char* text : {"a", "b", "c"}) {
        SummaryInlineRun run;
        run.text = text;
        block.runs.push_back(run);
    }
    EXPECT_EQ(block.text(), "abc");

    const auto blocks = SummaryMarkdownStyler::blocks("- item\n\n> quoted");
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].kinds(), (std::vector {IntentKind::paragraph, IntentKind::listItem, IntentKind::unorderedList}));
    EXPECT_EQ((*blocks)[1].kinds(), (std::vector {IntentKind::paragraph, IntentKind::blockQuote}));
}

TEST(SummaryMarkdownStyler, ParagraphsAreJoinedByOnePlainLineFeed)
{
    EXPECT_EQ(SummaryMarkdownStyler::attributedText(""), SummaryDocument {});

    const SummaryDocument one = SummaryMarkdownStyler::attributedText("Just one line");
    EXPECT_EQ(one.text, "Just one line");
    ASSERT_EQ(one.runs.size(), 1u);
    EXPECT_EQ(one.runs[0].font, body);
    EXPECT_EQ(one.runs[0].foreground, SummaryColor::label);
    ASSERT_EQ(one.paragraphs.size(), 1u);
    EXPECT_EQ(one.paragraphs[0].spacingAfter, 6);
    EXPECT_EQ(one.paragraphs[0].spacingBefore, 0);

    const SummaryDocument two = SummaryMarkdownStyler::attributedText("First *one*\nstill first\n\nSecond\n");
    EXPECT_EQ(two.text, "First one still first\nSecond");
    const SummaryRun lineFeed = runAt(two, "\n");
    EXPECT_EQ(lineFeed.font, body);
    EXPECT_EQ(lineFeed.foreground, SummaryColor::label);
    EXPECT_FALSE(lineFeed.link || lineFeed.background || lineFeed.strikethrough);
    for (const auto& paragraph : two.paragraphs) {
        EXPECT_FALSE(paragraph.begin <= offsetOf(two, "\n") && offsetOf(two, "\n") < paragraph.end);
    }
}

TEST(SummaryMarkdownStyler, HeadingsTakeBoldTitleStylesBySpacing)
{
    struct Case {
        const char* markdown;
        SummaryTextStyle style;
    };
    const Case cases[] = {
        {"# H", SummaryTextStyle::title1},      {"## H", SummaryTextStyle::title2},
        {"### H", SummaryTextStyle::title3},    {"#### H", SummaryTextStyle::headline},
        {"##### H", SummaryTextStyle::subheadline}, {"###### H", SummaryTextStyle::subheadline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        const SummaryDocument document = SummaryMarkdownStyler::attributedText(c.markdown);
        EXPECT_EQ(document.text, "H");
        EXPECT_EQ(runAt(document, "H").font, font(c.style, true));
        EXPECT_EQ(paragraphAt(document, "H").spacingBefore, 14);
        EXPECT_EQ(paragraphAt(document, "H").spacingAfter, 4);
    }
    EXPECT_EQ(SummaryStyle::headingFont(0), font(SummaryTextStyle::subheadline, true));
    // Inline code in a heading is plain monospaced, not bold.
    EXPECT_EQ(runAt(SummaryMarkdownStyler::attributedText("# Use `make`"), "make").font, code);
}

TEST(SummaryMarkdownStyler, ListItemsStartWithTheirMarkerAndHangAtTheTab)
{
    struct Case {
        const char* markdown;
        const char* text;
    };
    const Case cases[] = {
        {"- outer\n  - inner", "\u2022\touter\n\u2022\tinner"},
        {"1. one\n2. two", "1.\tone\n2.\ttwo"},
        {"3. three\n4. four", "3.\tthree\n4.\tfour"},
        {"1. step\n   - detail", "1.\tstep\n1.\tdetail"},  // any enclosing numbered list numbers it
        {"- [ ] open\n- [x] done\n- [X] also", "\u2610\topen\n\u2611\tdone\n\u2611\talso"},
        {"[ ] not in a list", "[ ] not in a list"},
        {"- item\n\n  second paragraph", "\u2022\titem\n\u2022\tsecond paragraph"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(SummaryMarkdownStyler::attributedText(c.markdown).text, c.text);
    }

    const SummaryDocument nested = SummaryMarkdownStyler::attributedText("- outer\n  - inner");
    struct Indent {
        const char* needle;
        double first;
        double head;
    };
    for (const Indent& i : {Indent {"outer", 0, 18}, Indent {"inner", 18, 36}}) {
        SCOPED_TRACE(i.needle);
        const SummaryParagraph paragraph = paragraphAt(nested, i.needle);
        EXPECT_EQ(paragraph.firstLineHeadIndent, i.first);
        EXPECT_EQ(paragraph.headIndent, i.head);
        EXPECT_EQ(paragraph.tabStop, i.head);
        EXPECT_EQ(paragraph.spacingAfter, 2);
    }
}

TEST(SummaryMarkdownStyler, InlineStylesCombine)
{
    const SummaryDocument document = SummaryMarkdownStyler::attributedText(
        "**strong** *soft* ***both*** `tick` ~~gone~~ [site](https://example.com) plain");
    EXPECT_EQ(document.text, "strong soft both tick gone site plain");
    EXPECT_EQ(runAt(document, "strong").font, font(SummaryTextStyle::body, true));
    EXPECT_EQ(runAt(document, "soft").font, font(SummaryTextStyle::body, false, true));
    EXPECT_EQ(runAt(document, "both").font, font(SummaryTextStyle::body, true, true));
    EXPECT_EQ(runAt(document, "tick").font, code);
    EXPECT_EQ(runAt(document, "tick").background, SummaryColor::quaternaryFill);
    EXPECT_TRUE(runAt(document, "gone").strikethrough);
    EXPECT_EQ(runAt(document, "site").link, "https://example.com");
    EXPECT_EQ(runAt(document, "site").foreground, SummaryColor::link);
    EXPECT_EQ(runAt(document, "plain").font, body);
    EXPECT_FALSE(runAt(document, "plain").link);

    // A linked time stamp shows its brackets and keeps its target.
    const SummaryDocument stamp =
        SummaryMarkdownStyler::attributedText("At [\\[12:34\\]](tallyhollow://transcript?t=754) we agreed.");
    EXPECT_EQ(stamp.text, "At [12:34] we agreed.");
    EXPECT_EQ(runAt(stamp, "[12:34]").link, "tallyhollow://transcript?t=754");
}

TEST(SummaryMarkdownStyler, ImagesShowASymbolAndTheirAlternativeText)
{
    struct Case {
        const char* markdown;
        const char* alt;
    };
    for (const Case& c : {Case {"![A chart](https://x.test/c.png)", "A chart"}, Case {"![](https://x.test/c.png)", "Image"}}) {
        SCOPED_TRACE(c.markdown);
        const SummaryDocument document = SummaryMarkdownStyler::attributedText(c.markdown);
        EXPECT_EQ(document.text, std::string("\uFFFC ") + c.alt);
        EXPECT_EQ(document.runs[0].object, SummaryObject::imageSymbol);
        EXPECT_EQ(runAt(document, " ").font, body);
        const SummaryRun alt = runAt(document, c.alt);
        EXPECT_EQ(alt.font, font(SummaryTextStyle::body, false, true));
        EXPECT_EQ(alt.foreground, SummaryColor::secondaryLabel);
        EXPECT_EQ(alt.toolTip, "https://x.test/c.png");
    }
}

TEST(SummaryMarkdownStyler, QuotesAndCodeBlocksSitInOneBoxEach)
{
    const SummaryDocument document =
        SummaryMarkdownStyler::attributedText("> first\n>\n> second\n\n```\nline 1\nline 2\nline 3\n```\n\n> again");
    EXPECT_EQ(document.text, "first\nsecond\nline 1\nline 2\nline 3\nagain");

    const SummaryParagraph first = paragraphAt(document, "first");
    const SummaryParagraph second = paragraphAt(document, "second");
    EXPECT_EQ(runAt(document, "first").foreground, SummaryColor::secondaryLabel);
    EXPECT_EQ(runAt(document, "second").foreground, SummaryColor::secondaryLabel);
    ASSERT_EQ(first.blocks.size(), 1u);
    EXPECT_EQ(first.blocks, second.blocks);  // one box around both paragraphs
    EXPECT_EQ(first.blocks[0].borderWidth, (SummaryEdges {3, 0, 0, 0}));
    EXPECT_EQ(first.blocks[0].borderColor.minX, SummaryColor::separator);
    EXPECT_EQ(first.blocks[0].padding, (SummaryEdges {14, 0, 0, 0}));
    EXPECT_NE(paragraphAt(document, "again").blocks[0].table, first.blocks[0].table);

    // The code block is one styled range; its line feeds stay, its last one does not.
    const SummaryParagraph lines = paragraphAt(document, "line 1");
    EXPECT_EQ(lines.end - lines.begin, std::int32_t(std::string("line 1\nline 2\nline 3").size()));
    EXPECT_EQ(runAt(document, "line 2").font, code);
    ASSERT_EQ(lines.blocks.size(), 1u);
    EXPECT_EQ(lines.blocks[0].background, SummaryColor::quaternaryFill);
    EXPECT_EQ(lines.blocks[0].padding, (SummaryEdges {8, 8, 8, 8}));
    EXPECT_EQ(document.tables[std::size_t(lines.blocks[0].table)], (SummaryTable {1, 1, false}));

    // Boxes nest outermost first: a code block in a quote sits inside the quote's bar.
    const SummaryDocument nested = SummaryMarkdownStyler::attributedText("> ```\n> code\n> ```");
    const auto blocks = paragraphAt(nested, "code").blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].borderWidth.minX, 3);
    EXPECT_EQ(blocks[1].background, SummaryColor::quaternaryFill);
}

// Summaries come from a model or a person and may nest without end: the styler must render
// them, never run out of stack, and show levels past its limit flat.
TEST(SummaryMarkdownStyler, NestingOfAnyDepthRendersWithDeepLevelsShownFlat)
{
    constexpr std::size_t depth = 100'000;
    const auto repeated = [](std::string_view piece, std::size_t times) {
        std::string text;
        text.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    struct Case {
        const char* name;
        std::string markdown;
        IntentKind level;  // the kind each level of nesting adds
    };
    const Case cases[] = {
        {"quotes", repeated(">", depth) + " deep", IntentKind::blockQuote},
        {"lists", repeated("- ", depth) + "deep", IntentKind::listItem},
        {"emphasis", repeated("*", depth) + "deep" + repeated("*", depth), IntentKind::paragraph},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto blocks = SummaryMarkdownStyler::blocks(c.markdown);
        ASSERT_TRUE(blocks);
        ASSERT_FALSE(blocks->empty());
        const SummaryBlock& deepest = blocks->back();
        EXPECT_NE(deepest.text().find("deep"), std::string::npos);
        const auto levels = std::ranges::count(deepest.intent, c.level, &SummaryIntent::kind);
        EXPECT_GE(levels, 1);
        EXPECT_LE(levels, 16) << "levels past the limit add no bar or indent";

        const SummaryDocument document = SummaryMarkdownStyler::attributedText(c.markdown);
        EXPECT_NE(document.text.find("deep"), std::string::npos);
        EXPECT_LE(paragraphAt(document, "deep").blocks.size(), 16u);
    }

    // Below the limit every level still shows.
    const auto three = SummaryMarkdownStyler::blocks(">>> x\n\n- - - y");
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 2u);
    EXPECT_EQ(std::ranges::count((*three)[0].intent, IntentKind::blockQuote, &SummaryIntent::kind), 3);
    EXPECT_EQ(std::ranges::count((*three)[1].intent, IntentKind::listItem, &SummaryIntent::kind), 3);
}

TEST(SummaryMarkdownStyler, ThematicBreakIsOneDrawnCharacter)
{
    const SummaryDocument document = SummaryMarkdownStyler::attributedText("Above\n\n---\n\nBelow");
    EXPECT_EQ(document.text, "Above\n\uFFFC\nBelow");
    const SummaryRun rule = runAt(document, "\uFFFC");
    EXPECT_EQ(rule.object, SummaryObject::rule);
    EXPECT_FALSE(rule.font || rule.foreground);
    const SummaryParagraph paragraph = paragraphAt(document, "\uFFFC");
    EXPECT_EQ(paragraph.spacingBefore, 8);
    EXPECT_EQ(paragraph.spacingAfter, 8);
}

TEST(SummaryMarkdownStyler, TablesAreCellParagraphsInReadingOrder)
{
    const SummaryDocument document = SummaryMarkdownStyler::attributedText(
        "Before\n\n| Name | Role | Hours |\n|------|:----:|------:|\n| Ann | lead | 4 |\n| Bo | dev | 12 |");
    EXPECT_EQ(document.text, "Before\nName\nRole\nHours\nAnn\nlead\n4\nBo\ndev\n12\n");

    struct Cell {
        const char* text;
        int row;
        int column;
        SummaryAlignment alignment;
    };
    const Cell cells[] = {
        {"Name", 0, 0, SummaryAlignment::natural}, {"Role", 0, 1, SummaryAlignment::center},
        {"Hours", 0, 2, SummaryAlignment::right},  {"Ann", 1, 0, SummaryAlignment::natural},
        {"lead", 1, 1, SummaryAlignment::center},  {"4", 1, 2, SummaryAlignment::right},
        {"Bo", 2, 0, SummaryAlignment::natural},   {"dev", 2, 1, SummaryAlignment::center},
        {"12", 2, 2, SummaryAlignment::right},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.text);
        const SummaryParagraph paragraph = paragraphAt(document, c.text);
        ASSERT_EQ(paragraph.blocks.size(), 1u);
        const SummaryTextBlock& cell = paragraph.blocks[0];
        EXPECT_EQ(cell.row, c.row);
        EXPECT_EQ(cell.column, c.column);
        EXPECT_EQ(paragraph.alignment, c.alignment);
        EXPECT_EQ(paragraph.spacingAfter, 0);
        EXPECT_EQ(cell.padding, (SummaryEdges {11, 11, 7, 7}));
        const bool header = c.row == 0;
        EXPECT_EQ(runAt(document, c.text).font, font(SummaryTextStyle::body, header));
        EXPECT_EQ(cell.borderWidth.maxY, header ? 1.5 : 1.0);
        EXPECT_EQ(cell.borderColor.maxY, header ? SummaryColor::tertiaryLabel : SummaryColor::quaternaryLabel);
        // The last row also has a rule above it.
        EXPECT_EQ(cell.borderWidth.minY, c.row == 2 ? 1.0 : 0.0);
        EXPECT_EQ(cell.borderColor.minY, c.row == 2 ? std::optional(SummaryColor::quaternaryLabel) : std::nullopt);
        EXPECT_EQ(document.tables[std::size_t(cell.table)], (SummaryTable {3, 3, true}));
    }
    EXPECT_TRUE(paragraphAt(document, "Before").blocks.empty());
}

TEST(SummaryMarkdownStyler, EachTableHasItsOwnGridWidthsAndLastRow)
{
    const SummaryDocument document = SummaryMarkdownStyler::attributedText(
        "| a | b |\n|---|---|\n| x | y |\n\nBetween\n\n| c |\n|---|\n| 1 |\n| 2 |\n\nAfter");
    const auto first = paragraphAt(document, "x").blocks.at(0);
    const auto second = paragraphAt(document, "2").blocks.at(0);
    EXPECT_NE(first.table, second.table);
    EXPECT_EQ(document.tables[std::size_t(first.table)], (SummaryTable {2, 2, true}));
    EXPECT_EQ(document.tables[std::size_t(second.table)], (SummaryTable {3, 1, true}));
    EXPECT_EQ(first.borderWidth.minY, 1);
    EXPECT_EQ(paragraphAt(document, "1").blocks.at(0).borderWidth.minY, 0);
    EXPECT_EQ(second.borderWidth.minY, 1);
    // Only a summary whose last block is a cell ends with a line feed.
    EXPECT_EQ(document.text.back(), 'r');
}

TEST(SummaryMarkdownStyler, ColumnWidthsFollowTheLongestCellDamped)
{
    const auto widths = [](const std::string& markdown) {
        std::vector<double> out;
        const auto blocks = SummaryMarkdownStyler::blocks(markdown);
        for (const auto& [table, columns] : SummaryMarkdownStyler::columnWidths(*blocks)) {
            for (const auto& [column, width] : columns) {
                out.push_back(std::round(width * 1000) / 1000);
            }
        }
        return out;
    };
    const std::string hundred(100, 'w');
    EXPECT_EQ(widths("| abcd | " + hundred + " |\n|---|---|\n"), (std::vector {16.0, 56.0}));
    EXPECT_EQ(widths("|a|b|c|d|e|f|g|h|i|j|\n|-|-|-|-|-|-|-|-|-|-|\n"), std::vector<double>(10, 10.0));
    // An empty column weighs as one character; characters count as people see them.
    EXPECT_EQ(widths("| | x |\n|---|---|\n"), (std::vector {48.0, 48.0}));
    EXPECT_EQ(widths("| \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 | abcd |\n|---|---|\n"), (std::vector {48.0, 48.0}));
    EXPECT_NEAR(paragraphAt(SummaryMarkdownStyler::attributedText("| abcd | " + hundred + " |\n|---|---|\n"), "abcd")
                  .blocks.at(0)
                  .widthPercent.value_or(0),
              16.0, 1e-9);
}

TEST(SummaryMarkdownStyler, EqualWhenCharactersAndAttributesAre)
{
    const char* markdown = "# Plan\n\n- **ship** it\n\n| a |\n|---|\n| b |";
    EXPECT_EQ(SummaryMarkdownStyler::attributedText(markdown), SummaryMarkdownStyler::attributedText(markdown));
    const SummaryDocument strong = SummaryMarkdownStyler::attributedText("**word**");
    const SummaryDocument soft = SummaryMarkdownStyler::attributedText("*word*");
    EXPECT_EQ(strong.text, soft.text);
    EXPECT_NE(strong, soft);
}

TEST(SummaryMarkdownStyler, FindSearchesTheShownCharacters)
{
    MeetingDocumentFindModel find;
    find.replaceDocument(std::string("## R\xC3\xA9sum\xC3\xA9\n\n- [ ] resume the plan"), {}, {});
    find.setQuery("resume");
    ASSERT_TRUE(find.summaryDocument());
    EXPECT_EQ(find.summaryDocument()->text, "R\xC3\xA9sum\xC3\xA9\n\u2610\tresume the plan");
    ASSERT_EQ(find.matches().size(), 2u);
    EXPECT_EQ(find.matches()[1].location.begin, 9);  // after the box and its tab, not the Markdown
}

}  // namespace
