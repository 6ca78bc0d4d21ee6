// The supervisor and its leases against real stand-in children over loopback HTTP.
#include "Inference/LlamaServerSupervisor.h"

#include "ProcFiles.h"
#include "RuntimeStandIn.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace runtime_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using LeaseResult = std::expected<Answer, LlamaRuntimeError>;
using Operation = std::function<QCoro::Task<Answer>(LocalRuntimeAccess)>;

// A lease running in the background; its result arrives when it ends.
struct Pending {
    std::optional<LeaseResult> result;
};

std::shared_ptr<Pending> begin(LlamaServerSupervisor& supervisor, int contextTokens, Operation operation)
{
    auto pending = std::make_shared<Pending>();
    [](LlamaServerSupervisor& supervisor, int contextTokens, Operation operation,
       std::shared_ptr<Pending> pending) -> QCoro::Task<> {
        auto leasing = supervisor.withRunningServer<Answer>(contextTokens, std::move(operation));
        pending->result = co_await std::move(leasing);
    }(supervisor, contextTokens, std::move(operation), pending);
    return pending;
}

LeaseResult lease(LlamaServerSupervisor& supervisor, int contextTokens, Operation operation = chat)
{
    auto pending = begin(supervisor, contextTokens, std::move(operation));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pending->result.has_value(); }, 30000));
    return pending->result.value_or(std::unexpected(LlamaRuntimeError::notReady("the test gave up waiting")));
}

// An operation that holds its lease until `release` is finished.
Operation holding(std::shared_ptr<TaskCompletion> release)
{
    return [release](LocalRuntimeAccess access) -> QCoro::Task<Answer> {
        auto answered = chat(access);
        Answer answer = co_await std::move(answered);
        co_await release->wait();
        co_return answer;
    };
}

using inferencetest::readFile;
using inferencetest::gone;

const LlamaRuntimeError busy = LlamaRuntimeError::contextTooSmall(16384, 8192);

// The supervisor's log lines while it lives (the supervisor logs on the main thread only).
class SupervisorLog {
public:
    SupervisorLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&SupervisorLog::handle);
    }
    ~SupervisorLog() { qInstallMessageHandler(m_previous); }
    SupervisorLog(const SupervisorLog&) = delete;
    SupervisorLog& operator=(const SupervisorLog&) = delete;

    bool contains(std::string_view line) const { return std::ranges::find(s_lines, line) != s_lines.end(); }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && std::string_view(context.category) == "com.tallyhollow.LlamaServerSupervisor") {
            s_lines.push_back(message.toStdString());
        }
    }
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_previous = nullptr;
};

}  // namespace

TEST(LlamaServerSupervisor, StartupFailureMessageNamesTheLastNonBlankLine)
{
    struct Case {
        std::string stderrText;
        std::string expected;
    };
    const Case cases[] = {
        {"loading\n\terror: out of memory \n \n\t\n", "The built-in runtime didn't start: error: out of memory"},
        {"only line", "The built-in runtime didn't start: only line"},
        {"", "The built-in runtime didn't start."},
        {" \n\t\n", "The built-in runtime didn't start."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LlamaServerSupervisor::startupFailureMessage(c.stderrText), c.expected) << c.stderrText;
    }
}

