#pragma once

#include "Support/SerialQueue.h"
#include "Vault/LockedMeetingsEntry.h"
#include "Vault/LockedMeetingsPresentation.h"
#include "Vault/VaultUnlock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

// The locked-meetings screen's model. Unlocking and setting aside touch the keyring and the
// disk, so they run on a worker; their results come back here, on the GUI thread.
class LockedMeetingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(Failure failure READ failure CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY presentationChanged)
    Q_PROPERTY(QString explanation READ explanation NOTIFY presentationChanged)
    Q_PROPERTY(bool showsCodeEntry READ showsCodeEntry NOTIFY presentationChanged)
    Q_PROPERTY(bool showsSetAside READ showsSetAside NOTIFY presentationChanged)
    Q_PROPERTY(bool showsRestart READ showsRestart NOTIFY presentationChanged)
    Q_PROPERTY(bool showsQuit READ showsQuit NOTIFY presentationChanged)
    Q_PROPERTY(bool canUnlock READ canUnlock NOTIFY presentationChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY presentationChanged)
    Q_PROPERTY(bool hasProblem READ hasProblem NOTIFY presentationChanged)
    Q_PROPERTY(QString typed READ typed WRITE setTyped NOTIFY typedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum class Failure {
        KeyMissingButVaultExists,
        VaultUnreadable,
        MigrationFailed,
        AuthenticationDeclined,
        ArchiveFromNewerVersion,
    };
    Q_ENUM(Failure)

    struct Actions {
        std::function<VaultUnlockOutcome(const TransferCode&)> unlock;  // worker thread
        std::function<void()> onUnlocked;                               // GUI thread
        // Worker thread; true when the meetings were set aside (a failure is logged there).
        // Empty: "Continue Without Them" is not offered.
        std::function<bool()> setAside;
        std::function<void()> onSetAside;  // GUI thread, after a successful set-aside
        std::function<void()> onRestart;
        std::function<void()> onQuit;
    };

    LockedMeetingsModel(MeetingsVaultFailure failure, Actions actions, QObject* parent = nullptr);
    ~LockedMeetingsModel() override;

    Failure failure() const noexcept;
    QString title() const { return QString::fromStdString(m_shown.title); }
    QString explanation() const { return QString::fromStdString(m_shown.explanation); }
    bool showsCodeEntry() const noexcept { return m_shown.showsCodeEntry; }
    bool showsSetAside() const noexcept { return m_shown.showsSetAside; }
    bool showsRestart() const noexcept { return m_shown.showsRestart; }
    bool showsQuit() const noexcept { return m_shown.showsQuit; }
    bool canUnlock() const noexcept { return m_shown.canUnlock; }
    QString problem() const { return QString::fromStdString(m_shown.problem.value_or(std::string())); }
    bool hasProblem() const noexcept { return m_shown.problem.has_value(); }
    QString typed() const { return m_typed; }
    void setTyped(const QString& typed);
    bool busy() const noexcept { return m_busy; }

    // Return in the field or "Unlock Meetings": text that is not a code only clears the problem.
    Q_INVOKABLE void submit();
    // The confirmed "Continue Without Them".
    Q_INVOKABLE void setAside();
    Q_INVOKABLE void restart();
    Q_INVOKABLE void quit();

Q_SIGNALS:
    void presentationChanged();
    void typedChanged();
    void busyChanged();

private:
    void refresh();
    void setBusy(bool busy);
    void finishAttempt(const LockedMeetingsEntry::Attempt& attempt);
    void finishSetAside(bool setAside);

    MeetingsVaultFailure m_failure;
    Actions m_actions;
    QString m_typed;
    std::optional<std::string> m_problem;
    bool m_busy = false;
    LockedMeetingsPresentation m_shown;
    std::unique_ptr<SerialQueue> m_worker;  // last: joins before the rest goes
};
