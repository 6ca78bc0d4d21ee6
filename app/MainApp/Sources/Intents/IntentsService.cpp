#include "Intents/IntentsService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QPointer>

namespace {

QCoro::Task<> replyLater(QPointer<IntentsService> service, QDBusConnection bus, QDBusMessage call,
                         QCoro::Task<std::expected<int, IntentActionError>> work)
{
    const auto result = co_await std::move(work);
    if (!service) {
        co_return;
    }
    if (result) {
        bus.send(call.createReply(*result));
    } else {
        bus.send(call.createErrorReply(dbusErrorName(result.error()), QString::fromStdString(userMessage(result.error()))));
    }
}

}  // namespace

IntentsService::IntentsService(std::function<IntentActionHandling*()> handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

bool IntentsService::publish(QDBusConnection bus, const QString& instanceName)
{
    if (!bus.isConnected() || !bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots)) {
        return false;
    }
    if (!instanceName.isEmpty()) {
        bus.registerService(instanceName);
    }
    // The first instance keeps the well-known name; later ones answer on their own name only.
    if (auto* names = bus.interface()) {
        names->registerService(QString::fromLatin1(wellKnownName), QDBusConnectionInterface::DontQueueService,
                               QDBusConnectionInterface::DontAllowReplacement);
    }
    return true;
}

void IntentsService::answer(const std::expected<void, IntentActionError>& result)
{
    if (!result && calledFromDBus()) {
        sendErrorReply(dbusErrorName(result.error()), QString::fromStdString(userMessage(result.error())));
    }
}

void IntentsService::StartCallDetection()
{
    answer(IntentActions::startWatching(m_handler()));
}

void IntentsService::StopCallDetection()
{
    answer(IntentActions::stopWatching(m_handler()));
}

void IntentsService::RecordApp()
{
    answer(IntentActions::recordApp(m_handler()));
}

void IntentsService::OpenLastSummary()
{
    answer(IntentActions::openLastSummary(m_handler()));
}

int IntentsService::AddMeetingFromFiles(const QStringList& files)
{
    std::vector<std::string> paths;
    for (const QString& file : files) {
        paths.push_back(file.toStdString());
    }
    if (!calledFromDBus()) {
        return 0;
    }
    // The pipeline answers later: the reply leaves when it has.
    setDelayedReply(true);
    replyLater(this, connection(), message(), IntentActions::addMeetingFromFiles(m_handler(), std::move(paths)));
    return 0;
}

const std::vector<IntentsService::DesktopAction>& IntentsService::desktopActions()
{
    static const std::vector<DesktopAction> actions {
        {"start-call-detection", IntentActions::startTitle, "StartCallDetection"},
        {"stop-call-detection", IntentActions::stopTitle, "StopCallDetection"},
        {"record-app", IntentActions::recordAppTitle, "RecordApp"},
        {"open-last-summary", IntentActions::openLastSummaryTitle, "OpenLastSummary"},
    };
    return actions;
}

std::optional<IntentsService::DesktopAction> IntentsService::desktopAction(std::string_view name)
{
    for (const auto& action : desktopActions()) {
        if (name == action.name) {
            return action;
        }
    }
    return std::nullopt;
}

void IntentsService::run(const DesktopAction& action)
{
    QMetaObject::invokeMethod(this, action.method, Qt::DirectConnection);
}

bool IntentsService::request(QDBusConnection bus, const QString& instanceName, const DesktopAction& action)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(instanceName, QString::fromLatin1(objectPath),
                                                             QStringLiteral("com.tallyhollow.Tallyhollow.Intents"),
                                                             QString::fromLatin1(action.method));
    // A refusal of ours is an answer too: the running instance has decided.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage
        || (reply.type() == QDBusMessage::ErrorMessage && reply.errorName().startsWith(QStringLiteral("com.tallyhollow.Tallyhollow.Error.")));
}
