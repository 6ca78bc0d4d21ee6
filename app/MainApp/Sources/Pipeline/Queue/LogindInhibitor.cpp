#include "Pipeline/Queue/LogindInhibitor.h"

#include "Support/Logging.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTask>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

TALLYHOLLOW_LOG(lcInhibitor, "ProcessingActivity")

namespace {

// The lock is the descriptor logind hands back; closing our copy releases it.
struct InhibitorLock {
    QDBusUnixFileDescriptor descriptor;
    bool released = false;
};

class InhibitorToken final : public ProcessingActivityToken {
public:
    explicit InhibitorToken(std::shared_ptr<InhibitorLock> lock) : m_lock(std::move(lock)) {}
    ~InhibitorToken() override
    {
        m_lock->released = true;
        m_lock->descriptor = QDBusUnixFileDescriptor();
    }

private:
    std::shared_ptr<InhibitorLock> m_lock;
};

QCoro::Task<void> acquire(std::shared_ptr<InhibitorLock> lock, QDBusPendingCall call)
{
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = co_await call;
    if (reply.isError()) {
        qCInfo(lcInhibitor) << "No idle inhibitor:" << reply.error().name();
    } else if (!lock->released) {
        lock->descriptor = reply.value();
    }
}

}  // namespace

LogindInhibitor::LogindInhibitor(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

std::unique_ptr<ProcessingActivityToken> LogindInhibitor::begin() const
{
    auto lock = std::make_shared<InhibitorLock>();
    if (m_bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("idle") << QStringLiteral("Tallyhollow") << QString::fromUtf8(reason)
             << QStringLiteral("block");
        acquire(lock, m_bus.asyncCall(call));
    }
    return std::make_unique<InhibitorToken>(std::move(lock));
}
