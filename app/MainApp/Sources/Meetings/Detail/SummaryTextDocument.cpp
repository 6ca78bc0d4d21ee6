#include "Meetings/Detail/SummaryTextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QTextTable>

#include <algorithm>
#include <map>

namespace {

const QUrl photoSymbol(QStringLiteral("tallyhollow-symbol:photo"));

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The thematic break: one full-width line 11 points high with a 1-point rule at its middle.
class SummaryRuleObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    SummaryRuleObject(QColor color, QObject* parent)
        : QObject(parent)
        , m_color(std::move(color))
    {
    }

    QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat&) override
    {
        const double width = document->textWidth() > 0 ? document->textWidth() : document->pageSize().width();
        return {std::max(width - 2 * document->documentMargin(), 1.0), 11.0};
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat&) override
    {
        painter->fillRect(QRectF(rect.x(), rect.center().y(), rect.width(), 1.0), m_color);
    }

private:
    QColor m_color;
};

// The picture symbol that stands for an image: the theme's, else a small drawn frame.
QImage photoImage(int size, const QColor& color)
{
    const QIcon icon = QIcon::fromTheme(QStringLiteral("image-x-generic"));
    if (!icon.isNull()) {
        return icon.pixmap(size, size).toImage();
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(color, 1));
    painter.drawRect(QRectF(1.5, 2.5, size - 3, size - 5));
    painter.drawLine(QPointF(2, size - 4), QPointF(size / 2.0, size / 2.0));
    painter.drawLine(QPointF(size / 2.0, size / 2.0), QPointF(size - 2, size - 4));
    return image;
}

Qt::Alignment alignment(SummaryAlignment value)
{
    switch (value) {
    case SummaryAlignment::natural:
        return Qt::AlignLeading;
    case SummaryAlignment::left:
        return Qt::AlignLeft | Qt::AlignAbsolute;
    case SummaryAlignment::center:
        return Qt::AlignHCenter;
    case SummaryAlignment::right:
        return Qt::AlignRight | Qt::AlignAbsolute;
    }
    return Qt::AlignLeading;
}

class Builder {
public:
    Builder(const SummaryDocument& summary, const SummaryAppearance& appearance, QTextDocument& document)
        : m_summary(summary)
        , m_appearance(appearance)
        , m_text(QString::fromStdString(summary.text))
        , m_cursor(&document)
    {
        // Column widths live on the table, the cells carry them.
        for (const auto& paragraph : summary.paragraphs) {
            for (const auto& block : paragraph.blocks) {
                if (block.widthPercent) {
                    m_widths[block.table].try_emplace(block.column, *block.widthPercent);
                }
            }
        }
    }

    std::vector<std::pair<std::int32_t, int>> build()
    {
        for (const auto& paragraph : m_summary.paragraphs) {
            enter(paragraph.blocks);
            write(paragraph);
        }
        if (m_fresh) {
            spacer();
        }
        return std::move(m_starts);
    }

private:
    struct Open {
        int table = 0;
        int row = 0;
        int column = 0;
        QTextTable* grid = nullptr;
    };

    // Qt keeps an empty paragraph before a table that starts a frame and after every table:
    // they take no height, so boxes sit where the summary puts them.
    void spacer()
    {
        QTextBlockFormat format;
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        format.setTopMargin(0);
        format.setBottomMargin(0);
        m_cursor.setBlockFormat(format);
    }

    void enter(const std::vector<SummaryTextBlock>& chain)
    {
        std::size_t kept = 0;
        while (kept < m_open.size() && kept < chain.size() && m_open[kept].table == chain[kept].table
               && m_open[kept].row == chain[kept].row && m_open[kept].column == chain[kept].column) {
            ++kept;
        }
        if (kept < m_open.size()) {
            QTextTable* grid = m_open[kept].grid;
            const bool sameGrid = kept < chain.size() && m_open[kept].table == chain[kept].table;
            m_open.resize(kept);
            if (sameGrid) {
                moveToCell(grid, chain[kept]);
                ++kept;
            } else {
                m_cursor.setPosition(grid->lastPosition() + 1);
                m_fresh = true;
            }
        }
        for (std::size_t i = kept; i < chain.size(); ++i) {
            const SummaryTextBlock& block = chain[i];
            const SummaryTable& table = m_summary.tables.at(std::size_t(block.table));
            if (m_fresh) {
                spacer();
            }
            QTextTableFormat format;
            format.setBorder(0);
            format.setCellSpacing(0);
            format.setCellPadding(0);
            format.setMargin(0);
            // Qt draws per-edge cell borders only on collapsed borders.
            format.setBorderCollapse(true);
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            if (const auto widths = m_widths.find(block.table); widths != m_widths.end()) {
                QList<QTextLength> constraints(table.columns);
                for (const auto& [column, percent] : widths->second) {
                    if (column >= 0 && column < table.columns) {
                        constraints[column] = QTextLength(QTextLength::PercentageLength, percent);
                    }
                }
                format.setColumnWidthConstraints(constraints);
            }
            QTextTable* grid = m_cursor.insertTable(table.rows, table.columns, format);
            moveToCell(grid, block);
        }
    }

