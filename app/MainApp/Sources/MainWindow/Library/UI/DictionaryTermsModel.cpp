#include "MainWindow/Library/UI/DictionaryTermsModel.h"

#include "Cleanup/TerminologyStore.h"
#include "MainWindow/Library/DictionarySectionState.h"

#include <QLocale>
#include <QStringList>

namespace {

// Past this many runs a reset is cheaper for a view than one signal per run.
constexpr std::size_t mostRunsMovedInPlace = 64;

QStringList spellings(const TerminologyEntryRow& row)
{
    QStringList list;
    list.reserve(qsizetype(row.entry.variants.size()));
    for (const auto& variant : row.entry.variants) list << QString::fromStdString(variant.text);
    return list;
}

}  // namespace

DictionaryTermsModel::DictionaryTermsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void DictionaryTermsModel::follow(TerminologyStore* store)
{
    if (m_store) m_store->disconnect(this);
    beginResetModel();
    m_store = store;
    m_rows = store ? store->visibleIndices() : std::vector<std::size_t> {};
    endResetModel();
    if (!store) return;
    connect(store, &TerminologyStore::entriesChanged, this, &DictionaryTermsModel::entriesChanged);
    connect(store, &TerminologyStore::visibleEntriesChanged, this, &DictionaryTermsModel::visibleEntriesChanged);
}

int DictionaryTermsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DictionaryTermsModel::data(const QModelIndex& index, int role) const
{
    if (!m_store || !index.isValid() || index.row() < 0 || std::size_t(index.row()) >= m_rows.size()) return {};
    const std::size_t position = m_rows[std::size_t(index.row())];
    if (position >= m_store->entries().size()) return {};
    const TerminologyEntryRow& row = m_store->entries()[position];
    switch (role) {
    case termIDRole:
        return QString::fromStdString(row.entry.id);
    case Qt::DisplayRole:
    case canonicalTextRole:
        return QString::fromStdString(row.entry.canonicalText);
    case variantsRole:
        return spellings(row);
    case isEnabledRole:
        return row.isEnabled;
    case a11yLabelRole:
        return QString::fromStdString(DictionarySectionPresentation::termAccessibilityLabel(row));
    case chipsLabelRole:
        return QStringLiteral("Recognized as ") + QLocale().createSeparatedList(spellings(row));
    default:
        return {};
    }
}

QHash<int, QByteArray> DictionaryTermsModel::roleNames() const
{
    return {{termIDRole, "termID"},           {canonicalTextRole, "canonicalText"}, {variantsRole, "variants"},
            {isEnabledRole, "isEnabled"},     {a11yLabelRole, "a11yLabel"},         {chipsLabelRole, "chipsLabel"}};
}

QString DictionaryTermsModel::termID(int row) const
{
    return data(index(row), termIDRole).toString();
}

// The loaded list was replaced: the kept positions now point into the new one, so the rows are
// read again; a view keeps its place when the number of rows stayed.
void DictionaryTermsModel::entriesChanged()
{
    const auto& next = m_store->visibleIndices();
    if (next.size() == m_rows.size()) {
        m_rows = next;
        if (!m_rows.empty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    m_rows = next;
    endResetModel();
}

void DictionaryTermsModel::visibleEntriesChanged()
{
    const auto& next = m_store->visibleIndices();
    if (next == m_rows) return;
    const auto runs = DictionaryTableEdits::between(m_rows, next);
    if (runs.size() > mostRunsMovedInPlace) {
        beginResetModel();
        m_rows = next;
        endResetModel();
        return;
    }
    for (const auto& run : runs) {
        const auto first = std::ptrdiff_t(run.first), end = std::ptrdiff_t(run.last) + 1;
        if (run.kind == DictionaryTableEdits::Run::Kind::remove) {
            beginRemoveRows({}, int(run.first), int(run.last));
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + end);
            endRemoveRows();
        } else {
            beginInsertRows({}, int(run.first), int(run.last));
            m_rows.insert(m_rows.begin() + first, next.begin() + first, next.begin() + end);
            endInsertRows();
        }
    }
}
