#include "Support/UI/DesktopLinks.h"

#include "Support/Platform/DesktopHandOff.h"

#include <QUrl>

bool DesktopLinks::open(const QString& url)
{
    auto opened = DesktopHandOff::open(QUrl(url));
    if (!opened) {
        Q_EMIT failed(QString::fromStdString(opened.error().userMessage()));
        return false;
    }
    return true;
}
