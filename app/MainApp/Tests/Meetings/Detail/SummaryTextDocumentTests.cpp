#include "Meetings/Detail/SummaryTextDocument.h"

#include "Meetings/Detail/MeetingDocumentFindModel.h"
#include "Meetings/Detail/SummaryMarkdownStyler.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QTextTable>

#include <gtest/gtest.h>

namespace {

// Every kind of block, so that matches land in boxes, cells, list items and after the rule.
constexpr const char* everyBlock = R"(# Weekly plan

Opening *plan* with `code` and [a link](https://example.com) and ![a plan chart](https://x.test/p.png).

- first plan item
  - nested plan item
1. numbered plan
- [x] done plan

> quoted plan
>
> second quoted plan

```
plan line one
plan line two
```

---

| Owner | Plan |
|-------|-----:|
| Ann | ship plan |
| Bo | review plan |

After the plan table.)";

QString documentText(const QTextDocument& document, int begin, int end)
{
    QString out;
    for (int at = begin; at < end; ++at) {
        out += document.characterAt(at);
    }
    return out;
}

int positionOf(const SummaryDocument& summary, const SummaryTextDocument& text, const char* needle)
{
    const auto ranges = DocumentTextSearch::ranges(summary.text, needle, "en_US");
    EXPECT_FALSE(ranges.empty()) << needle;
    return ranges.empty() ? 0 : text.position(ranges[0].first);
}

TEST(SummaryTextDocument, EveryMatchMapsOntoTheSameCharacters)
{
    const SummaryDocument summary = SummaryMarkdownStyler::attributedText(everyBlock);
    const SummaryTextDocument text(summary);
    const QString canonical = QString::fromStdString(summary.text);
    int checked = 0;
    for (const char* query : {"plan", "e", "an", "Image", "line", "\xE2\x98\x91", "Owner", "table."}) {
        for (const auto& [begin, end] : DocumentTextSearch::ranges(summary.text, query, "en_US")) {
            SCOPED_TRACE(std::string(query) + " at " + std::to_string(begin));
            const auto [from, to] = text.range(begin, end);
            EXPECT_EQ(documentText(*text.document(), from, to), canonical.mid(begin, end - begin));
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

TEST(SummaryTextDocument, TablesAndBoxesBecomeQtTables)
{
    const std::string hundred(100, 'w');
    const SummaryDocument summary =
        SummaryMarkdownStyler::attributedText("> quoted\n\n| abcd | " + hundred + " |\n|---|---|\n| Ann | x |\n");
    const SummaryTextDocument text(summary);
    QTextCursor cursor(text.document());

    cursor.setPosition(positionOf(summary, text, "Ann"));
    QTextTable* table = cursor.currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_EQ(table->cellAt(cursor).row(), 1);
    EXPECT_EQ(table->cellAt(cursor).column(), 0);
    const auto widths = table->format().columnWidthConstraints();
    ASSERT_EQ(widths.size(), 2);
    EXPECT_EQ(widths[0].type(), QTextLength::PercentageLength);
    EXPECT_NEAR(widths[0].rawValue(), 16, 1e-9);
    EXPECT_NEAR(widths[1].rawValue(), 56, 1e-9);
    const QTextTableCellFormat header = table->cellAt(0, 0).format().toTableCellFormat();
    EXPECT_EQ(header.bottomBorder(), 1.5);
    EXPECT_EQ(header.leftPadding(), 11);
    EXPECT_EQ(table->cellAt(1, 0).format().toTableCellFormat().topBorder(), 1);

    cursor.setPosition(positionOf(summary, text, "quoted"));
    QTextTable* box = cursor.currentTable();
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box, table);
    const QTextTableCellFormat bar = box->cellAt(0, 0).format().toTableCellFormat();
    EXPECT_EQ(bar.leftBorder(), 3);
    EXPECT_EQ(bar.leftPadding(), 14);
    EXPECT_EQ(bar.rightBorder(), 0);
}

TEST(SummaryTextDocument, ListTextStartsAtTheHangingIndent)
{
    const SummaryDocument summary = SummaryMarkdownStyler::attributedText("- outer item\n  - inner item");
    const SummaryTextDocument text(summary);
    text.document()->setTextWidth(400);
    text.document()->size();  // lays the document out
    for (const auto& [needle, indent] : {std::pair {"outer", 18.0}, std::pair {"inner", 36.0}}) {
        SCOPED_TRACE(needle);
        const int position = positionOf(summary, text, needle);
        const QTextBlock block = text.document()->findBlock(position);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        ASSERT_TRUE(line.isValid());
        // After the marker's tab, the text stands where wrapped lines of the item start.
        EXPECT_NEAR(line.cursorToX(position - block.position()), indent, 0.5);
    }
}

TEST(SummaryTextDocument, TheRuleIsADrawnObject)
{
    const SummaryDocument summary = SummaryMarkdownStyler::attributedText("Above\n\n---\n\nBelow");
    const SummaryTextDocument text(summary);
    const int rule = positionOf(summary, text, "\xEF\xBF\xBC");
    EXPECT_EQ(text.document()->characterAt(rule), QChar::ObjectReplacementCharacter);
    QTextCursor cursor(text.document());
    cursor.setPosition(rule + 1);
    EXPECT_EQ(cursor.charFormat().objectType(), SummaryTextDocument::ruleObjectType);
    EXPECT_EQ(cursor.blockFormat().topMargin(), 8);

    // It takes the text column's whole width in a line 11 points high.
    QTextDocument* document = text.document();
    document->setTextWidth(500 + 2 * document->documentMargin());
    QTextObjectInterface* drawn = document->documentLayout()->handlerForObject(SummaryTextDocument::ruleObjectType);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->intrinsicSize(document, rule, cursor.charFormat()), QSizeF(500, 11));
}

}  // namespace
