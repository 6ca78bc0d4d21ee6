// The runtime child: launch, standard-error tail, exit, waiting, and the reaper of strays.
#include "Inference/LlamaProcess.h"

#include "ProcFiles.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using inferencetest::readFile;
using inferencetest::gone;

bool waitForPidFile(const fs::path& file, std::int64_t& pid, std::chrono::milliseconds timeout = 30s)
{
    return QTest::qWaitFor(
        [&] {
            const std::string text = readFile(file);
            if (text.empty()) return false;
            pid = std::stoll(text);
            return true;
        },
        int(timeout.count()));
}

LlamaLaunchPlan standInPlan(const fs::path& folder, std::vector<std::string> extraArguments = {})
{
    auto endpoint = LlamaEndpoint::make(*LlamaEndpoint::freeLoopbackPort(), LlamaEndpoint::randomAPIKey());
    auto plan = LlamaLaunchPlan::make(TALLYHOLLOW_LLAMA_STANDIN, folder / "models.ini", endpoint,
                                      {{"chat", folder / "chat.gguf", 8192, std::nullopt}}, LlamaSupervisorPolicy::live());
    plan.arguments.insert(plan.arguments.end(), extraArguments.begin(), extraArguments.end());
    EXPECT_TRUE(writePreset(plan));
    return plan;
}

QProcessEnvironment environmentWith(std::initializer_list<std::pair<const char*, const char*>> values)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : values) environment.insert(name, value);
    return environment;
}

}  // namespace