    void moveToCell(QTextTable* grid, const SummaryTextBlock& block)
    {
        QTextTableCell cell = grid->cellAt(block.row, block.column);
        QTextTableCellFormat format;
        format.setTopPadding(block.padding.minY);
        format.setBottomPadding(block.padding.maxY);
        format.setLeftPadding(block.padding.minX);
        format.setRightPadding(block.padding.maxX);
        const auto edge = [&](double width, const std::optional<SummaryColor>& color, auto setWidth, auto setBrush,
                              auto setStyle) {
            (format.*setWidth)(width);
            if (width > 0 && color) {
                (format.*setBrush)(QBrush(m_appearance.color(*color)));
                (format.*setStyle)(QTextFrameFormat::BorderStyle_Solid);
            } else {
                (format.*setStyle)(QTextFrameFormat::BorderStyle_None);
            }
        };
        edge(block.borderWidth.minY, block.borderColor.minY, &QTextTableCellFormat::setTopBorder,
             &QTextTableCellFormat::setTopBorderBrush, &QTextTableCellFormat::setTopBorderStyle);
        edge(block.borderWidth.maxY, block.borderColor.maxY, &QTextTableCellFormat::setBottomBorder,
             &QTextTableCellFormat::setBottomBorderBrush, &QTextTableCellFormat::setBottomBorderStyle);
        edge(block.borderWidth.minX, block.borderColor.minX, &QTextTableCellFormat::setLeftBorder,
             &QTextTableCellFormat::setLeftBorderBrush, &QTextTableCellFormat::setLeftBorderStyle);
        edge(block.borderWidth.maxX, block.borderColor.maxX, &QTextTableCellFormat::setRightBorder,
             &QTextTableCellFormat::setRightBorderBrush, &QTextTableCellFormat::setRightBorderStyle);
        if (block.background) {
            format.setBackground(m_appearance.color(*block.background));
        }
        cell.setFormat(format);
        m_cursor = cell.firstCursorPosition();
        m_open.push_back({block.table, block.row, block.column, grid});
        m_fresh = true;
    }

    QTextBlockFormat blockFormat(const SummaryParagraph& paragraph) const
    {
        QTextBlockFormat format;
        format.setTopMargin(paragraph.spacingBefore);
        format.setBottomMargin(paragraph.spacingAfter);
        format.setLeftMargin(paragraph.headIndent);
        format.setTextIndent(paragraph.firstLineHeadIndent - paragraph.headIndent);
        if (paragraph.tabStop) {
            // Qt counts tab stops from where the first line starts, not from the column's edge.
            format.setTabPositions(
                {QTextOption::Tab(*paragraph.tabStop - paragraph.firstLineHeadIndent, QTextOption::LeftTab)});
        }
        format.setAlignment(alignment(paragraph.alignment));
        return format;
    }

