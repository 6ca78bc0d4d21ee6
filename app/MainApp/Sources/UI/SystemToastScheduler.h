#pragma once

#include "UI/ToastScheduling.h"

// Waits on a CLOCK_BOOTTIME timer file descriptor, which keeps counting while the computer
// sleeps, watched by the main thread's event loop: the wait holds no thread.
class SystemToastScheduler final : public ToastScheduling {
public:
    std::shared_ptr<ToastScheduledWork> schedule(double seconds, std::function<void()> callback) override;
};
