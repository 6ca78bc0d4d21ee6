#pragma once

#include "Intents/IntentActions.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <functional>

// The actions on the session bus: one method per action on
// /com/tallyhollow/Tallyhollow/Intents, refusals as named D-Bus errors with their sentences.
class IntentsService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tallyhollow.Tallyhollow.Intents")
public:
    static constexpr const char* objectPath = "/com/tallyhollow/Tallyhollow/Intents";
    static constexpr const char* wellKnownName = "com.tallyhollow.Tallyhollow";

    // `handler` gives the application state, or none once it is gone.
    explicit IntentsService(std::function<IntentActionHandling*()> handler, QObject* parent = nullptr);

    // Exports the object on `bus` and claims `instanceName` and, when no other instance holds
    // it yet, the well-known name. False when the object could not be exported.
    bool publish(QDBusConnection bus, const QString& instanceName);

public Q_SLOTS:
    Q_SCRIPTABLE void StartCallDetection();
    Q_SCRIPTABLE void StopCallDetection();
    Q_SCRIPTABLE void RecordApp();
    Q_SCRIPTABLE void OpenLastSummary();
    Q_SCRIPTABLE int AddMeetingFromFiles(const QStringList& files);

private:
    void answer(const std::expected<void, IntentActionError>& result);

    std::function<IntentActionHandling*()> m_handler;
};
