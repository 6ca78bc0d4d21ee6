#include "Support/UI/DesktopLinks.h"

#include "Support/Platform/DesktopHandOff.h"

#include <QPointer>
#include <QUrl>

void DesktopLinks::open(const QString& url)
{
    DesktopHandOff::open(QUrl(url), [self = QPointer<DesktopLinks>(this)](const DesktopHandOffError& error) {
        if (self) Q_EMIT self->failed(QString::fromStdString(error.userMessage()));
    });
}
