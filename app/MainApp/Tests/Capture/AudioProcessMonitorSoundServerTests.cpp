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
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Event = AudioProcessEvent;
using Kind = AudioProcessEvent::Kind;
using soundtest::Child;
using soundtest::PrivateDaemon;
using soundtest::ServerOverride;

class Events {
public:
    void operator()(const Event& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    // The first event after `from` that `match` accepts, waiting up to `timeout`.
    std::optional<std::size_t> await(const std::function<bool(const Event&)>& match, std::size_t from = 0,
                                     std::chrono::milliseconds timeout = 20'000ms)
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
               std::chrono::milliseconds timeout = 20'000ms)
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

// What one action did to the server's processes, in the words both sides can be read in.
using Facts = std::set<std::string>;

// `pactl subscribe`'s lines about clients and streams: a client is a process appearing or going,
// a new recording or playback stream is input or output starting.
Facts pactlFacts(const std::vector<std::string>& lines)
{
    Facts facts;
    for (const std::string& line : lines) {
        const bool isNew = line.find("'new'") != std::string::npos;
        const bool isRemove = line.find("'remove'") != std::string::npos;
        if (line.find(" client #") != std::string::npos) {
            if (isNew) facts.insert("appeared");
            if (isRemove) facts.insert("gone");
        } else if (line.find(" source-output #") != std::string::npos && isNew) {
            facts.insert("input");
        } else if (line.find(" sink-input #") != std::string::npos && isNew) {
            facts.insert("output");
        }
    }
    return facts;
}

// The monitor's events about `pid` from `from` on, in the same words.
Facts monitorFacts(const std::vector<Event>& events, std::size_t from, int32_t pid, bool seenBefore)
{
    Facts facts;
    bool known = seenBefore;
    for (std::size_t i = from; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.kind == Kind::changed && e.activity.id.pid == pid) {
            if (!known) facts.insert("appeared");
            known = true;
            if (e.activity.inputRunning) facts.insert("input");
            if (e.activity.outputRunning) facts.insert("output");
        } else if (e.kind == Kind::removed && e.process.pid == pid) {
            facts.insert("gone");
        }
    }
    return facts;
}

TEST_F(AudioProcessMonitorSoundServer, EventsMatchWhatPactlSubscribeSees)
{
    Events events;
    // The subscription alone, as pactl has it: no poll.
    AudioInputProcessMonitor monitor("test.audio-input-process-monitor", nullptr, std::nullopt);
    monitor.start([&events](const Event& e) { events(e); });
    Child pactl({"pactl", "subscribe"}, true);
    // pactl's own client arriving says it is connected; its subscription follows at once.
    ASSERT_TRUE(events.await([&](const Event& e) { return e.kind == Kind::changed && e.activity.id.pid == pactl.pid(); }));
    // Its subscription is live once it reports a short client of ours coming and going; reading
    // up to that also drops everything it printed before. A probe gets a second only when the
    // first brought no line at all, so no probe's lines are left to read later.
    const auto subscribed = [&pactl] {
        for (int probes = 0; probes < 10; ++probes) {
            Child probe({"pactl", "stat"}, true);
            probe.wait(20s);
            bool sawClient = false;
            while (const auto line = pactl.readLine(sawClient ? 20s : 2s)) {
                if (line->find("'remove' on client #") != std::string::npos) return true;
                if (line->find(" on client #") != std::string::npos) sawClient = true;
            }
            if (sawClient) return false;
        }
        return false;
    };
    ASSERT_TRUE(subscribed());

    // Reads pactl until the line about the acting client and until its lines say what the
    // monitor said, or a deadline passes; either way the comparison below has the last word.
    const auto pactlLinesOfAction = [&pactl](const std::string& clientWord, const Facts& wanted) {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        bool sawClient = false;
        while (!(sawClient && pactlFacts(lines) == wanted) && std::chrono::steady_clock::now() < deadline) {
            const auto line = pactl.readLine(1000ms);
            if (!line) continue;
            lines.push_back(*line);
            if (line->find("'" + clientWord + "' on client #") != std::string::npos) sawClient = true;
        }
        return lines;
    };

    std::optional<Child> recorder;
    std::optional<Child> player;
    const auto stop = [](std::optional<Child>& child) {
        const int32_t pid = child->pid();
        child.reset();
        return pid;
    };
    struct Action {
        const char* name;
        std::function<int32_t()> act;  // returns the process acted on
        const char* clientWord;
        std::function<bool(const std::optional<AudioProcessActivity>&)> settled;
        Facts expected;
    };
    const Action actions[] {
        {"a recorder starts", [&] { return recorder.emplace(std::vector<std::string>{"parec", "--device=clockedmic", "--raw", "/dev/null"}).pid(); },
         "new", [](const auto& a) { return a && a->inputRunning; }, {"appeared", "input"}},
        {"a player starts", [&] { return player.emplace(std::vector<std::string>{"pacat", "--device=speakers", "--raw", "/dev/zero"}).pid(); },
         "new", [](const auto& a) { return a && a->outputRunning; }, {"appeared", "output"}},
        {"the recorder is killed", [&] { return stop(recorder); }, "remove", [](const auto& a) { return !a; }, {"gone"}},
        {"the player is killed", [&] { return stop(player); }, "remove", [](const auto& a) { return !a; }, {"gone"}},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        const std::size_t mark = events.size();
        const int32_t pid = action.act();
        ASSERT_TRUE(settlesTo(events, pid, action.settled));
        const Facts ours = monitorFacts(events.all(), mark, pid, std::string(action.clientWord) == "remove");
        EXPECT_EQ(ours, action.expected);
        const auto lines = pactlLinesOfAction(action.clientWord, ours);
        EXPECT_EQ(pactlFacts(lines), ours) << "pactl: " << ::testing::PrintToString(lines);
    }
}

}  // namespace
