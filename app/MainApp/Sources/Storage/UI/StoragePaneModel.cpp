#include "Storage/UI/StoragePaneModel.h"

#include "Storage/StorageByteFormat.h"

#include "Storage/StorageInventory.h"
#include "Support/WorkerThreads.h"

#include <QLocale>

namespace {

std::string decimalMark()
{
    return QLocale().decimalPoint().toStdString();
}

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Symbolic theme icons, which take the text colour as drawn; a full-colour icon painted in
// one colour is a solid block. The bundled symbol stands in where the theme has none.
QString themeIcon(StorageCategory category)
{
    switch (category) {
    case StorageCategory::models: return QStringLiteral("package-x-generic-symbolic");
    case StorageCategory::recordings: return QStringLiteral("media-record-symbolic");
    case StorageCategory::recordingCache: return QStringLiteral("folder-download-symbolic");
    case StorageCategory::meetingText: return QStringLiteral("text-x-generic-symbolic");
    case StorageCategory::logs: return QStringLiteral("text-x-generic-symbolic");
    case StorageCategory::application: return QStringLiteral("application-x-executable-symbolic");
    case StorageCategory::otherAppData: return QStringLiteral("drive-harddisk-symbolic");
    case StorageCategory::caches: return QStringLiteral("preferences-system-symbolic");
    case StorageCategory::exports: return QStringLiteral("document-send-symbolic");
    }
    return {};
}

QVariantMap rowMap(const StoragePanePresentation::Row& row)
{
    return {{QStringLiteral("id"), text(std::string(rawValue(row.category)))},
            {QStringLiteral("title"), text(row.title)},
            {QStringLiteral("subtitle"), text(row.subtitle)},
            {QStringLiteral("symbol"), text(row.symbol)},
            {QStringLiteral("themeIcon"), themeIcon(row.category)},
            {QStringLiteral("sizeText"), text(row.sizeText)},
            {QStringLiteral("openable"), row.openable}};
}

}  // namespace

StoragePaneModel::StoragePaneModel(StoragePaneInput input, QObject* parent) : QObject(parent), m_input(std::move(input))
{
    if (m_input.inventory) {
        for (auto signal : {&StorageInventory::sizesChanged, &StorageInventory::availableBytesChanged,
                            &StorageInventory::isMeasuringChanged}) {
            connect(m_input.inventory, signal, this, &StoragePaneModel::refresh);
        }
        connect(m_input.inventory, &StorageInventory::isMeasuringChanged, this, &StoragePaneModel::measuringChanged);
    }
    refresh();
}

StoragePaneModel::~StoragePaneModel()
{
    *m_alive = false;
}

void StoragePaneModel::refresh()
{
    StoragePanePresentation next;
    if (m_input.inventory) {
        next = StoragePanePresentation::make(m_input.inventory->sizes(), m_input.inventory->availableBytes(),
                                             m_input.inventory->isMeasuring(), m_input.detail != nullptr, decimalMark());
    } else {
        next = StoragePanePresentation::make({}, std::nullopt, false, false, decimalMark());
    }
    if (next == m_shown) {
        return;
    }
    m_shown = std::move(next);
    Q_EMIT presentationChanged();
    if (m_detail) {
        refreshSheet();  // the header's size follows the newest measurement
    }
}

bool StoragePaneModel::isMeasuring() const
{
    return m_input.inventory && m_input.inventory->isMeasuring();
}

QVariantList StoragePaneModel::rows() const
{
    QVariantList list;
    for (const auto& row : m_shown.rows) list.append(rowMap(row));
    return list;
}

QVariantMap StoragePaneModel::exportsRow() const
{
    return rowMap(m_shown.exports);
}

