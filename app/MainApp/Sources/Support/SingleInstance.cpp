#include "Support/SingleInstance.h"

#include "Support/Digest.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

std::string SingleInstanceError::userMessage() const
{
    switch (kind) {
    case Kind::heldByAnotherInstance:
        return "Tallyhollow is already running with this data folder.";
    case Kind::lockFailed:
        return std::string("Couldn't lock the data folder (") + std::strerror(systemError) + ").";
    case Kind::busUnavailable:
        return "Couldn't reach the session bus to talk to the running Tallyhollow.";
    case Kind::noAnswer:
        return "The running Tallyhollow did not answer.";
    }
    return {};
}

std::expected<SingleInstanceLock, SingleInstanceError> SingleInstanceLock::acquire(const std::filesystem::path& dataDir)
{
    const std::filesystem::path path = dataDir / fileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::lockFailed, errno});
    }
    SingleInstanceLock lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::heldByAnotherInstance});
        }
        return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::lockFailed, errno});
    }
    return lock;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0) {
        ::close(m_fd);  // releases the lock
    }
}

InstanceActivation::InstanceActivation(QObject* parent) : QObject(parent) {}

QString InstanceActivation::serviceName(const std::filesystem::path& dataDir)
{
    const std::string folder = std::filesystem::absolute(dataDir).lexically_normal().string();
    return QStringLiteral("com.tallyhollow.Tallyhollow.Instance_") + QString::fromStdString(digest::sha256Prefix(folder, 16));
}

std::expected<void, SingleInstanceError> InstanceActivation::publish(const std::filesystem::path& dataDir)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::busUnavailable});
    }
    if (!bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots)
        || !bus.registerService(serviceName(dataDir))) {
        return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::busUnavailable});
    }
    return {};
}

std::expected<void, SingleInstanceError> InstanceActivation::requestShowMainWindow(
    const std::filesystem::path& dataDir, const QStringList& switches, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::busUnavailable});
    }
    const QString service = serviceName(dataDir);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The running instance takes its lock before it publishes, so allow it a moment.
    for (;;) {
        if (bus.interface()->isServiceRegistered(service)) {
            QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(objectPath),
                                                               QStringLiteral("com.tallyhollow.Tallyhollow.Instance"),
                                                               QStringLiteral("ShowMainWindow"));
            call << switches;
            const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
            if (reply.type() == QDBusMessage::ReplyMessage) {
                return {};
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::noAnswer});
        }
        QThread::msleep(100);
    }
}

void InstanceActivation::ShowMainWindow(const QStringList& switches)
{
    Q_EMIT showMainWindowRequested(switches);
}
