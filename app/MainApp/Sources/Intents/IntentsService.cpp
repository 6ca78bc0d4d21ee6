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
