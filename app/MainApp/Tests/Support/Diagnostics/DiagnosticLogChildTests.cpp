// The log through its real child: the pipe, the writer process, restarts and crashes.
#include "Support/Diagnostics/DiagnosticExporter.h"
#include "Support/Diagnostics/DiagnosticLogLine.h"
#include "Support/Diagnostics/PersistentDiagnosticLog.h"

#include "EventLoopWait.h"
#include "TemporaryFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace Log = PersistentDiagnosticLog;

std::string readAll(const std::filesystem::path& folder)
{
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

std::size_t countOf(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::shared_ptr<DiagnosticLogPipe> makePipe()
{
    auto pipe = DiagnosticLogPipe::create([](std::uint64_t n) { return "dropped " + std::to_string(n) + "\n"; });
    EXPECT_TRUE(pipe);
    return *pipe;
}

std::string line(int i)
{
    return DiagnosticLogLine::format(std::chrono::system_clock::now(), "info", "com.tallyhollow.Test", ::getpid(),
                                     "line " + std::to_string(i));
}

TEST(DiagnosticLogChild, AKilledWriterIsRelaunchedAndNothingWaitingIsLost)
{
    TemporaryFolder folder;
    auto pipe = makePipe();
    DiagnosticLogStreamer streamer(pipe, {folder.path(), TALLYHOLLOW_LOG_WRITER, {}, {}});
    QSignalSpy launched(&streamer, &DiagnosticLogStreamer::childLaunched);
    QSignalSpy exited(&streamer, &DiagnosticLogStreamer::childExited);
    ASSERT_TRUE(streamer.start());
    for (int i = 0; i < 100; ++i) pipe->write(line(i));
    ASSERT_TRUE(waitUntil([&] { return countOf(readAll(folder.path()), "]: line ") == 100; }));
    // Not a fatal launch: the writer has run for more than a second.
    ASSERT_TRUE(waitUntil([] { return false; }, 1100) == false);
    ::kill(streamer.childPid(), SIGKILL);
    // Written once the writer is gone (a writer killed inside a read loses at most that read).
    ASSERT_TRUE(waitUntil([&] { return exited.count() == 1; }));
    for (int i = 100; i < 200; ++i) pipe->write(line(i));  // kept in the pipe meanwhile
    ASSERT_TRUE(waitUntil([&] { return launched.count() == 2; }, 30'000));
    ASSERT_TRUE(waitUntil([&] { return countOf(readAll(folder.path()), "]: line ") == 200; }));
    streamer.stop();
    EXPECT_FALSE(streamer.isRunning());
    const std::string text = readAll(folder.path());
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(countOf(text, "]: line " + std::to_string(i) + "\n"), 1u) << i;
    }
}

TEST(DiagnosticLogChild, AWriterThatDiesAtOnceIsNotRestarted)
{
    TemporaryFolder folder;
    auto pipe = makePipe();
    DiagnosticLogStreamer streamer(pipe, {folder.path(), "/bin/false", {}, {}});
    QSignalSpy launched(&streamer, &DiagnosticLogStreamer::childLaunched);
    QSignalSpy gaveUp(&streamer, &DiagnosticLogStreamer::gaveUp);
    ASSERT_TRUE(streamer.start());
    ASSERT_TRUE(waitUntil([&] { return gaveUp.count() == 1; }));
    EXPECT_EQ(launched.count(), 1);
    EXPECT_FALSE(streamer.isRunning());
}

TEST(DiagnosticLogChild, GivesUpAfterTheSixthExitInAMinute)
{
    TemporaryFolder folder;
    auto pipe = makePipe();
    // Every reading of the clock is 2 s on: each exit counts as at least a second after its launch.
    auto now = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
    Log::RestartPolicy fast {5, Log::Seconds(60), Log::Seconds(0.01)};
    DiagnosticLogStreamer streamer(pipe, {folder.path(), "/bin/false", fast, [now] { return *now += 2s; }});
    QSignalSpy launched(&streamer, &DiagnosticLogStreamer::childLaunched);
    QSignalSpy gaveUp(&streamer, &DiagnosticLogStreamer::gaveUp);
    ASSERT_TRUE(streamer.start());
    ASSERT_TRUE(waitUntil([&] { return gaveUp.count() == 1; }));
    EXPECT_EQ(launched.count(), 6);  // the first launch and five restarts
}

TEST(DiagnosticLogChild, EightThreadsWriteWholeLines)
{
    TemporaryFolder folder;
    auto pipe = makePipe();
    DiagnosticLogStreamer streamer(pipe, {folder.path(), TALLYHOLLOW_LOG_WRITER, {}, {}});
    ASSERT_TRUE(streamer.start());
    const std::string padding(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                pipe->write(DiagnosticLogLine::format(std::chrono::system_clock::now(), "info", "T", t,
                                                      std::to_string(t) + ":" + std::to_string(i) + " " + padding));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    streamer.stop();  // drains: the writer reads to the end before it exits
    std::istringstream text(readAll(folder.path()));
    std::set<std::string> seen;
    std::size_t lines = 0;
    for (std::string l; std::getline(text, l);) {
        if (l.starts_with("dropped ")) {
            continue;  // a full pipe drops lines and says how many, as a line of its own
        }
        ++lines;
        const auto colon = l.find("]: ");
        ASSERT_NE(colon, std::string::npos) << l;
        ASSERT_TRUE(l.ends_with(padding)) << l.substr(0, 80);
        seen.insert(l.substr(colon + 3, l.find(' ', colon + 3) - colon - 3));
    }
    EXPECT_EQ(lines + pipe->droppedTotal(), 16'000u);
    EXPECT_EQ(seen.size(), lines);
}

TEST(DiagnosticLogChild, WritesAfterStopGoNowhere)
{
    TemporaryFolder folder;
    auto pipe = makePipe();
    DiagnosticLogStreamer streamer(pipe, {folder.path(), TALLYHOLLOW_LOG_WRITER, {}, {}});
    ASSERT_TRUE(streamer.start());
    std::atomic<bool> go {true};
    std::thread writer([&] {
        for (int i = 0; go; ++i) pipe->write(line(i));
    });
    std::this_thread::sleep_for(20ms);
    streamer.stop();
    go = false;
    writer.join();
    // A descriptor number freed by stop() and reused must not receive log lines.
    int fresh[2];
    ASSERT_EQ(::pipe(fresh), 0);
    pipe->write(line(-1));
    char byte;
    ::fcntl(fresh[0], F_SETFL, O_NONBLOCK);
    EXPECT_LT(::read(fresh[0], &byte, 1), 1);
    ::close(fresh[0]);
    ::close(fresh[1]);
}

class CrashedApplication : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashedApplication, LinesLoggedJustBeforeTheEndAreInTheFile)
{
    TemporaryFolder folder;
    QProcess crasher;
    crasher.start(QString::fromUtf8(TALLYHOLLOW_LOG_CRASHER),
                  {QString::fromStdString(folder.path().string()), QString::fromUtf8(TALLYHOLLOW_LOG_WRITER),
                   QString::fromUtf8(GetParam()), QStringLiteral("500")});
    ASSERT_TRUE(crasher.waitForFinished(20'000));
    EXPECT_EQ(crasher.exitStatus(), QProcess::CrashExit);
    const auto logs = folder.path() / "tallyhollow" / "logs";
    // The writer outlives the application by the moment it takes to drain the pipe.
    ASSERT_TRUE(waitUntil([&] { return countOf(readAll(logs), "com.tallyhollow.Crasher[") == 500; }))
        << countOf(readAll(logs), "com.tallyhollow.Crasher[");
    EXPECT_NE(readAll(logs).find("]: line 499\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ends, CrashedApplication, ::testing::Values("kill", "abort"));

TEST(DiagnosticLogOrphans, AWriterWithoutItsApplicationIsEnded)
{
    TemporaryFolder folder;
    // A writer whose parent shell is gone, fed by a sleep that keeps its pipe open.
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                            QStringLiteral("(sleep 60 | '%1' '%2' & echo $!) ; exit 0")
                                                .arg(QString::fromUtf8(TALLYHOLLOW_LOG_WRITER), QString::fromStdString(folder.path().string()))});
    ASSERT_TRUE(shell.waitForFinished(5000));
    const pid_t orphan = shell.readAllStandardOutput().trimmed().toInt();
    ASSERT_GT(orphan, 0);
    ASSERT_TRUE(waitUntil([&] {
        const auto table = Log::snapshotProcessTable();
        const auto pids = Log::orphanPids(table, ::getpid(), folder.path());
        return std::find(pids.begin(), pids.end(), orphan) != pids.end();
    }));
    Log::reapOrphans(folder.path());
    EXPECT_TRUE(waitUntil([&] { return ::kill(orphan, 0) != 0; }));
}

// A process that ends while its files are read makes the read fail. A folder standing in for its
// cmdline fails the read the same way (EISDIR); a stream's buffer threw on it, which on the
// writer's worker thread ended the application.
TEST(DiagnosticLogOrphans, AProcessWhoseFilesFailToReadIsLeftOut)
{
    TemporaryFolder processes;
    const auto write = [&](const std::string& pid, const std::string& stat) {
        std::filesystem::create_directories(processes.path() / pid);
        std::ofstream(processes.path() / pid / "stat") << stat;
    };
    write("41", "41 (sh) S 1 41 41 0");
    std::ofstream(processes.path() / "41" / "cmdline") << std::string("sh\0-c\0true\0", 12);
    write("42", "42 (gone) Z 41 42 42 0");
    std::filesystem::create_directories(processes.path() / "42" / "cmdline");
    write("43", "43 (my (odd) name) S 41 43 43 0");
    std::ofstream(processes.path() / "43" / "cmdline") << std::string("a b\0c\0", 6);
    std::filesystem::create_directories(processes.path() / "self");

    auto rows = Log::snapshotProcessTable(processes.path());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    const std::vector<Log::ProcessRow> expected {{41, 1, "sh -c true"}, {43, 41, "a b c"}};
    EXPECT_EQ(rows, expected);
}

TEST(DiagnosticExport, ArchiveReadByUnzipAndAFailedExportKeepsTheEarlierOne)
{
    TemporaryFolder root;
    const auto logs = root.path() / "logs";
    std::filesystem::create_directories(logs);
    const auto now = std::chrono::system_clock::now();
    std::ofstream(logs / Log::logFileName(now)) << "today\n";
    std::ofstream(logs / Log::logFileName(now - 24h)) << "yesterday\n";
    std::ofstream(logs / Log::logFileName(now - 8 * 24h)) << "too old\n";
    const DiagnosticExporter::HeaderInfo info {"0.1.0", "abc", DiagnosticExporter::systemVersion(), {{"diarize", "true"}}};
    const auto destination = root.path() / "export" / "new";
    const auto archive = DiagnosticExporter::exportBundle(destination, info, 7, logs, root.path() / "staging", now);
    ASSERT_TRUE(archive) << archive.error().userMessage();
    EXPECT_EQ(archive->filename(), DiagnosticExporter::archiveName(now));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), QString::fromStdString(archive->string())});
    ASSERT_TRUE(unzip.waitForFinished());
    const QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(std::set<QString>(entries.begin(), entries.end()),
              (std::set<QString> {QStringLiteral("report.txt"), QString::fromStdString(Log::logFileName(now)),
                                  QString::fromStdString(Log::logFileName(now - 24h))}));
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), QString::fromStdString(archive->string()), QStringLiteral("report.txt")});
    ASSERT_TRUE(unzip.waitForFinished());
    const QStringList report = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n');
    ASSERT_GE(report.size(), 6);
    EXPECT_EQ(report[0], QStringLiteral("# Tallyhollow 0.1.0 (abc)"));
    EXPECT_TRUE(report[1].startsWith(QStringLiteral("# ")) && report[1].contains(QStringLiteral(", Linux ")));
    EXPECT_EQ(report[3], QStringLiteral("# settings: diarize=true"));
    EXPECT_EQ(report[5], QString());  // ends with a line feed
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "staging"));

    // A log that cannot be read fails the export, and the earlier archive stays as it was.
    const auto before = std::filesystem::file_size(*archive);
    std::filesystem::remove(logs / Log::logFileName(now));
    std::filesystem::create_directory(logs / Log::logFileName(now));  // a folder where a file is expected
    const auto failed = DiagnosticExporter::exportBundle(destination, info, 7, logs, root.path() / "staging", now);
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::filesystem::file_size(*archive), before);
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "staging"));
}

}  // namespace
