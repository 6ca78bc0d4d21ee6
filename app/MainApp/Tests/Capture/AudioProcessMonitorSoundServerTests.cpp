// The input-process monitor against real PulseAudio daemons, with pacat and parec as the other
// applications: the test services' daemon, and a private one that the test restarts.
#include "Capture/AudioInputProcessMonitor.h"

#include "PulseConnection.h"
#include "SoundServerSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Event = AudioProcessEvent;
using Kind = AudioProcessEvent::Kind;
using soundtest::Child;

class Events {
public:
    void operator()(const Event& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    // The first event after `from` that `match` accepts, waiting up to `timeout`.
    std::optional<std::size_t> await(const std::function<bool(const Event&)>& match, std::size_t from = 0,
                                     std::chrono::milliseconds timeout = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(m_mutex);
                for (std::size_t i = from; i < m_events.size(); ++i)
                    if (match(m_events[i])) return i;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    std::optional<AudioProcessActivity> latest(int32_t pid)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
            if (it->kind == Kind::changed && it->activity.id.pid == pid) return it->activity;
            if (it->kind == Kind::removed && it->process.pid == pid) return std::nullopt;
        }
        return std::nullopt;
    }
    std::vector<Event> all()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::size_t size()
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// Waits until the monitor's latest word on `pid` satisfies `expect`.
bool settlesTo(Events& events, int32_t pid, const std::function<bool(const std::optional<AudioProcessActivity>&)>& expect,
               std::chrono::milliseconds timeout = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (expect(events.latest(pid))) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class AudioProcessMonitorSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!soundtest::soundServerAvailable()) GTEST_SKIP() << "needs scripts/with-test-services";
    }
};

TEST_F(AudioProcessMonitorSoundServer, TellsRecordingFromMonitoringAndPlaying)
{
    Events events;
    AudioInputProcessMonitor monitor("test.audio-input-process-monitor", nullptr, 2.0s);
    monitor.start([&events](const Event& e) { events(e); });

    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool input;
        bool output;
    };
    const Case cases[] = {
        {"recording the microphone", {"parec", "--device=mic", "--raw", "/dev/null"}, true, false},
        {"recording the speakers' monitor", {"parec", "--device=speakers.monitor", "--raw", "/dev/null"}, false, false},
        {"playing to the speakers", {"pacat", "--device=speakers", "--raw", "/dev/zero"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(c.argv);
        const int32_t pid = child.pid();
        ASSERT_TRUE(settlesTo(events, pid, [&](const auto& a) {
            return a && a->inputRunning == c.input && a->outputRunning == c.output && (c.input || c.output) == a->isRunning &&
                   a->bundleIdentifier == "pacat";  // parec and pacat are one binary
        })) << "latest: " << (events.latest(pid) ? Event::changed(*events.latest(pid)) : Event::removed({0, pid}));
        // Gone with its process, under the id it had.
        const uint32_t objectID = events.latest(pid)->id.objectID;
        const std::size_t before = events.size();
        child.kill(SIGKILL);
        EXPECT_TRUE(events.await([&](const Event& e) { return e == Event::removed({objectID, pid}); }, before));
    }
}

TEST_F(AudioProcessMonitorSoundServer, ALevelMeterOnTheMicrophoneIsNotInput)
{
    Events events;
    AudioInputProcessMonitor monitor("test.audio-input-process-monitor", nullptr, std::nullopt);
    monitor.start([&events](const Event& e) { events(e); });

    auto connection = audiotap::PulseConnection::connect("level meter");
    ASSERT_TRUE(connection);
    audiotap::RecordStreamRequest request;
    request.name = "meter";
    request.sourceName = "mic";
    request.latencyKeeper = true;  // a peak-detecting stream
    auto meter = (*connection)->openRecordStream(request, {});
    ASSERT_TRUE(meter);
    Child recorder({"parec", "--device=mic", "--raw", "/dev/null"});
    ASSERT_TRUE(settlesTo(events, recorder.pid(), [](const auto& a) { return a && a->inputRunning; }))
        << ::testing::PrintToString(events.all());
    const auto self = events.latest(getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_FALSE(self->inputRunning);
    EXPECT_EQ(self->bundleIdentifier, "com.tallyhollow.Tallyhollow");
}

TEST_F(AudioProcessMonitorSoundServer, DiagnosticRecordsCarryTheirSources)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    AudioInputProcessMonitor monitor(
        "test.audio-input-process-monitor",
        [&](const AudioProcessMonitorDiagnosticRecord& record) {
            std::lock_guard lock(mutex);
            lines.push_back(record.logLine());
        },
        std::nullopt);
    Events events;
    monitor.start([&events](const Event& e) { events(e); });
    Child recorder({"parec", "--device=mic", "--raw", "/dev/null"});
    ASSERT_TRUE(settlesTo(events, recorder.pid(), [](const auto& a) { return a && a->inputRunning; }));
    monitor.stop();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find(" source=initialSnapshot event=trigger"), std::string::npos) << lines.front();
    const std::string pidText = " pid=" + std::to_string(recorder.pid()) + " bundle=pacat input=true";
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l.find(pidText) != std::string::npos; }));
}

