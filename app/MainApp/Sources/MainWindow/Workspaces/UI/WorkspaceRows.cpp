#include "MainWindow/Workspaces/UI/WorkspaceRows.h"

namespace WorkspaceRows {

QString colorCode(WorkspaceColor color)
{
    const auto code = WorkspaceColors::code(color);
    return QString::fromLatin1(code.data(), qsizetype(code.size()));
}

QVariantMap row(const WorkspaceSwitcherPresentation::Row& r)
{
    QVariantMap map {{QStringLiteral("id"), QString::fromStdString(r.id.rawValue)},
                     {QStringLiteral("name"), QString::fromStdString(r.name)},
                     {QStringLiteral("initials"), QString::fromStdString(r.initials)},
                     {QStringLiteral("colorCode"), colorCode(r.color)},
                     {QStringLiteral("isActive"), r.isActive}};
    if (r.shortcutDigit) map.insert(QStringLiteral("digit"), *r.shortcutDigit);
    return map;
}

QVariantList rows(const WorkspaceSwitcherPresentation& presentation)
{
    QVariantList list;
    for (const auto& r : presentation.rows) list << row(r);
    return list;
}

}  // namespace WorkspaceRows
