#pragma once

// Stand-ins for what a watch loop is built with, where the test must decide when things
// happen: a clock that moves only when told, a monitor whose events the test emits, a
// recorder whose answers the test scripts, an exit monitor the test fires.

#include "Capture/AudioInputProcessMonitor.h"
#include "Capture/RecordingProvider.h"
#include "Detection/ProcessExitMonitor.h"
#include "Detection/WatchLoopClock.h"
#include "Support/Platform/AppNotifying.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace watchlooptest {

// Sleeps end when the clock has been advanced past their deadline, or at the next advance
// after their token was cancelled.
class ManualClock {
public:
    ~ManualClock()
    {
        // Let every suspended timer run to its end (it finds its loop gone or its token cancelled).
        m_closing = true;
        resumeDue();
    }

    WatchLoopSleep sleep()
    {
        // A named awaiter: GCC 12 destroys a braced temporary in a co_await expression twice.
        return [this](double seconds, CancellationToken cancel) -> QCoro::Task<> {
            Wait wait{this, m_now + seconds, cancel};
            co_await wait;
        };
    }
    std::chrono::system_clock::time_point date() const
    {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(m_now));
    }
    void advance(double seconds)
    {
        m_now += seconds;
        resumeDue();
    }
    void resumeDue()
    {
        for (;;) {
            const auto due = std::ranges::find_if(m_sleepers, [this](const Sleeper& s) {
                return m_closing || s.deadline <= m_now + 1e-9 || s.cancel.isCancelled();
            });
            if (due == m_sleepers.end()) return;
            const auto handle = due->handle;
            m_sleepers.erase(due);
            handle.resume();
        }
    }

private:
    struct Sleeper {
        double deadline;
        CancellationToken cancel;
        std::coroutine_handle<> handle;
    };
    struct Wait {
        ManualClock* clock;
        double deadline;
        CancellationToken cancel;
        bool await_ready() const noexcept { return cancel.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle) { clock->m_sleepers.push_back({deadline, cancel, handle}); }
        void await_resume() const noexcept {}
    };
    double m_now = 0;
    bool m_closing = false;
    std::vector<Sleeper> m_sleepers;
};

struct FakeNotifier final : AppNotifying {
    struct Posted {
        QString title;
        QString body;
        std::optional<NotificationCategoryKind> category;
        NotificationPresentation presentation;
    };
    std::vector<Posted> posted;
    using AppNotifying::notify;
    void notify(const QString& title, const QString& body, std::optional<NotificationCategoryKind> category,
                const NotificationInfo&, const NotificationPresentation& presentation) override
    {
        posted.push_back({title, body, category, presentation});
    }
    std::vector<QString> titles() const
    {
        std::vector<QString> result;
        for (const auto& p : posted) result.push_back(p.title);
        return result;
    }
};

// What the recorders of one test were asked, and how they answer.
struct RecorderScript {
    std::vector<RecordingStart> starts;
    std::vector<CallCaptureTarget> retargets;
    int stops = 0;
    int discards = 0;
    std::optional<RecorderError> startError;
    std::optional<RecorderError> stopError;
    std::optional<RecorderError> retargetError;
    std::optional<RecorderError> discardError;
    RecordingResult result = [] {
        RecordingResult r;
        r.mixPath = "/nonexistent/session/rec_mix.wav";
        return r;
    }();
};

class ScriptedRecorder final : public RecordingProvider {
public:
    explicit ScriptedRecorder(std::shared_ptr<RecorderScript> script) : m_script(std::move(script)) {}
    std::expected<void, RecorderError> start(const RecordingStart& request) override
    {
        m_script->starts.push_back(request);
        if (m_script->startError) return std::unexpected(*m_script->startError);
        return {};
    }
    std::expected<RecordingResult, RecorderError> stop() override
    {
        ++m_script->stops;
        if (m_script->stopError) return std::unexpected(*m_script->stopError);
        return m_script->result;
    }
    std::expected<void, RecorderError> retarget(const CallCaptureTarget& target) override
    {
        m_script->retargets.push_back(target);
        if (m_script->retargetError) return std::unexpected(*m_script->retargetError);
        return {};
    }
    std::expected<void, RecorderError> discard() override
    {
        ++m_script->discards;
        if (m_script->discardError) return std::unexpected(*m_script->discardError);
        return {};
    }
    void persistCaptureProgress() override {}
    bool hasCaptureSession() const override { return true; }
    double micLevelDBFS() const override { return -120; }
    double appLevelDBFS() const override { return -120; }
    std::optional<audiotap::CaptureWriteReport> appWriteReport() const override { return std::nullopt; }
    std::optional<audiotap::CaptureWriteReport> micWriteReport() const override { return std::nullopt; }

private:
    std::shared_ptr<RecorderScript> m_script;
};

// Hands the test's events to the loop's handler the way the real monitor does: synchronously,
// from "its queue" (here the test's thread).
class FakeMonitor final : public AudioInputProcessMonitoring {
public:
    int starts = 0;
    int stops = 0;
    void start(std::function<void(const AudioProcessEvent&)> handler) override
    {
        ++starts;
        m_handler = std::move(handler);
    }
    void stop() override
    {
        ++stops;
        m_handler = nullptr;
    }
    void emit(const AudioProcessEvent& event)
    {
        if (m_handler) m_handler(event);
    }

private:
    std::function<void(const AudioProcessEvent&)> m_handler;
};

class FakeExitMonitor final : public ProcessExitMonitoring {
public:
    int32_t watched = 0;
    void start(int32_t pid, std::function<void()> onExit) override
    {
        watched = pid;
        m_onExit = std::move(onExit);
    }
    void stop() override
    {
        watched = 0;
        m_onExit = nullptr;
    }
    // The exit of `pid`: reported only when it is the watched one, as the real monitor does.
    void fire(int32_t pid)
    {
        if (pid == watched && m_onExit) std::exchange(m_onExit, nullptr)();
    }

private:
    std::function<void()> m_onExit;
};

inline void processPostedEvents()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace watchlooptest
