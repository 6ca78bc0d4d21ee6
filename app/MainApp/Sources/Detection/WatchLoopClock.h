#pragma once

#include "Support/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <functional>

// The watch loop's timers wait through this. It returns after `seconds`, or early once `cancel`
// is cancelled; the caller tells the two apart by the token.
using WatchLoopSleep = std::function<QCoro::Task<>(double seconds, CancellationToken cancel)>;

// Waits on CLOCK_BOOTTIME, which keeps counting while the computer sleeps: a four-hour limit
// means four hours of wall time. Main thread; the wait holds no thread.
QCoro::Task<> bootClockSleep(double seconds, CancellationToken cancel);
