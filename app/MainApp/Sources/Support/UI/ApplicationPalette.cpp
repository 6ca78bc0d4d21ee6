#include "Support/UI/ApplicationPalette.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>

ApplicationPaletteFollower::ApplicationPaletteFollower(QObject* parent)
    : QObject(parent)
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

ApplicationPaletteFollower::~ApplicationPaletteFollower()
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool ApplicationPaletteFollower::eventFilter(QObject* watched, QEvent* event)
{
    // Show comes before the first frame, so no frame is drawn in the style's colours.
    if (event->type() == QEvent::Show) {
        if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
            QEvent change(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(window, &change);
        }
    }
    return QObject::eventFilter(watched, event);
}
