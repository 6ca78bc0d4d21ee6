#include "Support/SingleFlight.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

void TaskCompletion::finish()
{
    if (m_finished) return;
    m_finished = true;
    for (Waiter& waiter : std::exchange(m_waiters, {})) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [handle = waiter.handle, waiting = waiter.waiting] {
                if (*waiting) handle.resume();
            },
            Qt::QueuedConnection);
    }
}

QCoro::Task<> SingleFlight::run(Job job)
{
    if (m_slot->inFlight) {
        const std::shared_ptr<TaskCompletion> flight = m_slot->inFlight;
        co_await flight->wait();
        co_return;
    }
    auto flight = std::make_shared<TaskCompletion>();
    m_slot->inFlight = flight;
    // The run is a task of its own, so it completes for the others even if this caller goes away.
    [](std::shared_ptr<Slot> slot, std::shared_ptr<TaskCompletion> flight, Job job) -> QCoro::Task<> {
        auto running = job();
        co_await std::move(running);
        if (slot->inFlight == flight) slot->inFlight.reset();
        flight->finish();
    }(m_slot, flight, std::move(job));
    co_await flight->wait();
}

QCoro::Task<> TaskSequence::run(Job job)
{
    std::shared_ptr<TaskCompletion> previous = m_tail;
    auto current = std::make_shared<TaskCompletion>();
    m_tail = current;
    // Its own task, so the order holds even when a caller stops waiting.
    [](std::shared_ptr<TaskCompletion> previous, std::shared_ptr<TaskCompletion> current, Job job) -> QCoro::Task<> {
        if (previous) co_await previous->wait();
        auto running = job();
        co_await std::move(running);
        current->finish();
    }(std::move(previous), current, std::move(job));
    co_await current->wait();
}
