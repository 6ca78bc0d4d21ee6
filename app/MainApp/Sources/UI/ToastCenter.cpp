#include "UI/ToastCenter.h"

#include "Support/UndoManager.h"

#include <time.h>

#include <algorithm>

double ToastCenter::bootClockSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

ToastCenter::ToastCenter(std::shared_ptr<ToastScheduling> scheduler, std::shared_ptr<ToastAnnouncing> announcer,
                         Clock clock, QObject* parent)
    : QObject(parent)
    , m_scheduler(std::move(scheduler))
    , m_announcer(std::move(announcer))
    , m_clock(std::move(clock))
    , m_self(std::make_shared<ToastCenter*>(this))
{
}

// Toasts still held are released without their onDismiss.
ToastCenter::~ToastCenter() = default;

UndoManager* ToastCenter::undoManager() const
{
    return m_hosts.empty() ? nullptr : m_hosts.back().undoManager.data();
}

double ToastCenter::displaySeconds(const Toast& toast)
{
    return toast.action ? secondsWithAction : secondsWithoutAction;
}

void ToastCenter::runOnDismiss(std::optional<Toast>& toast)
{
    if (toast && toast->onDismiss) {
        // Moved out first: exactly once, even if the callback shows another toast.
        auto onDismiss = std::exchange(toast->onDismiss, nullptr);
        onDismiss();
    }
}

void ToastCenter::show(const QString& message)
{
    Toast toast;
    toast.message = message;
    show(std::move(toast));
}

void ToastCenter::show(Toast toast)
{
    if (isHosted()) {
        present(std::move(toast));
        return;
    }
    m_pending.push_back(std::move(toast));
    std::vector<std::optional<Toast>> dropped;
    while (m_pending.size() > maxPending) {
        dropped.emplace_back(std::move(m_pending.front()));
        m_pending.pop_front();
    }
    Q_EMIT pendingChanged();
    for (auto& toast : dropped) {
        runOnDismiss(toast);  // oldest first
    }
}

void ToastCenter::present(Toast toast)
{
    std::optional<Toast> previous = std::move(m_current);
    cancelWork();
    m_remaining.reset();
    m_isHovering = false;
    const QUuid id = toast.id;
    const double seconds = displaySeconds(toast);
    const QString message = toast.message;
    m_current = std::move(toast);
    Q_EMIT currentChanged();
    runOnDismiss(previous);
    if (!m_current || m_current->id != id) {
        return;  // the replaced toast's onDismiss showed another one meanwhile
    }
    m_announcer->announce(message);
    startTimer(id, seconds);
}

void ToastCenter::startTimer(const QUuid& toastID, double seconds)
{
    m_deadline = m_clock() + seconds;
    m_work = m_scheduler->schedule(seconds, [weak = std::weak_ptr<ToastCenter*>(m_self), toastID] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        ToastCenter* center = *self;
        if (center->m_current && center->m_current->id == toastID) {
            center->dismiss();
        }
    });
}

void ToastCenter::cancelWork()
{
    if (m_work) {
        std::exchange(m_work, nullptr)->cancel();
    }
    m_deadline.reset();
}

void ToastCenter::clearVisible()
{
    cancelWork();
    m_remaining.reset();
    m_isHovering = false;
}

void ToastCenter::dismiss()
{
    std::optional<Toast> previous = std::move(m_current);
    m_current.reset();
    clearVisible();
    if (previous) {
        Q_EMIT currentChanged();
    }
    runOnDismiss(previous);
    showNextPending();
}

void ToastCenter::showNextPending()
{
    if (!isHosted() || m_current || m_pending.empty()) {
        return;
    }
    Toast next = std::move(m_pending.front());
    m_pending.pop_front();
    Q_EMIT pendingChanged();
    present(std::move(next));
}

void ToastCenter::setHovering(bool hovering)
{
    if (hovering == m_isHovering) {
        return;
    }
    m_isHovering = hovering;
    if (!m_current) {
        return;
    }
    if (hovering) {
        if (m_deadline) {
            m_remaining = std::max(0.0, *m_deadline - m_clock());
        } else {
            m_remaining.reset();
        }
        cancelWork();
    } else {
        startTimer(m_current->id, m_remaining.value_or(displaySeconds(*m_current)));
        m_remaining.reset();
    }
}

void ToastCenter::hostDidAppear(QObject* host, QObject* undoManager)
{
    const bool wasHosted = isHosted();
    std::erase_if(m_hosts, [host](const Host& known) { return known.host == host; });
    m_hosts.push_back(Host{host, qobject_cast<UndoManager*>(undoManager)});
    if (!wasHosted) {
        Q_EMIT isHostedChanged();
    }
    showNextPending();
}

void ToastCenter::hostDidDisappear(QObject* host)
{
    const auto known = std::ranges::find(m_hosts, host, &Host::host);
    if (known == m_hosts.end()) {
        return;
    }
    m_hosts.erase(known);
    if (isHosted()) {
        return;  // another host still shows the current toast
    }
    Q_EMIT isHostedChanged();
    std::optional<Toast> previous = std::move(m_current);
    m_current.reset();
    clearVisible();
    if (previous) {
        Q_EMIT currentChanged();
    }
    runOnDismiss(previous);
}

void ToastCenter::performAction()
{
    if (!m_current || !m_current->action) {
        return;
    }
    const auto perform = m_current->action->perform;  // a copy: the action may replace the toast
    if (perform) {
        perform();
    }
    dismiss();
}
