#pragma once

#include <QString>

#include <functional>
#include <memory>

// A pending callback of a ToastScheduling. Cancelling after it ran, or twice, does nothing.
class ToastScheduledWork {
public:
    virtual ~ToastScheduledWork() = default;
    virtual void cancel() = 0;
};

// How the toast centre waits: `callback` runs once on the main thread after `seconds`, unless
// the work was cancelled first.
class ToastScheduling {
public:
    virtual ~ToastScheduling() = default;
    virtual std::shared_ptr<ToastScheduledWork> schedule(double seconds, std::function<void()> callback) = 0;
};

// How the toast centre tells assistive technologies about a toast.
class ToastAnnouncing {
public:
    virtual ~ToastAnnouncing() = default;
    virtual void announce(const QString& message) = 0;
};