QVariantList StoragePaneModel::segments() const
{
    QVariantList list;
    for (const auto& segment : m_shown.segments) {
        list.append(QVariantMap {{QStringLiteral("id"), text(std::string(rawValue(segment.segment)))},
                                 {QStringLiteral("title"), text(segment.title)},
                                 {QStringLiteral("color"), text(segment.color)},
                                 {QStringLiteral("fraction"), segment.fraction},
                                 {QStringLiteral("bytesText"), text(segment.bytesText)},
                                 {QStringLiteral("accessibilityLabel"), text(segment.accessibilityLabel)}});
    }
    return list;
}

void StoragePaneModel::measure()
{
    if (!m_input.inventory) {
        return;
    }
    [](QPointer<StoragePaneModel> self, QPointer<StorageInventory> inventory) -> QCoro::Task<void> {
        co_await inventory->measure();
        if (self) Q_EMIT self->measured();
    }(QPointer<StoragePaneModel>(this), QPointer<StorageInventory>(m_input.inventory));
}

void StoragePaneModel::appeared()
{
    measure();
    if (!m_input.counts) {
        return;
    }
    QFuture<StorageMeetingCounts> counting = runOnWorker([counts = m_input.counts] { return counts(); });
    [](QPointer<StoragePaneModel> self, QFuture<StorageMeetingCounts> counting) -> QCoro::Task<void> {
        const StorageMeetingCounts counts = co_await counting;
        if (self && !(counts == self->m_counts)) {
            self->m_counts = counts;
            Q_EMIT self->countsChanged();
        }
    }(QPointer<StoragePaneModel>(this), counting);
}

void StoragePaneModel::moveRunningChanged(bool running)
{
    const bool ended = m_moveRunning && !running;
    m_moveRunning = running;
    if (ended) {
        measure();  // a move that starts changes nothing yet
    }
}

void StoragePaneModel::open(const QString& category)
{
    const auto chosen = fromRawValue<StorageCategory>(category.toStdString());
    if (!chosen || !m_input.detail || !StorageCategoryText::opensDetail(*chosen)) {
        return;
    }
    const std::uint64_t opening = ++m_opening;
    QFuture<StorageDetailContent> reading = runOnWorker([detail = m_input.detail, c = *chosen] { return detail->content(c); });
    [](QPointer<StoragePaneModel> self, QFuture<StorageDetailContent> reading, std::uint64_t opening) -> QCoro::Task<void> {
        StorageDetailContent content = co_await reading;
        if (!self || opening != self->m_opening) {
            co_return;  // closed or another category asked for since
        }
        self->m_detail = std::move(content);
        self->m_selection.clear();
        self->m_sortColumn = QStringLiteral("size");
        self->m_sortAscending = false;
        self->refreshSheet();
    }(QPointer<StoragePaneModel>(this), reading, opening);
}

void StoragePaneModel::closeDetail()
{
    ++m_opening;
    if (!m_detail) {
        return;
    }
    m_detail.reset();
    m_selection.clear();
    Q_EMIT detailChanged();
}

void StoragePaneModel::refreshSheet()
{
    if (!m_detail) {
        return;
    }
    const auto size = m_input.inventory ? m_input.inventory->sizes().find(m_detail->category)
                                        : std::map<StorageCategory, StorageSize>::const_iterator {};
    const std::int64_t bytes = m_input.inventory && size != m_input.inventory->sizes().end() ? size->second.orZero() : 0;
    m_sheet = StorageDetailSheetPresentation::make(*m_detail, bytes, m_selection, decimalMark());
    Q_EMIT detailChanged();
}

QString StoragePaneModel::detailSymbol() const
{
    return m_detail ? text(std::string(StorageCategoryText::systemImage(m_detail->category))) : QString();
}

QString StoragePaneModel::detailExplanation() const
{
    return m_detail ? text(m_detail->explanation) : QString();
}

QStringList StoragePaneModel::detailColumns() const
{
    if (!m_detail) {
        return {};
    }
    QStringList columns {text(m_detail->columns.name), text(m_detail->columns.context)};
    if (!m_detail->columns.detail.empty()) columns.append(text(m_detail->columns.detail));
    columns.append(QStringLiteral("Size"));
    return columns;
}