// A daemon of the test's own at a fixed socket, so that it can be stopped and started again.
class PrivateDaemon {
public:
    explicit PrivateDaemon(const std::filesystem::path& folder) : m_folder(folder)
    {
        std::filesystem::create_directories(folder / "state");
        std::ofstream(folder / "daemon.pa") << "load-module module-native-protocol-unix socket=\"" << socket().string()
                                            << "\" auth-anonymous=1 auth-cookie-enabled=0\n"
                                            << "load-module module-null-sink sink_name=speakers\n"
                                            << "load-module module-null-source source_name=mic\n";
        std::ofstream(folder / "client.conf") << "autospawn = no\n";
    }
    std::filesystem::path socket() const { return m_folder / "native"; }
    std::string server() const { return "unix:" + socket().string(); }
    std::vector<std::string> env() const
    {
        return {"env", "PULSE_RUNTIME_PATH=" + m_folder.string(), "PULSE_STATE_PATH=" + (m_folder / "state").string(),
                "PULSE_CLIENTCONFIG=" + (m_folder / "client.conf").string(), "PULSE_SERVER=" + server()};
    }
    bool start()
    {
        auto argv = env();
        // The test services' daemon owns the session bus name: this one stays off the bus.
        argv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
        for (const char* arg : {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                "--realtime=no", "--high-priority=no"})
            argv.emplace_back(arg);
        argv.push_back("--log-target=file:" + (m_folder / "daemon.log").string());
        argv.push_back("-F");
        argv.push_back((m_folder / "daemon.pa").string());
        m_daemon = std::make_unique<Child>(argv);
        for (int i = 0; i < 100; ++i) {
            if (std::system(("PULSE_SERVER=" + server() + " pactl info >/dev/null 2>&1").c_str()) == 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void stop()
    {
        if (!m_daemon) return;
        m_daemon->kill(SIGTERM);
        m_daemon->wait(5000ms);
        m_daemon.reset();
    }
    ~PrivateDaemon() { stop(); }

private:
    std::filesystem::path m_folder;
    std::unique_ptr<Child> m_daemon;
};

class ServerOverride {
public:
    explicit ServerOverride(const std::string& server)
    {
        if (const char* old = std::getenv("PULSE_SERVER")) m_old = old;
        ::setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~ServerOverride()
    {
        if (m_old) {
            ::setenv("PULSE_SERVER", m_old->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
    }

private:
    std::optional<std::string> m_old;
};

TEST_F(AudioProcessMonitorSoundServer, ARestartedServerIsAServiceRestart)
{
    TemporaryFolder folder;
    PrivateDaemon daemon(folder.path() / "pulse");
    ASSERT_TRUE(daemon.start());
    const ServerOverride server(daemon.server());

    Events events;
    AudioInputProcessMonitor monitor("test.audio-input-process-monitor", nullptr, 2.0s);
    monitor.start([&events](const Event& e) { events(e); });
    auto argv = daemon.env();
    for (const char* arg : {"parec", "--device=mic", "--raw", "/dev/null"}) argv.emplace_back(arg);
    auto before = std::make_unique<Child>(argv);
    ASSERT_TRUE(settlesTo(events, before->pid(), [](const auto& a) { return a && a->inputRunning; }));
    const AudioProcessActivity old = *events.latest(before->pid());
    const AudioProcessActivity self = *events.latest(getpid());

    daemon.stop();
    before.reset();
    const std::size_t mark = events.size();
    ASSERT_TRUE(daemon.start());
    Child after(argv);

    const auto restarted = events.await([](const Event& e) { return e.kind == Kind::serviceRestarted; }, mark, 10000ms);
    ASSERT_TRUE(restarted);
    const auto reconciled = events.await([](const Event& e) { return e.kind == Kind::serviceRestartReconciled; }, *restarted);
    ASSERT_TRUE(reconciled);
    const auto seen = events.all();
    const std::vector<Event> between(seen.begin() + std::ptrdiff_t(*restarted) + 1, seen.begin() + std::ptrdiff_t(*reconciled));
    // Everything known before is removed first, ascending, then what is there now arrives as new.
    std::size_t i = 0;
    std::vector<uint32_t> removed;
    while (i < between.size() && between[i].kind == Kind::removed) removed.push_back(between[i++].process.objectID);
    EXPECT_TRUE(std::ranges::is_sorted(removed));
    EXPECT_TRUE(std::ranges::find(removed, old.id.objectID) != removed.end());
    EXPECT_TRUE(std::ranges::find(removed, self.id.objectID) != removed.end());
    ASSERT_LT(i, between.size()) << "at least this process is there again";
    for (; i < between.size(); ++i) {
        EXPECT_EQ(between[i].kind, Kind::changed);
        EXPECT_GT(between[i].activity.id.objectID, std::max(old.id.objectID, self.id.objectID)) << "ids are never reused";
    }
    EXPECT_TRUE(settlesTo(events, after.pid(), [](const auto& a) { return a && a->inputRunning; }, 10000ms));
}

}  // namespace