TEST(LlamaServerSupervisor, FirstLeaseStartsTheRuntimeAndLaterLeasesShareIt)
{
    RuntimeStandIn standIn;
    auto supervisor = standIn.make();
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::stopped);

    std::optional<LocalRuntimeAccess> seen;
    std::optional<Answer> anonymous;
    std::optional<Answer> models;
    const auto first = lease(*supervisor, 8192, [&](LocalRuntimeAccess access) -> QCoro::Task<Answer> {
        seen = access;
        auto refused = send(*access.session, access.endpoint.baseURL + "/chat/completions", "", "{}");
        anonymous = co_await std::move(refused);
        auto listing = send(*access.session, access.endpoint.baseURL + "/models", access.endpoint.apiKey);
        models = co_await std::move(listing);
        auto answered = chat(access);
        co_return co_await std::move(answered);
    });
    ASSERT_TRUE(first) << first.error().userMessage();
    EXPECT_EQ(first->status, 200);
    EXPECT_NE(first->body.find("Stand-in reply."), std::string::npos);
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_NE(models->body.find(R"("id": "chat")"), std::string::npos) << models->status << models->body;
    EXPECT_NE(models->body.find(R"("id": "embed")"), std::string::npos);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->endpoint, supervisor->endpoint());
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::ready);
    EXPECT_EQ(supervisor->runningContextTokens(), 8192);
    EXPECT_EQ(supervisor->leases(), 0);
    EXPECT_FALSE(supervisor->lastError());

    struct stat info {};
    ASSERT_EQ(::stat((standIn.folder / "runtime" / "models.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Smaller needs run on the same child.
    const auto second = lease(*supervisor, 4096);
    ASSERT_TRUE(second);
    EXPECT_EQ(standIn.spawns, 1);
    EXPECT_EQ(supervisor->runningContextTokens(), 8192);
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, LeasesStreamChatAndEmbedOnTheRunningServer)
{
    RuntimeStandIn standIn;
    standIn.always = {{"STANDIN_REPLY", "Decisions: ship on Friday."}};
    auto supervisor = standIn.make();
    std::optional<Answer> embedded;
    const auto streamed = lease(*supervisor, 8192, [&](LocalRuntimeAccess access) -> QCoro::Task<Answer> {
        auto embedding = send(*access.session, access.endpoint.baseURL + "/embeddings", access.endpoint.apiKey,
                              R"({"model":"embed","input":["first","second"]})");
        embedded = co_await std::move(embedding);
        auto chatting = send(*access.session, access.endpoint.baseURL + "/chat/completions", access.endpoint.apiKey,
                             R"({"model":"chat","stream":true,"messages":[{"role":"user","content":"sum up"}]})");
        co_return co_await std::move(chatting);
    });
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 200);
    for (const char* piece : {"data: {", R"("content": "Decision")", R"("finish_reason": "stop")", R"("timings": {)",
                              "data: [DONE]\n\n"}) {
        EXPECT_NE(streamed->body.find(piece), std::string::npos) << piece;
    }
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->status, 200);
    EXPECT_NE(embedded->body.find(R"("index": 1)"), std::string::npos);
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, AServerWithEverySlotBusyCountsAsReady)
{
    RuntimeStandIn standIn;
    standIn.always = {{"STANDIN_BUSY", "1"}};
    auto supervisor = standIn.make();
    const auto result = lease(*supervisor, 8192, [](LocalRuntimeAccess access) -> QCoro::Task<Answer> {
        auto health = send(*access.session, access.endpoint.healthURL, access.endpoint.apiKey);
        co_return co_await std::move(health);
    });
    ASSERT_TRUE(result) << result.error().userMessage();
    EXPECT_EQ(result->status, 503);
    EXPECT_NE(result->body.find("no slot available"), std::string::npos);
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, ChildThatNeverGetsReadyIsProbedThenDroppedWithItsLastWords)
{
    RuntimeStandIn standIn;
    const auto started = standIn.folder / "started";
    standIn.always = {{"STANDIN_NEVER_READY", "1"}, {"STANDIN_STARTED_FILE", started.string()}};
    standIn.sleepsAfter = started;
    auto policy = shortPolicy();
    policy.healthTimeout = 1.5;
    auto supervisor = standIn.make(policy);

    const auto result = lease(*supervisor, 8192);
    const std::string reason = "The built-in runtime didn't start: srv  load_model: loading model, this is taking a while";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LlamaRuntimeError::notReady(reason));
    EXPECT_EQ(supervisor->lastError(), reason);
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::stopped);
    EXPECT_EQ(supervisor->consecutiveFailures(), 1);
    // Fast probes for the first half second of waiting, then slower ones until the time-out.
    const std::vector<double> cadence{0.125, 0.125, 0.125, 0.125, 0.25, 0.25, 0.25, 0.25};
    ASSERT_GE(standIn.sleeps.size(), cadence.size());
    EXPECT_EQ(std::vector<double>(standIn.sleeps.begin(), standIn.sleeps.begin() + 8), cadence);
    EXPECT_EQ(standIn.count(0.125) + standIn.count(0.25), 8);
}

