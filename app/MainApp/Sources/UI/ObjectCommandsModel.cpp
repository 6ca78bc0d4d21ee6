#include "UI/ObjectCommandsModel.h"

ObjectCommandsModel::ObjectCommandsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

ObjectCommandsModel::ObjectCommandsModel(ObjectCommandList groups, ObjectCommandPresentation presentation,
                                         QObject* parent)
    : QAbstractListModel(parent)
    , m_groups(std::move(groups))
    , m_presentation(presentation)
{
    rebuild();
}

ObjectCommandsModel::~ObjectCommandsModel() = default;

void ObjectCommandsModel::setCommands(ObjectCommandList groups)
{
    const int before = count();
    beginResetModel();
    m_groups = std::move(groups);
    rebuild();
    endResetModel();
    if (count() != before) {
        Q_EMIT countChanged();
    }
}

void ObjectCommandsModel::setPresentation(ObjectCommandPresentation presentation)
{
    if (presentation == m_presentation) {
        return;
    }
    beginResetModel();
    m_presentation = presentation;
    rebuild();
    endResetModel();
}

void ObjectCommandsModel::rebuild()
{
    m_entries = menuEntries(m_groups, m_presentation);
    m_submenus.clear();
    for (const ObjectCommandEntry& entry : m_entries) {
        if (entry.kind == ObjectCommandEntry::Kind::submenu) {
            m_submenus.push_back(std::make_unique<ObjectCommandsModel>(
                m_groups[std::size_t(entry.group)][std::size_t(entry.index)].children, m_presentation));
        } else {
            m_submenus.push_back(nullptr);
        }
    }
}

const ObjectCommand* ObjectCommandsModel::command(int row) const
{
    if (row < 0 || row >= count() || m_entries[std::size_t(row)].index < 0) {
        return nullptr;
    }
    const ObjectCommandEntry& entry = m_entries[std::size_t(row)];
    return &m_groups[std::size_t(entry.group)][std::size_t(entry.index)];
}

int ObjectCommandsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ObjectCommandsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    const ObjectCommandEntry& entry = m_entries[std::size_t(index.row())];
    switch (role) {
    case KindRole:
        return QVariant::fromValue(Kind(entry.kind));
    case TitleRole:
        return entry.title;
    case SymbolRole:
        return entry.symbol;
    case ImageSourceRole:
        return entry.imageSource;
    case DestructiveRole:
        return entry.destructive;
    case EnabledRole:
        return entry.isEnabled;
    case TooltipRole:
        return entry.tooltip;
    case ObjectNameRole:
        return entry.objectName;
    default:
        return {};
    }
}

QHash<int, QByteArray> ObjectCommandsModel::roleNames() const
{
    return {{KindRole, "kind"},
            {TitleRole, "title"},
            {SymbolRole, "symbol"},
            {ImageSourceRole, "imageSource"},
            {DestructiveRole, "destructive"},
            {EnabledRole, "commandEnabled"},
            {TooltipRole, "tooltip"},
            {ObjectNameRole, "commandObjectName"}};
}

QVariantMap ObjectCommandsModel::entry(int row) const
{
    QVariantMap map;
    const auto names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        map.insert(QString::fromLatin1(it.value()), data(index(row), it.key()));
    }
    return map;
}

ObjectCommandsModel* ObjectCommandsModel::submenu(int row) const
{
    return row >= 0 && row < count() ? m_submenus[std::size_t(row)].get() : nullptr;
}

void ObjectCommandsModel::trigger(int row)
{
    const ObjectCommand* chosen = command(row);
    if (!chosen || !chosen->children.empty() || !chosen->isEnabled || !chosen->perform) {
        return;
    }
    const auto perform = chosen->perform;  // the command may replace this model's commands
    perform();
}
