// The monitor's ordering rules over a scripted backend: the per-process read failures and the
// exact restart sequences are hard to bring about on a real sound server, which the sound-server
// tests use for everything else.
#include "AudioProcessActivities.h"
#include "Capture/AudioInputProcessDiagnosticSpike.h"
#include "Capture/AudioInputProcessMonitor.h"
#include "EventLoopWait.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Event = AudioProcessEvent;

using capturetest::activity;

AudioProcessMonitorFailure readFailure(uint32_t objectID)
{
    return {AudioProcessMonitorFailure::Operation::readProcess, objectID, std::nullopt, "unreadable"};
}

struct Script {
    std::mutex mutex;
    AudioProcessMonitorSnapshot snapshot;
    int snapshots = 0;
    int activities = 0;
    int resolves = 0;
    std::vector<int> activitiesAtSnapshot;  // `activities` as each snapshot was taken
    std::function<void(AudioProcessBackendNotice)> post;

    void set(std::vector<AudioProcessActivity> activities, std::vector<AudioProcessMonitorFailure> failures = {})
    {
        std::lock_guard lock(mutex);
        snapshot = {std::move(activities), std::move(failures)};
    }
    void notify(AudioProcessBackendNotice::Kind kind)
    {
        std::function<void(AudioProcessBackendNotice)> to;
        {
            std::lock_guard lock(mutex);
            to = post;
        }
        to({.kind = kind});
    }
};

class ScriptedBackend : public AudioProcessMonitorBackend {
public:
    explicit ScriptedBackend(Script& script) : m_script(script) {}
    std::expected<AudioProcessMonitorSnapshot, AudioProcessBackendError> snapshot() override
    {
        std::lock_guard lock(m_script.mutex);
        ++m_script.snapshots;
        m_script.activitiesAtSnapshot.push_back(m_script.activities);
        return m_script.snapshot;
    }
    std::expected<std::optional<AudioProcessActivity>, AudioProcessBackendError> activity(uint32_t objectID) override
    {
        std::lock_guard lock(m_script.mutex);
        ++m_script.activities;
        for (const auto& failure : m_script.snapshot.failures)
            if (failure.objectID == objectID) return std::unexpected(AudioProcessBackendError{std::nullopt, failure.message});
        for (const auto& a : m_script.snapshot.activities)
            if (a.id.objectID == objectID) return std::optional(a);
        return std::optional<AudioProcessActivity>{};
    }
    std::expected<void, AudioProcessBackendError> listen(std::function<void(AudioProcessBackendNotice)> post) override
    {
        std::lock_guard lock(m_script.mutex);
        m_script.post = std::move(post);
        return {};
    }
    void unlisten() override {}
    std::optional<AudioProcessPropertyTrigger> resolve(const AudioProcessBackendNotice&) override
    {
        std::lock_guard lock(m_script.mutex);
        ++m_script.resolves;
        return std::nullopt;
    }
    std::expected<void, AudioProcessBackendError> reconnect() override { return {}; }

private:
    Script& m_script;
};