TEST(LlamaServerSupervisor, WithoutAnExecutableEveryLeaseFailsAndResetForgetsIt)
{
    RuntimeStandIn standIn;
    auto supervisor = standIn.make(shortPolicy(), std::nullopt);
    const auto result = lease(*supervisor, 8192);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().userMessage(), "The built-in runtime is missing from this build.");
    EXPECT_EQ(supervisor->consecutiveFailures(), 1);
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::stopped);
    EXPECT_EQ(standIn.spawns, 0);

    supervisor->resetAfterInventoryChange();
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);
    EXPECT_FALSE(supervisor->lastError());
}

TEST(LlamaServerSupervisor, ThreeFailuresOpenTheBreakerUntilItsWindowHasPassed)
{
    RuntimeStandIn standIn;
    standIn.always = {{"STANDIN_EXIT_AT_START", "fatal: the model file is damaged"}};
    auto supervisor = standIn.make();
    const auto failed = LlamaRuntimeError::notReady("The built-in runtime didn't start: fatal: the model file is damaged");
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto result = lease(*supervisor, 8192);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), failed);
    }
    EXPECT_EQ(standIn.spawns, 3);  // the fourth was refused without a launch

    standIn.always.clear();
    standIn.clock += std::chrono::seconds(599);
    EXPECT_FALSE(lease(*supervisor, 8192));
    EXPECT_EQ(standIn.spawns, 3);
    standIn.clock += std::chrono::seconds(1);
    const auto afterWindow = lease(*supervisor, 8192);
    ASSERT_TRUE(afterWindow) << afterWindow.error().userMessage();
    EXPECT_EQ(standIn.spawns, 4);
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, UnexpectedExitsUnderALeaseRestartAfterTheBackOff)
{
    RuntimeStandIn standIn;
    // The first child dies after one answer; its replacement dies while starting; the third lasts.
    standIn.perStart = {{{"STANDIN_CRASH_AFTER_REQUESTS", "1"}}, {{"STANDIN_EXIT_AT_START", "boom"}}};
    auto supervisor = standIn.make();
    LlamaServerSupervisor* gate = supervisor.get();
    std::vector<int> failuresSeen;
    QObject::connect(gate, &LlamaServerSupervisor::lastErrorChanged, [&] { failuresSeen.push_back(gate->consecutiveFailures()); });

    const auto result = lease(*gate, 8192, [gate](LocalRuntimeAccess access) -> QCoro::Task<Answer> {
        auto first = chat(access);
        Answer answer = co_await std::move(first);
        if (answer.status != 200) co_return answer;
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline
               && !(gate->state() == LlamaRuntimeState::ready && gate->endpoint()->port != access.endpoint.port)) {
            co_await QCoro::sleepFor(20ms);
        }
        Operation operation = chat;  // named: see withRunningServer
        auto again = gate->withRunningServer<Answer>(access, 8192, std::move(operation));
        auto second = co_await std::move(again);
        co_return second.value_or(Answer{});
    });
    ASSERT_TRUE(result) << result.error().userMessage();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(standIn.spawns, 3);
    std::vector<double> restarts;
    std::ranges::copy_if(standIn.sleeps, std::back_inserter(restarts), [](double s) { return s == 0.5 || s == 1.0; });
    EXPECT_EQ(restarts, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);
    EXPECT_FALSE(supervisor->lastError());
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, ALeaseDuringTheRestartDelayStartsAtOnceAndTheRestartJoinsIt)
{
    RuntimeStandIn standIn;
    standIn.perStart = {{{"STANDIN_CRASH_AFTER_REQUESTS", "1"}}};
    auto supervisor = standIn.make();
    const auto release = std::make_shared<TaskCompletion>();
    auto holder = begin(*supervisor, 8192, holding(release));  // its one request ends the first child
    ASSERT_TRUE(QTest::qWaitFor([&] { return supervisor->consecutiveFailures() == 1; }, 20000));
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::stopped);

    const auto result = lease(*supervisor, 8192);
    ASSERT_TRUE(result) << result.error().userMessage();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(standIn.count(0.5), 1);  // the restart's delay
    const int spawns = standIn.spawns;
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn.countWoken(0.5) == 1; }, 20'000));
    EXPECT_EQ(standIn.spawns, spawns);  // the restart found the runtime running
    release->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder->result.has_value(); }, 30'000));
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, AChildWhosePortWasTakenStartsAgainOnAFreshPort)
{
    RuntimeStandIn standIn;
    standIn.portTakenAtStart = {0};
    auto supervisor = standIn.make();
    const auto result = lease(*supervisor, 8192);
    ASSERT_TRUE(result) << result.error().userMessage();
    EXPECT_EQ(result->status, 200);
    ASSERT_EQ(standIn.takenPorts.size(), 1u);
    EXPECT_NE(supervisor->endpoint()->port, standIn.takenPorts.front());
    EXPECT_EQ(standIn.spawns, 2);
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);  // not the runtime's fault
    EXPECT_FALSE(supervisor->lastError());
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, PortsTakenAtEveryTryFailOnceAndTheNextLeaseStillStarts)
{
    RuntimeStandIn standIn;
    standIn.portTakenAtStart = {0, 1, 2};
    auto supervisor = standIn.make();
    const auto failed = lease(*supervisor, 8192);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().userMessage().find("The built-in runtime didn't start: "), std::string::npos)
        << failed.error().userMessage();
    EXPECT_EQ(standIn.spawns, 3);
    EXPECT_EQ(standIn.takenPorts.size(), 3u);
    EXPECT_EQ(supervisor->consecutiveFailures(), 1);
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::stopped);

    standIn.releasePorts();
    const auto later = lease(*supervisor, 8192);
    ASSERT_TRUE(later) << later.error().userMessage();
    EXPECT_EQ(standIn.spawns, 4);
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, StoppedOnRequestIsNeitherAFailureNorRestarted)
{
    RuntimeStandIn standIn;
    auto supervisor = standIn.make();
    LlamaServerSupervisor* gate = supervisor.get();
    std::int64_t pid = 0;
    const auto result = lease(*gate, 8192, [gate, &pid](LocalRuntimeAccess) -> QCoro::Task<Answer> {
        pid = gate->processID().value_or(0);
        gate->stop();  // with this lease held: an unexpected exit would restart
        co_await QCoro::sleepFor(1500ms);
        co_return Answer{200, {}};
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(standIn.spawns, 1);
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);
    EXPECT_FALSE(supervisor->lastError());
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::stopped);
}

