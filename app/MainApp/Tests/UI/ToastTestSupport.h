#pragma once

#include "UI/ToastScheduling.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// A scheduler whose callbacks run when the test says so.
class ManualScheduler final : public ToastScheduling {
public:
    struct Work final : ToastScheduledWork {
        double seconds = 0;
        std::function<void()> callback;
        bool cancelled = false;
        bool ran = false;
        void cancel() override { cancelled = true; }
    };

    std::shared_ptr<ToastScheduledWork> schedule(double seconds, std::function<void()> callback) override
    {
        auto work = std::make_shared<Work>();
        work->seconds = seconds;
        work->callback = std::move(callback);
        m_all.push_back(work);
        return work;
    }

    // The newest timer still waiting, or null.
    std::shared_ptr<Work> live() const
    {
        for (auto it = m_all.rbegin(); it != m_all.rend(); ++it) {
            if (!(*it)->cancelled && !(*it)->ran) {
                return *it;
            }
        }
        return nullptr;
    }
    // Fires a timer as if its time had come (whether or not it was cancelled).
    static void fire(const std::shared_ptr<Work>& work)
    {
        if (work->cancelled || work->ran) {
            return;
        }
        work->ran = true;
        work->callback();
    }
    const std::vector<std::shared_ptr<Work>>& all() const { return m_all; }

private:
    std::vector<std::shared_ptr<Work>> m_all;
};

class RecordingAnnouncer final : public ToastAnnouncing {
public:
    void announce(const QString& message) override { messages << message; }
    QStringList messages;
};

// Timers that never fire and an announcer that says nothing: toasts stay where a test or a
// screenshot can read them.
struct HeldScheduler final : ToastScheduling {
    std::shared_ptr<ToastScheduledWork> schedule(double, std::function<void()>) override { return nullptr; }
};
struct SilentAnnouncer final : ToastAnnouncing {
    void announce(const QString&) override {}
};