class Recorder {
public:
    void operator()(const Event& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<Event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

struct Fixture {
    explicit Fixture(std::optional<std::chrono::duration<double>> poll = std::nullopt)
        : monitor("test.audio-input-process-monitor", nullptr, poll, std::make_unique<ScriptedBackend>(script))
    {
    }
    void start()
    {
        monitor.start([this](const Event& e) { recorder(e); });
    }
    int calls()
    {
        std::lock_guard lock(script.mutex);
        return script.snapshots + script.activities + script.resolves;
    }
    int resolves()
    {
        std::lock_guard lock(script.mutex);
        return script.resolves;
    }
    // Waits until `count` events have arrived, then until the monitor has run out of work, so
    // that an event which should not come would be there.
    std::vector<Event> settle(std::size_t count)
    {
        EXPECT_TRUE(waitUntil([&] { return recorder.events().size() >= count; })) << recorder.events().size();
        // A stream notice for no known process passes the queue behind all the work queued so
        // far and touches nothing. Every piece of work reads the backend, so a round through
        // the queue without another read or event leaves nothing behind it.
        for (;;) {
            const int before = calls();
            const int resolved = resolves();
            const std::size_t seen = recorder.events().size();
            script.notify(AudioProcessBackendNotice::Kind::streamChanged);
            if (!waitUntil([&] { return resolves() > resolved; })) {
                ADD_FAILURE() << "the monitor's queue never ran dry";
                break;
            }
            if (calls() == before + 1 && recorder.events().size() == seen) break;
        }
        return recorder.events();
    }
    Script script;
    Recorder recorder;
    AudioInputProcessMonitor monitor;
};

TEST(AudioInputProcessMonitor, StartReportsEveryProcessAscendingBeforeItReturns)
{
    Fixture f;
    f.script.set({activity(9, 90, false), activity(3, 30, true), activity(5, 50, false)});
    f.start();
    EXPECT_EQ(f.recorder.events(), (std::vector<Event>{Event::changed(activity(3, 30, true)),
                                                       Event::changed(activity(5, 50, false)),
                                                       Event::changed(activity(9, 90, false))}));
    // The reads after noting each process find nothing new.
    EXPECT_EQ(f.settle(3).size(), 3u);
}

TEST(AudioInputProcessMonitor, AnUnreadableProcessKeepsItsLastActivity)
{
    Fixture f;
    f.script.set({activity(3, 30, true), activity(5, 50, false)});
    f.start();
    f.settle(2);
    f.recorder.clear();

    f.script.set({activity(5, 50, true)}, {readFailure(3)});
    f.script.notify(AudioProcessBackendNotice::Kind::processListChanged);
    EXPECT_EQ(f.settle(2),
              (std::vector<Event>{Event::failed(readFailure(3)), Event::changed(activity(5, 50, true))}));
}

TEST(AudioInputProcessMonitor, RestartDropsEverythingThenReconcilesOnce)
{
    Fixture f;
    f.script.set({activity(3, 30, true), activity(5, 50, false)});
    f.start();
    f.settle(2);
    f.recorder.clear();

    f.script.set({activity(5, 50, false), activity(8, 80, true)});
    f.script.notify(AudioProcessBackendNotice::Kind::connectionLost);
    EXPECT_EQ(f.settle(6), (std::vector<Event>{Event::serviceRestarted(), Event::removed({3, 30}),
                                                        Event::removed({5, 50}), Event::changed(activity(5, 50, false)),
                                                        Event::changed(activity(8, 80, true)),
                                                        Event::serviceRestartReconciled()}));
}

TEST(AudioInputProcessMonitor, RestartWithAnUnreadableProcessWaitsForACleanReconcile)
{
    Fixture f;
    f.script.set({activity(3, 30, true)});
    f.start();
    f.settle(1);
    f.recorder.clear();

    f.script.set({activity(5, 50, false)}, {readFailure(3)});
    f.script.notify(AudioProcessBackendNotice::Kind::connectionLost);
    auto events = f.settle(3);
    EXPECT_EQ(std::ranges::count(events, Event::serviceRestartReconciled()), 0);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], Event::serviceRestarted());
    EXPECT_EQ(events[1], Event::removed({3, 30}));

    f.recorder.clear();
    f.script.set({activity(3, 30, false), activity(5, 50, false)});
    f.script.notify(AudioProcessBackendNotice::Kind::processListChanged);
    EXPECT_EQ(f.settle(2),
              (std::vector<Event>{Event::changed(activity(3, 30, false)), Event::serviceRestartReconciled()}));
}

TEST(AudioInputProcessMonitor, StopInsideTheHandlerEndsDelivery)
{
    Script script;
    AudioInputProcessMonitor monitor("test.audio-input-process-monitor", nullptr, 10ms, std::make_unique<ScriptedBackend>(script));
    script.set({activity(1, 10, true), activity(2, 20, true), activity(3, 30, true)});
    std::atomic<int> delivered = 0;
    monitor.start([&](const Event&) {
        ++delivered;
        monitor.stop();  // on the monitor's own queue: runs inline instead of waiting on itself
    });
    EXPECT_EQ(delivered.load(), 1);  // the rest of the start's own events
    script.set({});  // a poll that still ran would report all three gone
    // A twin left running keeps time in the monitor's own units: once it has polled ten times,
    // the stopped one would have had its chances too.
    Fixture twin(10ms);
    twin.script.set({activity(1, 10, true)});
    twin.start();
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(twin.script.mutex);
        return twin.script.activities >= 10;
    }));
    EXPECT_EQ(delivered.load(), 1);
}

