#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The call-detection ignore list is kept normalized: entries trimmed of white space and line
// breaks, blanks dropped, later spellings of an identifier already seen (ignoring case)
// dropped so the first spelling wins, then sorted case-insensitively (stable).
QStringList normalizedIgnoredBundleIDs(const QStringList& bundleIDs);

// The display names worth keeping at start: those keyed (as stored) by the lower-case form
// of a listed identifier, with a name that is not empty.
QMap<QString, QString> ignoredAppNamesForListedIDs(const QMap<QString, QString>& names, const QStringList& normalizedIDs);