QVariantList StoragePaneModel::detailRows() const
{
    if (!m_detail) {
        return {};
    }
    std::vector<StorageDetailRow> rows = StorageDetailSheetPresentation::sortedBySize(m_detail->rows);
    if (m_sortColumn != QStringLiteral("size") || m_sortAscending) {
        const auto key = [this](const StorageDetailRow& row) -> QString {
            if (m_sortColumn == QStringLiteral("name")) return text(row.name);
            if (m_sortColumn == QStringLiteral("context")) return text(row.context);
            return text(row.detail);
        };
        std::ranges::stable_sort(rows, [&](const StorageDetailRow& a, const StorageDetailRow& b) {
            if (m_sortColumn == QStringLiteral("size")) return m_sortAscending ? a.bytes < b.bytes : a.bytes > b.bytes;
            const int order = m_sortColumn == QStringLiteral("name") ? QString::compare(key(a), key(b))
                                                                      : QString::localeAwareCompare(key(a), key(b));
            return m_sortAscending ? order < 0 : order > 0;
        });
    }
    const std::string mark = decimalMark();
    QVariantList list;
    for (const StorageDetailRow& row : rows) {
        list.append(QVariantMap {{QStringLiteral("id"), text(row.id)},
                                 {QStringLiteral("name"), text(row.name)},
                                 {QStringLiteral("context"), text(row.context)},
                                 {QStringLiteral("detail"), text(row.detail)},
                                 {QStringLiteral("sizeText"), text(StorageByteFormat::format(row.bytes, mark))},
                                 {QStringLiteral("reason"), text(row.protectionReason.value_or(""))},
                                 {QStringLiteral("selected"), m_selection.contains(row.id)}});
    }
    return list;
}

QVariantList StoragePaneModel::breakdown() const
{
    QVariantList list;
    if (m_detail) {
        for (const auto& entry : m_detail->breakdown) {
            list.append(QVariantMap {{QStringLiteral("label"), text(entry.label)}, {QStringLiteral("note"), text(entry.note)}});
        }
    }
    return list;
}

void StoragePaneModel::select(const QString& id, bool extend)
{
    const std::string key = id.toStdString();
    if (!extend) {
        m_selection = {key};
    } else if (!m_selection.erase(key)) {
        m_selection.insert(key);
    }
    refreshSheet();
}

void StoragePaneModel::sortBy(const QString& column)
{
    if (column == m_sortColumn) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortColumn = column;
        m_sortAscending = column != QStringLiteral("size");
    }
    Q_EMIT detailChanged();
}

void StoragePaneModel::removeSelected()
{
    if (!m_detail || !m_sheet.removalEnabled) {
        return;
    }
    const StorageCategory category = m_detail->category;
    const std::set<std::string> ids = m_selection;
    closeDetail();
    if (!m_input.onRemove) {
        return;
    }
    QFuture<bool> removing = runOnWorker([remove = m_input.onRemove, category, ids] {
        remove(category, ids);
        return true;
    });
    [](QPointer<StoragePaneModel> self, QFuture<bool> removing) -> QCoro::Task<void> {
        co_await removing;
        if (self) self->measure();
    }(QPointer<StoragePaneModel>(this), removing);
}

void StoragePaneModel::showInFolder()
{
    if (m_detail && m_input.onShowInFolder) {
        m_input.onShowInFolder(m_detail->category);
    }
}

void StoragePaneModel::openMeetings()
{
    closeDetail();
    if (m_input.onOpenMeetings) {
        m_input.onOpenMeetings();
    }
}

void StoragePaneModel::removeAllData()
{
    // No measurement follows: the application quits and starts again empty.
    if (m_input.onRemoveAllData) {
        m_input.onRemoveAllData();
    }
}

std::unique_ptr<QObject> makeStoragePane(StoragePaneInput input)
{
    return std::make_unique<StoragePaneModel>(std::move(input));
}
