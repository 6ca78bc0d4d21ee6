#pragma once

#include "Intents/IntentActions.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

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

    // The desktop entry's actions ("--action=<name>"): their short titles and the method each runs.
    struct DesktopAction {
        const char* name;
        const char* title;
        const char* method;
    };
    static const std::vector<DesktopAction>& desktopActions();
    static std::optional<DesktopAction> desktopAction(std::string_view name);
    // Runs the action in this process, as a call over the bus would.
    void run(const DesktopAction& action);
    // Asks the instance that owns `instanceName` to run the action; false when it did not answer.
    static bool request(QDBusConnection bus, const QString& instanceName, const DesktopAction& action);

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