TEST(AudioInputProcessMonitor, EveryThirtiethPollTickIsAFullReconcile)
{
    Fixture f(5ms);
    f.script.set({activity(3, 30, true), activity(4, 40, false)});
    f.start();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(f.script.mutex);
        return f.script.snapshots >= 2;
    }));
    f.monitor.stop();
    std::lock_guard lock(f.script.mutex);
    // Ticks 1..29 re-read only the process running input, plus one read each after noting them;
    // counted at the full reconcile, as a slow test may see more ticks before it stops them.
    ASSERT_GE(f.script.activitiesAtSnapshot.size(), 2u);
    const int activities = f.script.activitiesAtSnapshot[1];
    EXPECT_GE(activities, 29 + 2);
    EXPECT_LT(activities, 29 * 2) << "only the process running input is polled";
}

TEST(AudioInputProcessMonitor, ThePollGoesOnAfterARestart)
{
    Fixture f(5ms);
    f.script.set({activity(3, 30, true)});
    f.start();
    f.script.notify(AudioProcessBackendNotice::Kind::connectionLost);
    ASSERT_TRUE(waitUntil([&] { return std::ranges::count(f.recorder.events(), Event::serviceRestartReconciled()) == 1; }));
    // No notice tells of this change: only the poll can find it.
    f.script.set({activity(3, 30, false)});
    EXPECT_TRUE(waitUntil([&] { return std::ranges::count(f.recorder.events(), Event::changed(activity(3, 30, false))) == 1; },
                          10'000));
}

TEST(AudioInputProcessMonitor, WithoutAnIntervalThereIsNoPoll)
{
    Fixture f;
    f.script.set({activity(3, 30, true)});
    f.start();
    f.settle(1);
    std::lock_guard lock(f.script.mutex);
    EXPECT_EQ(f.script.snapshots, 1);
    EXPECT_EQ(f.script.activities, 1);  // the one read after noting the process
}

struct LoggedLines {
    static inline std::mutex mutex;
    static inline std::vector<std::string> lines;
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtInfoMsg || std::string_view(context.category) != "com.tallyhollow.AudioInputProcessSpike") return;
        std::lock_guard lock(mutex);
        lines.push_back(message.toStdString());
    }
};

TEST(AudioInputProcessDiagnosticSpike, EachRecordIsOneInfoLine)
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.tallyhollow.AudioInputProcessSpike.info=true"));
    {
        std::lock_guard lock(LoggedLines::mutex);
        LoggedLines::lines.clear();  // a repeated run starts afresh
    }
    const QtMessageHandler previous = qInstallMessageHandler(&LoggedLines::capture);
    {
        Script script;
        script.set({activity(3, 30, true)});
        AudioInputProcessDiagnosticSpike spike(AudioInputProcessDiagnosticSpike::logToConsole,
                                               std::make_unique<ScriptedBackend>(script));
        spike.start();  // events go nowhere; only the records are logged
        spike.stop();  // after the reads queued by the start
    }
    qInstallMessageHandler(previous);
    std::lock_guard lock(LoggedLines::mutex);
    ASSERT_EQ(LoggedLines::lines.size(), 2u);  // the initial trigger, then the one change
    EXPECT_TRUE(LoggedLines::lines[0].ends_with(" source=initialSnapshot event=trigger")) << LoggedLines::lines[0];
    EXPECT_TRUE(LoggedLines::lines[1].ends_with(
        " source=initialSnapshot event=changed objectID=3 pid=30 bundle=org.example.call input=true output=false running=true"))
        << LoggedLines::lines[1];
}

}  // namespace