TEST(StderrRing, KeepsTheLastCharacters)
{
    struct Case {
        const char* name;
        QString first;
        QString second;
        QString expected;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // thumbs up, skin tone: one character
    const Case cases[] = {
        {"10,000 into an empty ring", QString(1808, 'a') + QString(8192, 'b'), {}, QString(8192, 'b')},
        {"100 onto 8,150", QString(8150, 'a'), QString(58, 'b') + QString(42, 'c'),
         QString(8092, 'a') + QString(58, 'b') + QString(42, 'c')},
        {"a modified emoji counts once", QString(2, 'x') + emoji + QString(8191, 'y'), {}, emoji + QString(8191, 'y')},
        {"short text stays whole", "starting\n", "ready\n", "starting\nready\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StderrRing ring;
        ring.append(c.first);
        if (!c.second.isEmpty()) ring.append(c.second);
        EXPECT_EQ(ring.text(), c.expected);
    }
}

TEST(LlamaProcess, BadArgumentExitsWithStatusOneOnTheMainThreadAndKeepsItsLastWords)
{
    TemporaryFolder folder;
    LlamaProcess process(standInPlan(folder.path(), {"--bogus"}));
    std::optional<int> status;
    bool onMainThread = false;
    ASSERT_TRUE(process.run([&](int exitStatus) {
        status = exitStatus;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, 10000));
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(process.isRunning());
    EXPECT_NE(process.stderrTail().find("error: invalid argument: --bogus"), std::string::npos) << process.stderrTail();
}

TEST(LlamaProcess, KeyOnlyInTheOwnerOnlyEnvironmentAndTheChildInItsOwnGroup)
{
    TemporaryFolder folder;
    const auto plan = standInPlan(folder.path());
    LlamaProcess process(plan, environmentWith({{"STANDIN_PID_FILE", (folder / "pid").c_str()}}));
    ASSERT_TRUE(process.run([](int) {}));
    std::int64_t pid = 0;
    ASSERT_TRUE(waitForPidFile(folder / "pid", pid));
    ASSERT_EQ(pid, process.processID());

    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string commandLine = readFile(proc + "/cmdline");
    EXPECT_NE(commandLine.find("--models-preset"), std::string::npos);
    EXPECT_EQ(commandLine.find(plan.endpoint.apiKey), std::string::npos);
    EXPECT_EQ(commandLine.find("--api-key"), std::string::npos);
    EXPECT_NE(readFile(proc + "/environ").find("LLAMA_API_KEY=" + plan.endpoint.apiKey), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((proc + "/environ").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    EXPECT_EQ(::getpgid(pid_t(pid)), pid_t(pid));
    EXPECT_NE(::getpgid(pid_t(pid)), ::getpgid(0));

    process.kill();
    process.waitForExit(2);
    EXPECT_FALSE(process.isRunning());
}

TEST(LlamaProcess, WaitForExitStepsOf25Milliseconds)
{
    TemporaryFolder folder;
    LlamaProcess stubborn(standInPlan(folder.path()),
                          environmentWith({{"STANDIN_IGNORE_SIGTERM", "1"}, {"STANDIN_PID_FILE", (folder / "pid").c_str()}}));
    ASSERT_TRUE(stubborn.run([](int) {}));
    std::int64_t pid = 0;
    ASSERT_TRUE(waitForPidFile(folder / "pid", pid));  // the handler is installed before the file is written

    auto started = Clock::now();
    stubborn.waitForExit(0);
    const auto oneStep = Clock::now() - started;
    EXPECT_GE(oneStep, 20ms);
    EXPECT_LT(oneStep, 250ms);  // generous: the machine may be busy

    stubborn.terminate();
    started = Clock::now();
    stubborn.waitForExit(0.25);
    const auto tenSteps = Clock::now() - started;
    EXPECT_TRUE(stubborn.isRunning());
    EXPECT_GE(tenSteps, 240ms);
    EXPECT_LT(tenSteps, 1s);

    stubborn.kill();
    stubborn.waitForExit(2);
    ASSERT_FALSE(stubborn.isRunning());
    started = Clock::now();
    stubborn.waitForExit(5);
    EXPECT_LT(Clock::now() - started, 20ms);
}

TEST(LlamaProcess, LaunchFailureIsReportedAndNoExitFollows)
{
    TemporaryFolder folder;
    auto plan = standInPlan(folder.path());
    plan.binaryURL = folder / "no-such-server";
    LlamaProcess process(plan);
    bool exited = false;
    const auto launched = process.run([&](int) { exited = true; });
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind, LlamaProcessError::Kind::launchFailed);
    QTest::qWait(100);
    EXPECT_FALSE(exited);
}

// Orphans are runtimes whose parent no longer runs the application.
class LlamaRuntimeReaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(package);
        fs::copy_file("/usr/bin/sleep", server);
        fs::copy_file("/usr/bin/sleep", package / "helper");
    }
    void TearDown() override
    {
        for (auto& process : children) {
            process->kill();
            process->waitForFinished(2000);
        }
        for (const auto pid : orphans) ::kill(pid_t(pid), SIGKILL);
    }

    // A child of this test process: the "application" whose instance is alive.
    std::int64_t startChild(const fs::path& program)
    {
        auto process = std::make_unique<QProcess>();
        process->start(QString::fromStdString(program.string()), {"30"});
        EXPECT_TRUE(process->waitForStarted());
        const auto pid = process->processId();
        children.push_back(std::move(process));
        return pid;
    }

    // Started by a shell that exits at once: re-parented, its parent gone.
    // The orphan runs its program once the shell that forked it has exec'ed it.
    static bool runs(std::int64_t pid, const fs::path& program)
    {
        std::error_code error;
        const auto running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        return !error && running == fs::weakly_canonical(program, error);
    }

    std::int64_t startOrphan(const fs::path& program)
    {
        QProcess shell;
        shell.start("/bin/sh", {"-c", QString::fromStdString("'" + program.string() + "' 30 >/dev/null 2>&1 & echo $!")});
        EXPECT_TRUE(shell.waitForFinished());
        const auto pid = shell.readAllStandardOutput().trimmed().toLongLong();
        orphans.push_back(pid);
        return pid;
    }

    TemporaryFolder folder;
    fs::path package = folder / "Package";
    fs::path server = package / "llama-server";
    std::vector<std::unique_ptr<QProcess>> children;
    std::vector<std::int64_t> orphans;
};

TEST_F(LlamaRuntimeReaperTest, KillsOnlyOrphanedRuntimes)
{
    const auto application = fs::read_symlink("/proc/self/exe");
    const auto orphan = startOrphan(server);
    const auto live = startChild(server);             // another instance's runtime
    const auto helper = startOrphan(package / "helper");  // inside the folder, not the runtime
    TemporaryFolder elsewhere;
    fs::copy_file("/usr/bin/sleep", elsewhere / "llama-server");
    const auto otherCopy = startOrphan(elsewhere / "llama-server");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return runs(orphan, server) && runs(helper, package / "helper") && runs(otherCopy, elsewhere / "llama-server");
    }, 30'000));

    EXPECT_EQ(LlamaRuntimeReaper::reapStrays(server, application), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(orphan); }, 30'000));
    EXPECT_FALSE(gone(live));
    EXPECT_FALSE(gone(helper));
    EXPECT_FALSE(gone(otherCopy));
}

TEST_F(LlamaRuntimeReaperTest, ARuntimeWhoseFileWasReplacedStillMatches)
{
    const auto orphan = startOrphan(server);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs(orphan, server); }, 30'000));
    fs::remove(server);
    fs::copy_file("/usr/bin/sleep", server);  // an update put a new file in its place

    EXPECT_EQ(LlamaRuntimeReaper::reapStrays(server, fs::read_symlink("/proc/self/exe")), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(orphan); }, 30'000));
}