TEST(LlamaServerSupervisor, IdleRuntimeStopsAfterTheLastLease)
{
    RuntimeStandIn standIn;
    auto policy = shortPolicy();
    policy.idleShutdown = 0.5;
    const SupervisorLog log;
    auto supervisor = standIn.make(policy);
    ASSERT_TRUE(lease(*supervisor, 8192));
    const auto pid = supervisor->processID().value_or(0);
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::ready);
    EXPECT_TRUE(QTest::qWaitFor([&] { return supervisor->state() == LlamaRuntimeState::stopped; }, 30'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(pid); }, 30'000));
    EXPECT_GE(standIn.count(0.5), 1);
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);
    EXPECT_TRUE(log.contains("llama_idle_shutdown"));
}

TEST(LlamaServerSupervisor, ShutdownNowKillsAChildThatIgnoresSigterm)
{
    RuntimeStandIn standIn;
    standIn.always = {{"STANDIN_IGNORE_SIGTERM", "1"}};
    auto supervisor = standIn.make();
    ASSERT_TRUE(lease(*supervisor, 8192));
    const auto pid = supervisor->processID().value_or(0);
    ASSERT_GT(pid, 0);

    const auto started = Clock::now();
    supervisor->shutdownNow();
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, 240ms);  // ten polls of 25 ms
    EXPECT_LT(waited, 1s);
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::stopped);
    EXPECT_FALSE(supervisor->endpoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(pid); }, 30'000));
}

