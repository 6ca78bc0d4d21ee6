#include "Settings/Store/IgnoredApps.h"

#include <QSet>

#include <algorithm>

QStringList normalizedIgnoredBundleIDs(const QStringList& bundleIDs)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString& entry : bundleIDs) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        const QString folded = trimmed.toLower();
        if (seen.contains(folded)) {
            continue;
        }
        seen.insert(folded);
        kept.append(trimmed);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return kept;
}

QMap<QString, QString> ignoredAppNamesForListedIDs(const QMap<QString, QString>& names, const QStringList& normalizedIDs)
{
    QSet<QString> listed;
    for (const QString& id : normalizedIDs) {
        listed.insert(id.toLower());
    }
    QMap<QString, QString> kept;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (listed.contains(it.key()) && !it.value().isEmpty()) {
            kept.insert(it.key(), it.value());
        }
    }
    return kept;
}