    QTextCharFormat charFormat(const SummaryRun& run) const
    {
        QTextCharFormat format;
        if (run.object == SummaryObject::imageSymbol) {
            QTextImageFormat image;
            const double size = QFontMetricsF(m_appearance.body).ascent();
            image.setName(photoSymbol.toString());
            image.setWidth(size);
            image.setHeight(size);
            return image;
        }
        if (run.object == SummaryObject::rule) {
            format.setObjectType(SummaryTextDocument::ruleObjectType);
            return format;
        }
        if (run.font) {
            format.setFont(m_appearance.font(*run.font));
        }
        if (run.foreground) {
            format.setForeground(m_appearance.color(*run.foreground));
        }
        if (run.background) {
            format.setBackground(m_appearance.color(*run.background));
        }
        format.setFontStrikeOut(run.strikethrough);
        if (run.link) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(*run.link));
        }
        if (run.toolTip) {
            format.setToolTip(QString::fromStdString(*run.toolTip));
        }
        return format;
    }

    void write(const SummaryParagraph& paragraph)
    {
        const QTextBlockFormat format = blockFormat(paragraph);
        if (m_fresh) {
            m_cursor.setBlockFormat(format);
            m_fresh = false;
        } else {
            m_cursor.insertBlock(format);
        }
        m_starts.emplace_back(paragraph.begin, m_cursor.position());
        auto run = std::ranges::upper_bound(m_summary.runs, paragraph.begin, {}, &SummaryRun::end);
        for (std::int32_t at = paragraph.begin; at < paragraph.end && run != m_summary.runs.end(); ++run) {
            const std::int32_t end = std::min(run->end, paragraph.end);
            const QTextCharFormat chars = charFormat(*run);
            // A line feed inside the range (a code block's lines) starts a paragraph of the same style.
            const QString piece = m_text.mid(at, end - at);
            const QStringList lines = piece.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0) {
                    m_cursor.insertBlock(format, chars);
                    at += 1;
                    m_starts.emplace_back(at, m_cursor.position());
                }
                m_cursor.insertText(lines[i], chars);
                at += std::int32_t(lines[i].size());
            }
        }
    }

    const SummaryDocument& m_summary;
    const SummaryAppearance& m_appearance;
    const QString m_text;
    QTextCursor m_cursor;
    std::vector<Open> m_open;
    bool m_fresh = true;  // the cursor's paragraph is empty and still unused
    std::map<int, std::map<int, double>> m_widths;
    std::vector<std::pair<std::int32_t, int>> m_starts;
};

}  // namespace

SummaryAppearance SummaryAppearance::system()
{
    const QPalette palette = QGuiApplication::palette();
    const QColor text = palette.color(QPalette::Text);
    const QColor link = palette.color(QPalette::Link);
    SummaryAppearance out;
    out.body = QGuiApplication::font();
    out.monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    out.color = [text, link](SummaryColor role) {
        switch (role) {
        case SummaryColor::label:
            return text;
        case SummaryColor::secondaryLabel:
            return withAlpha(text, 0.5);
        case SummaryColor::tertiaryLabel:
            return withAlpha(text, 0.26);
        case SummaryColor::quaternaryLabel:
            return withAlpha(text, 0.1);
        case SummaryColor::link:
            return link;
        case SummaryColor::separator:
            return withAlpha(text, 0.1);
        case SummaryColor::quaternaryFill:
            return withAlpha(text, 0.05);
        }
        return text;
    };
    return out;
}

QFont SummaryAppearance::font(const SummaryFont& font) const
{
    QFont out = font.monospaced ? monospaced : body;
    const double scale = font.monospaced ? 1.0 : summaryTextStyleScale(font.style);
    if (body.pointSizeF() > 0) {
        out.setPointSizeF(body.pointSizeF() * scale);
    } else {
        out.setPixelSize(std::max(1, int(body.pixelSize() * scale + 0.5)));
    }
    out.setBold(font.bold);
    out.setItalic(font.italic);
    return out;
}

SummaryTextDocument::SummaryTextDocument(const SummaryDocument& summary, const SummaryAppearance& appearance)
    : m_document(std::make_unique<QTextDocument>())
{
    m_document->setUndoRedoEnabled(false);
    m_document->setDefaultFont(appearance.body);
    QTextOption option = m_document->defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    m_document->setDefaultTextOption(option);
    const int symbolSize = std::max(1, int(QFontMetricsF(appearance.body).ascent()));
    m_document->addResource(QTextDocument::ImageResource, photoSymbol,
                            QVariant::fromValue(photoImage(symbolSize, appearance.color(SummaryColor::secondaryLabel))));
    // Owned by the document, which may outlive this object in a view.
    m_document->documentLayout()->registerHandler(
        ruleObjectType, new SummaryRuleObject(appearance.color(SummaryColor::separator), m_document.get()));
    Builder builder(summary, appearance, *m_document);
    m_starts = builder.build();
}

SummaryTextDocument::~SummaryTextDocument() = default;

std::unique_ptr<QTextDocument> SummaryTextDocument::takeDocument() noexcept
{
    return std::move(m_document);
}

int SummaryTextDocument::position(std::int32_t offset) const
{
    const auto after = std::ranges::upper_bound(m_starts, offset, {}, &std::pair<std::int32_t, int>::first);
    if (after == m_starts.begin()) {
        return 0;
    }
    const auto& [start, position] = *std::prev(after);
    return position + (offset - start);
}

#include "SummaryTextDocument.moc"
