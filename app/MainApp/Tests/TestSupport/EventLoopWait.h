#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

// Runs the event loop until `done` holds, at most `limitMs`; answers whether it holds.
// Between rounds it sleeps a little, so a waiting test leaves the processor to the work it waits for;
// the limit is generous because a busy machine slows workers, never the answer.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 30'000)
{
    const QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done()) {
            QThread::msleep(2);
        }
    }
    return true;
}
