#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGTERM (a logout, a service manager) and SIGINT become a signal on the main loop, so the
// application leaves through its quit path instead of dying mid-write. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const noexcept { return m_notifier != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signal);

private:
    void onReadable();
    std::unique_ptr<QSocketNotifier> m_notifier;
};