TEST(LlamaServerSupervisor, LeasesArrivingTogetherShareOneStart)
{
    RuntimeStandIn standIn;
    auto supervisor = standIn.make();
    auto small = begin(*supervisor, 8192, chat);
    auto large = begin(*supervisor, 16384, chat);
    ASSERT_TRUE(QTest::qWaitFor([&] { return small->result && large->result; }, 30000));
    ASSERT_TRUE(*small->result);
    EXPECT_EQ((*small->result)->status, 200);
    ASSERT_FALSE(*large->result);
    EXPECT_EQ(large->result->error(), busy);
    EXPECT_EQ(large->result->error().userMessage(), "The built-in runtime is busy with other work. Try again in a moment.");
    EXPECT_EQ(standIn.spawns, 1);
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, GrowthWaitsForTheOtherLeaseThenRestartsLarger)
{
    RuntimeStandIn standIn;
    auto supervisor = standIn.make();
    const auto release = std::make_shared<TaskCompletion>();
    auto holder = begin(*supervisor, 8192, holding(release));
    ASSERT_TRUE(QTest::qWaitFor([&] { return supervisor->state() == LlamaRuntimeState::ready; }, 20000));

    auto grower = begin(*supervisor, 16384, chat);
    QTest::qWait(300);
    EXPECT_FALSE(grower->result);
    EXPECT_EQ(standIn.spawns, 1);
    EXPECT_EQ(standIn.count(20.0), 1);  // its bounded wait

    release->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder->result && grower->result; }, 30000));
    ASSERT_TRUE(*holder->result);
    ASSERT_TRUE(*grower->result) << grower->result->error().userMessage();
    EXPECT_EQ((*grower->result)->status, 200);
    EXPECT_EQ(standIn.spawns, 2);
    EXPECT_EQ(supervisor->runningContextTokens(), 16384);
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);  // the stop for growth was ours
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, GrowthGivesUpAfterTheContextWait)
{
    RuntimeStandIn standIn;
    auto policy = shortPolicy();
    policy.contextWait = 0.5;
    const SupervisorLog log;
    auto supervisor = standIn.make(policy);
    const auto release = std::make_shared<TaskCompletion>();
    auto holder = begin(*supervisor, 8192, holding(release));
    ASSERT_TRUE(QTest::qWaitFor([&] { return supervisor->state() == LlamaRuntimeState::ready; }, 20000));

    const auto started = Clock::now();
    const auto result = lease(*supervisor, 16384);
    EXPECT_GE(Clock::now() - started, 450ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), busy);
    EXPECT_EQ(standIn.spawns, 1);
    EXPECT_EQ(supervisor->leases(), 1);
    EXPECT_TRUE(log.contains("llama_context_growth_skipped leases=2 running=8192 needed=16384"));
    EXPECT_TRUE(log.contains("llama_context_too_small needed=16384 running=8192"));
    release->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder->result.has_value(); }, 30'000));
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, NestedLeaseNeitherWaitsForItsOuterLeaseNorGrows)
{
    RuntimeStandIn standIn;
    auto supervisor = standIn.make();
    LlamaServerSupervisor* gate = supervisor.get();
    std::optional<LeaseResult> larger;
    std::optional<LeaseResult> smaller;
    Clock::duration waited{};
    const auto result = lease(*gate, 8192, [&](LocalRuntimeAccess access) -> QCoro::Task<Answer> {
        const auto started = Clock::now();
        Operation large = chat;
        auto growing = gate->withRunningServer<Answer>(access, 16384, std::move(large));
        larger = co_await std::move(growing);
        waited = Clock::now() - started;
        Operation small = chat;
        auto fitting = gate->withRunningServer<Answer>(access, 4096, std::move(small));
        smaller = co_await std::move(fitting);
        co_return Answer{200, {}};
    });
    ASSERT_TRUE(result);
    ASSERT_TRUE(larger && smaller);
    ASSERT_FALSE(*larger);
    EXPECT_EQ(larger->error(), busy);
    EXPECT_LT(waited, 2s);  // not the 20 s context wait
    ASSERT_TRUE(*smaller);
    EXPECT_EQ((*smaller)->status, 200);
    EXPECT_EQ(standIn.spawns, 1);
    EXPECT_EQ(supervisor->leases(), 0);
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, NoWaitAndNoRestartWhenTheChatModelCannotGrow)
{
    RuntimeStandIn standIn;
    standIn.chatLimit = 8192;
    auto supervisor = standIn.make();
    const auto release = std::make_shared<TaskCompletion>();
    auto holder = begin(*supervisor, 8192, holding(release));
    ASSERT_TRUE(QTest::qWaitFor([&] { return supervisor->state() == LlamaRuntimeState::ready; }, 20000));

    // Beside another lease: it fails at once instead of waiting out the context wait.
    auto started = Clock::now();
    auto beside = lease(*supervisor, 16384);
    EXPECT_LT(Clock::now() - started, 2s);
    ASSERT_FALSE(beside);
    EXPECT_EQ(beside.error(), busy);
    release->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder->result.has_value(); }, 30'000));

    // Alone: no restart that would come back just as small.
    const auto pid = supervisor->processID();
    auto alone = lease(*supervisor, 16384);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error(), busy);
    EXPECT_EQ(standIn.spawns, 1);
    EXPECT_EQ(supervisor->processID(), pid);
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::ready);
    supervisor->shutdownNow();
}

