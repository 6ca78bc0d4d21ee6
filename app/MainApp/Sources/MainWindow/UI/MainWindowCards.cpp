#include "MainWindow/UI/MainWindowCards.h"

#include "Settings/Window/ThirdPartyLicensesPresentation.h"

#include "Inference/ThirdPartyNotices.h"
#include "MainWindow/ShortcutCheatSheet.h"

#include <QVariantMap>

QVariantList ShortcutCheatSheetModel::groups() const
{
    QVariantList groups;
    for (const auto& group : ShortcutCheatSheet::groups()) {
        QVariantList items;
        for (const auto& item : group.items) {
            items.push_back(QVariantMap {{QStringLiteral("title"), QString::fromStdString(item.title)},
                                         {QStringLiteral("shortcut"), QString::fromStdString(item.shortcut)}});
        }
        groups.push_back(QVariantMap {{QStringLiteral("title"), QString::fromStdString(group.title)},
                                      {QStringLiteral("items"), items}});
    }
    return groups;
}

ThirdPartyNoticesModel::ThirdPartyNoticesModel(QObject* parent)
    : QObject(parent)
{
    const auto& document = ThirdPartyNotices::bundled();
    if (!document) {
        m_errorMessage = QString::fromStdString(document.error().userMessage());
        return;
    }
    m_loaded = true;
    for (const auto& entry : document->entries) {
        m_entries.push_back(ThirdPartyLicensesPresentation::entry(entry));
    }
    m_countLine = ThirdPartyLicensesPresentation::countLine(static_cast<int>(document->entries.size()));
}
