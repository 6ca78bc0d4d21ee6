#include "Permissions/UI/SoundPanel.h"

#include "Support/Platform/AppWindowFocus.h"
#include "Support/WorkerThreads.h"

#include <QFutureWatcher>
#include <QPointer>

SoundPanel::SoundPanel(QObject* parent) : QObject(parent)
{
    auto* watcher = new QFutureWatcher<bool>(this);  // owned by this object
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        setAvailable(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(runOnWorker([] { return SystemSettingsOpener::hasSoundPanel(); }));
}

void SoundPanel::setAvailable(bool available)
{
    if (available == m_available) return;
    m_available = available;
    Q_EMIT availableChanged();
}
