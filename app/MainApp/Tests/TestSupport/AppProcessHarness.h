#pragma once

// The built application as a separate process under the test services, judged from outside: its
// standard error, python3-dbusmock's notification daemon on the test session bus, and files.

#include "TemporaryFolder.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace apptest {

// Generous: a launch on a machine shared by several builds can take long.
inline constexpr int launchTimeoutMs = 90'000;

class AppProcess {
public:
    // `home` holds the data folder ("data"), the configuration ("config") and the home folder.
    explicit AppProcess(std::filesystem::path home) : m_home(std::move(home)) {}
    ~AppProcess() { stop(); }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    std::filesystem::path dataDir() const { return m_home / "data"; }
    std::filesystem::path configDir() const { return m_home / "config"; }

    // `environment` adds or replaces variables; an empty value removes one.
    bool start(const QString& program, const QStringList& arguments,
               const std::map<QString, QString>& environment = {})
    {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("TALLYHOLLOW_DATA_DIR"), QString::fromStdString(dataDir().string()));
        variables.insert(QStringLiteral("HOME"), QString::fromStdString(m_home.string()));
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(configDir().string()));
        variables.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((m_home / "share").string()));
        variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        variables.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.tallyhollow.*.info=true"));
        variables.remove(QStringLiteral("TALLYHOLLOW_DEBUG_SUPPRESS_AUTOWATCH"));
        for (const auto& [name, value] : environment) {
            if (value.isEmpty()) {
                variables.remove(name);
            } else {
                variables.insert(name, value);
            }
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(variables);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_clock.start();
        m_process->start(program, arguments);
        return m_process->waitForStarted(30'000);
    }

    // Reads what the process wrote so far; each line keeps the time it was first seen.
    void pump(int waitMs = 50)
    {
        if (!m_process) {
            return;
        }
        if (m_process->state() != QProcess::NotRunning) {
            m_process->waitForReadyRead(waitMs);
        }
        const QByteArray more = m_process->readAll();
        m_output += more;
        m_pending += more;
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            m_lines.push_back({m_clock.elapsed(), m_pending.left(end)});
            m_pending.remove(0, end + 1);
        }
    }

    // Milliseconds after the start at which a line containing `text` was first seen; none when
    // it did not come within `timeoutMs` (or the process ended first).
    std::optional<qint64> waitForLine(const QByteArray& text, int timeoutMs = launchTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (const auto& [at, line] : m_lines) {
                if (line.contains(text)) {
                    return at;
                }
            }
            if (deadline.hasExpired() || !m_process || (m_process->state() == QProcess::NotRunning && m_process->bytesAvailable() == 0)) {
                pump(0);
                for (const auto& [at, line] : m_lines) {
                    if (line.contains(text)) {
                        return at;
                    }
                }
                return std::nullopt;
            }
            pump();
        }
    }

    // Keeps reading for `ms` without expecting anything.
    void watchFor(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            pump();
        }
    }

    int countLines(const QByteArray& text) const
    {
        int count = 0;
        for (const auto& [at, line] : m_lines) {
            count += line.contains(text) ? 1 : 0;
        }
        return count;
    }

    const QByteArray& output() const noexcept { return m_output; }
    // Milliseconds since the start, on the clock the lines' times are given in.
    qint64 elapsed() const { return m_clock.elapsed(); }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

    // Sends `signal` (SIGTERM: what a logout sends) and waits for the end.
    bool signalAndWait(int signal, int timeoutMs = 60'000)
    {
        if (!m_process || m_process->state() == QProcess::NotRunning) {
            return false;
        }
        ::kill(pid_t(m_process->processId()), signal);
        const bool ended = m_process->waitForFinished(timeoutMs);
        pump(0);
        return ended;
    }
    QProcess::ExitStatus exitStatus() const { return m_process->exitStatus(); }
    int exitCode() const { return m_process->exitCode(); }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning) {
            return;
        }
        m_process->terminate();
        if (!m_process->waitForFinished(30'000)) {
            m_process->kill();
            m_process->waitForFinished(10'000);
        }
    }

private:
    std::filesystem::path m_home;
    std::unique_ptr<QProcess> m_process;
    QElapsedTimer m_clock;
    QByteArray m_output;
    QByteArray m_pending;
    std::vector<std::pair<qint64, QByteArray>> m_lines;
};

// python3-dbusmock's notification daemon on the session bus, with its call log in a file.
class NotificationDaemonMock {
public:
    explicit NotificationDaemonMock(std::filesystem::path log) : m_log(std::move(log)) {}
    ~NotificationDaemonMock()
    {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }

    bool start()
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                         QStringLiteral("notification_daemon"), QStringLiteral("-l"), QString::fromStdString(m_log.string())});
        if (!m_process.waitForStarted(10'000)) {
            return false;
        }
        QDeadlineTimer deadline(30'000);
        while (!deadline.hasExpired()) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))) {
                return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    QByteArray log() const
    {
        QFile file(QString::fromStdString(m_log.string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // True once a Notify call whose arguments contain `text` was logged.
    bool waitForNotify(const QByteArray& text, int timeoutMs = launchTimeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            for (const QByteArray& line : log().split('\n')) {
                if (line.contains(" Notify ") && line.contains(text)) {
                    return true;
                }
            }
            QTest::qWait(100);
        }
        return false;
    }

    // The server's answer to a click: the notification's id and the action key ("default" for
    // the notification itself).
    bool invokeAction(uint id, const QString& actionKey) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        call << QStringLiteral("org.freedesktop.Notifications") << QStringLiteral("ActionInvoked") << QStringLiteral("us")
             << QVariantList {QVariant::fromValue(id), actionKey};
        return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
    }

private:
    std::filesystem::path m_log;
    QProcess m_process;
};

}  // namespace apptest