TEST(LlamaServerSupervisor, InventoryChangeStopsTheRuntimeAndTheNextLeaseStartsAfresh)
{
    RuntimeStandIn standIn;
    auto supervisor = standIn.make();
    ASSERT_TRUE(lease(*supervisor, 8192));
    const auto firstPort = supervisor->endpoint()->port;
    supervisor->resetAfterInventoryChange();
    EXPECT_EQ(supervisor->state(), LlamaRuntimeState::stopped);
    ASSERT_TRUE(lease(*supervisor, 8192));
    EXPECT_EQ(standIn.spawns, 2);
    EXPECT_NE(supervisor->endpoint()->port, firstPort);
    EXPECT_EQ(supervisor->consecutiveFailures(), 0);
    supervisor->shutdownNow();
}

// Run in a helper process by the test below: holds a runtime under a lease until killed.
TEST(LlamaRuntimeOrphans, HelperHoldingARuntime)
{
    const char* pidFile = std::getenv("TALLYHOLLOW_TEST_STANDIN_PID_FILE");
    if (!pidFile) GTEST_SKIP() << "only as the helper of SigkilledOwnerTakesItsRuntimeAlong";
    RuntimeStandIn standIn;
    standIn.always = {{"STANDIN_PID_FILE", pidFile}};
    auto supervisor = standIn.make();
    const auto never = std::make_shared<TaskCompletion>();
    begin(*supervisor, 8192, holding(never));
    QTest::qWait(60000);
}

TEST(LlamaRuntimeOrphans, SigkilledOwnerTakesItsRuntimeAlong)
{
    TemporaryFolder folder;
    QProcess helper;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TALLYHOLLOW_TEST_STANDIN_PID_FILE", QString::fromStdString((folder / "pid").string()));
    environment.insert("TMPDIR", QString::fromStdString(folder.path().string()));  // its leftovers go with ours
    helper.setProcessEnvironment(environment);
    helper.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LlamaRuntimeOrphans.HelperHoldingARuntime"});
    ASSERT_TRUE(helper.waitForStarted());
    std::int64_t pid = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto text = readFile(folder / "pid");
            if (text.empty()) return false;
            pid = std::stoll(text);
            return true;
        },
        20000));
    // Ready: the helper's lease got through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile("/proc/" + std::to_string(pid) + "/cmdline").find("--no-webui") != std::string::npos; }, 30'000));
    EXPECT_EQ(readFile("/proc/" + std::to_string(pid) + "/cmdline").find("api-key"), std::string::npos);

    ::kill(pid_t(helper.processId()), SIGKILL);
    const auto killed = Clock::now();
    ASSERT_TRUE(helper.waitForFinished(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(pid); }, 30'000));
    EXPECT_LT(Clock::now() - killed, 1s);
    if (!gone(pid)) ::kill(pid_t(pid), SIGKILL);
}
