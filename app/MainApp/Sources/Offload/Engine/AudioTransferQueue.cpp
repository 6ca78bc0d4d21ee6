#include "Offload/Engine/AudioTransferQueue.h"

#include <QMetaObject>

#include <algorithm>

void AudioTransferQueue::Wait::await_suspend(std::coroutine_handle<> handle)
{
    ticket->handle = handle;
    queue->m_waiting.push_back(ticket);
    queue->drain();
}

QCoro::Task<bool> AudioTransferQueue::acquire(QString key, bool foreground, CancellationToken cancel)
{
    if (cancel.isCancelled()) {
        co_return false;
    }
    auto ticket = std::make_shared<Ticket>();
    ticket->id = m_nextID++;
    ticket->key = key;
    ticket->foreground = foreground;
    // Cancellation may come from any thread; the queue's state is only touched on its own.
    const auto registration = cancel.onCancel([queue = QPointer<AudioTransferQueue>(this), id = ticket->id] {
        QMetaObject::invokeMethod(
            queue.data(),
            [queue, id] {
                if (queue) queue->cancelWaiting(id);
            },
            Qt::QueuedConnection);
    });
    Wait wait {this, ticket};
    const bool granted = co_await wait;
    if (granted && cancel.isCancelled()) {
        release(key);  // cancelled between the grant and the start
        co_return false;
    }
    co_return granted;
}

void AudioTransferQueue::release(const QString& key)
{
    m_active.erase(key);
    drain();
}

void AudioTransferQueue::cancelWaiting(std::uint64_t id)
{
    const auto found = std::ranges::find_if(m_waiting, [id](const auto& ticket) { return ticket->id == id; });
    if (found == m_waiting.end()) {
        return;  // already granted, or never queued
    }
    auto ticket = *found;
    m_waiting.erase(found);
    ticket->granted = false;
    resumeLater(ticket);
}

void AudioTransferQueue::drain()
{
    while (m_active.size() < slots) {
        auto chosen = m_waiting.end();
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (m_active.contains((*it)->key)) {
                continue;
            }
            if (chosen == m_waiting.end()) {
                chosen = it;  // the oldest eligible, unless a foreground one follows
            }
            if ((*it)->foreground) {
                chosen = it;
                break;
            }
        }
        if (chosen == m_waiting.end()) {
            return;
        }
        auto ticket = *chosen;
        m_waiting.erase(chosen);
        m_active.insert(ticket->key);
        ticket->granted = true;
        resumeLater(ticket);
    }
}

void AudioTransferQueue::resumeLater(const std::shared_ptr<Ticket>& ticket)
{
    // Never resume inside drain() or await_suspend(): the waiter may run on and call back in.
    QMetaObject::invokeMethod(
        this, [ticket] { ticket->handle.resume(); }, Qt::QueuedConnection);
}
