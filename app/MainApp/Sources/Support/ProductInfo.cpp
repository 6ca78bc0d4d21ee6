#include "Support/ProductInfo.h"

#include <QChar>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace ProductInfo {

std::string releaseNotesURL(std::string_view version)
{
    // Letters and digits in any script count, as the page's anchors are made the same way.
    const QString lowered = QString::fromUtf8(version.data(), qsizetype(version.size())).toLower();
    QString anchor;
    for (const QChar c : lowered) {
        if (c.isLetterOrNumber() || c == u'-') {
            anchor.append(c);
        }
    }
    std::string url(releaseNotesPage);
    if (!anchor.isEmpty()) {
        url += '#';
        url += anchor.toStdString();
    }
    return url;
}

std::string feedbackMailtoURL(std::string_view appVersion)
{
    const QString version = appVersion.empty() ? QStringLiteral("?")
                                               : QString::fromUtf8(appVersion.data(), qsizetype(appVersion.size()));
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QString::fromUtf8(supportAddress.data(), qsizetype(supportAddress.size())));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Tallyhollow feedback (%1)").arg(version));
    url.setQuery(query);
    if (!url.isValid()) {
        return "mailto:" + std::string(supportAddress);
    }
    return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace ProductInfo
