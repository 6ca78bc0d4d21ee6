#pragma once

#include "Meetings/People/SpeakerErasure.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class MeetingsDatabase;
class NotificationBus;

// The People list's way to forget a person: the database work runs off the GUI thread, the
// last failure stays for display, and the rest of the application hears what changed.
class SpeakerErasureService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
public:
    SpeakerErasureService(std::shared_ptr<MeetingsDatabase> database, NotificationBus& notifications,
                          QObject* parent = nullptr);

    // None when the plan could not be computed; lastError stays as it was.
    QCoro::Task<std::optional<SpeakerErasurePlan>> plan(std::string name, WorkspaceID workspace);
    // None when refused or failed (lastError then says why, and nothing is posted).
    QCoro::Task<std::optional<SpeakerErasureOutcome>> forget(std::string name, WorkspaceID workspace);

    QString lastError() const { return m_lastError.value_or(QString()); }
    bool hasLastError() const { return m_lastError.has_value(); }

Q_SIGNALS:
    void lastErrorChanged();

private:
    void setLastError(std::optional<QString> error);

    std::shared_ptr<MeetingsDatabase> m_database;
    NotificationBus& m_notifications;
    std::optional<QString> m_lastError;
};
