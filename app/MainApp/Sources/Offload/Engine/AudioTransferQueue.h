#pragma once

#include "Support/CancellationToken.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

// The one gate every upload, download and verification of a recording file passes: two at once
// in the process, never two on one file (the key is the file's absolute local path), a waiting
// foreground request first, else the oldest whose file is free. Lives on the main thread; the
// operations themselves run wherever they put their work, and nobody blocks while waiting.
class AudioTransferQueue : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t slots = 2;

    explicit AudioTransferQueue(QObject* parent = nullptr) : QObject(parent) {}

    // Waits for a slot, runs `operation` (a callable giving a QCoro task) and frees the slot when
    // it ends. None when `cancel` was tripped before the operation started; then it never runs.
    template <class Operation>
    auto run(QString key, bool foreground, CancellationToken cancel, Operation operation)
        -> QCoro::Task<std::optional<typename std::invoke_result_t<Operation&>::value_type>>
    {
        // Awaited tasks are named first: GCC 12 destroys temporaries of a co_await expression twice.
        using Result = typename std::invoke_result_t<Operation&>::value_type;
        auto granting = acquire(key, foreground, cancel);
        const bool granted = co_await std::move(granting);
        if (!granted) {
            co_return std::nullopt;
        }
        Slot slot(this, key);
        auto running = operation();
        Result value = co_await std::move(running);
        co_return std::optional<Result>(std::move(value));
    }

    // Keys holding a slot now, and requests still waiting: for tests and diagnostics.
    const std::set<QString>& activeKeys() const noexcept { return m_active; }
    std::size_t waitingCount() const noexcept { return m_waiting.size(); }

    // True once granted (the key then holds a slot until release()); false when cancelled first.
    QCoro::Task<bool> acquire(QString key, bool foreground, CancellationToken cancel);
    void release(const QString& key);

private:
    // Set by drain() or cancel(); the waiter resumes in a later turn of the event loop.
    struct Ticket {
        std::uint64_t id = 0;
        QString key;
        bool foreground = false;
        std::coroutine_handle<> handle;
        std::optional<bool> granted;
    };

    struct Wait {
        AudioTransferQueue* queue;
        std::shared_ptr<Ticket> ticket;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const noexcept { return ticket->granted.value_or(false); }
    };

    // Gives the slot back however the operation ended.
    class Slot {
    public:
        Slot(AudioTransferQueue* queue, QString key) : m_queue(queue), m_key(std::move(key)) {}
        ~Slot()
        {
            if (m_queue) m_queue->release(m_key);
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        QPointer<AudioTransferQueue> m_queue;
        QString m_key;
    };

    void cancelWaiting(std::uint64_t id);
    void drain();
    void resumeLater(const std::shared_ptr<Ticket>& ticket);

    std::set<QString> m_active;
    std::deque<std::shared_ptr<Ticket>> m_waiting;
    std::uint64_t m_nextID = 1;
};
