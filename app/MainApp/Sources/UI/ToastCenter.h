#pragma once

#include "UI/Toast.h"
#include "UI/ToastScheduling.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class UndoManager;

// The transient messages of a window: one toast visible at a time, replaced at once by a newer
// one, shown 6 s with an action and 3 s without, paused while the pointer rests on it, and at
// most 3 waiting while no host view shows the centre. Main thread only.
//
// Hosting is counted per host view: the centre is unhosted only when its last host leaves, and
// its undo manager is that of the host that reported last. (A single flag would let closing one
// of two windows on the same centre queue every later toast unseen.)
class ToastCenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY currentChanged)
    Q_PROPERTY(QString currentId READ currentId NOTIFY currentChanged)
    Q_PROPERTY(QString message READ message NOTIFY currentChanged)
    Q_PROPERTY(bool hasAction READ hasAction NOTIFY currentChanged)
    Q_PROPERTY(QString actionTitle READ actionTitle NOTIFY currentChanged)
    Q_PROPERTY(bool isHosted READ isHosted NOTIFY isHostedChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingChanged)

public:
    static constexpr double secondsWithAction = 6;
    static constexpr double secondsWithoutAction = 3;
    static constexpr std::size_t maxPending = 3;

    // Seconds on a clock that keeps counting through suspend.
    using Clock = std::function<double()>;
    static double bootClockSeconds();

    ToastCenter(std::shared_ptr<ToastScheduling> scheduler, std::shared_ptr<ToastAnnouncing> announcer,
                Clock clock = bootClockSeconds, QObject* parent = nullptr);
    ~ToastCenter() override;

    const std::optional<Toast>& current() const noexcept { return m_current; }
    const std::deque<Toast>& pending() const noexcept { return m_pending; }
    bool isHosted() const noexcept { return !m_hosts.empty(); }
    bool isHovering() const noexcept { return m_isHovering; }
    std::optional<double> remaining() const noexcept { return m_remaining; }
    UndoManager* undoManager() const;

    bool hasCurrent() const noexcept { return m_current.has_value(); }
    QString currentId() const { return m_current ? m_current->id.toString(QUuid::WithoutBraces) : QString(); }
    QString message() const { return m_current ? m_current->message : QString(); }
    bool hasAction() const noexcept { return m_current && m_current->action; }
    QString actionTitle() const { return hasAction() ? m_current->action->title : QString(); }
    int pendingCount() const noexcept { return int(m_pending.size()); }

    void show(Toast toast);
    // A toast with a message and nothing else. Built out of line: the release build's GCC warns
    // falsely about moving a Toast whose empty optional and function were assembled at the call.
    void show(const QString& message);
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void setHovering(bool hovering);
    // A host view came on screen, or its window's undo manager changed. `host` tells the views
    // apart; `undoManager` may be null.
    Q_INVOKABLE void hostDidAppear(QObject* host, QObject* undoManager);
    Q_INVOKABLE void hostDidDisappear(QObject* host);
    // The action button: the current toast's action, then dismiss(); nothing without one.
    Q_INVOKABLE void performAction();

Q_SIGNALS:
    void currentChanged();
    void isHostedChanged();
    void pendingChanged();

private:
    struct Host {
        QObject* host;  // identity only, never dereferenced
        QPointer<UndoManager> undoManager;
    };

    void present(Toast toast);
    void showNextPending();
    void startTimer(const QUuid& toastID, double seconds);
    void cancelWork();
    void clearVisible();
    static double displaySeconds(const Toast& toast);
    static void runOnDismiss(std::optional<Toast>& toast);

    std::shared_ptr<ToastScheduling> m_scheduler;
    std::shared_ptr<ToastAnnouncing> m_announcer;
    Clock m_clock;
    std::optional<Toast> m_current;
    std::vector<Host> m_hosts;  // in the order they last reported
    std::deque<Toast> m_pending;
    std::shared_ptr<ToastScheduledWork> m_work;
    std::optional<double> m_deadline;
    std::optional<double> m_remaining;
    bool m_isHovering = false;
    // The scheduled callbacks hold this weakly: a timer that outlives the centre does nothing.
    std::shared_ptr<ToastCenter*> m_self;
};
