#include "Support/Diagnostics/DiagnosticExporter.h"
#include "Support/Diagnostics/DiagnosticLogLine.h"
#include "Support/Diagnostics/PersistentDiagnosticLog.h"

#include "FileModes.h"
#include "TemporaryFolder.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
namespace Log = PersistentDiagnosticLog;

const Clock::time_point noon = Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 16)) + 12h + 345ms;

TEST(DiagnosticLogLine, OneLineWithBreaksWrittenOutAndAtMostOnePipeWrite)
{
    EXPECT_EQ(DiagnosticLogLine::format(noon, "info", "com.tallyhollow.Updates", 42, "a\nb\rc"),
              "2026-12-16T12:00:00.345Z info com.tallyhollow.Updates[42]: a\\nb\\rc\n");
    const std::string longText(10'000, 'x');
    const std::string cut = DiagnosticLogLine::format(noon, "error", "c", 1, longText);
    EXPECT_EQ(cut.size(), DiagnosticLogLine::maximumBytes);
    EXPECT_EQ(cut.back(), '\n');
    // A cut inside a character drops the whole character.
    std::string accents;
    for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";
    const std::string cutAccents = DiagnosticLogLine::format(noon, "info", "c", 1, accents);
    EXPECT_LE(cutAccents.size(), DiagnosticLogLine::maximumBytes);
    const unsigned char last = static_cast<unsigned char>(cutAccents[cutAccents.size() - 2]);
    EXPECT_EQ(last, 0xA9);
}

TEST(DiagnosticLogRestartPolicy, DelaysDoubleThenGiveUp)
{
    const Log::RestartPolicy policy;
    std::vector<Clock::time_point> failures;
    const double expected[] = {1, 2, 4, 8, 16};
    for (const double delay : expected) {
        const auto decided = policy.decide(noon, failures);
        ASSERT_TRUE(decided) << failures.size();
        EXPECT_DOUBLE_EQ(decided->count(), delay);
        failures.push_back(noon - 1s);
    }
    EXPECT_FALSE(policy.decide(noon, failures));
    // Failures older than the window no longer count.
    EXPECT_EQ(policy.decide(noon + 62s, failures), std::optional(Log::Seconds(1)));
    const Log::RestartPolicy capped {10, Log::Seconds(60), Log::Seconds(30)};
    EXPECT_EQ(capped.decide(noon, std::vector(6, noon)), std::optional(Log::Seconds(30)));
}

TEST(DiagnosticLogFolder, OwnerOnlyFromCreationWhateverTheUmask)
{
    const UmaskGuard permissive(022);
    TemporaryFolder state;
    const auto folder = Log::logDirectory(Environment {{"XDG_STATE_HOME", state.path().string()}});
    EXPECT_EQ(folder, state.path() / "tallyhollow" / "logs");
    EXPECT_EQ(permissionBits(state.path() / "tallyhollow"), 0700U);
    EXPECT_EQ(permissionBits(folder), 0700U);
}

TEST(DiagnosticLogCleanup, SevenDaysToTheSecondAndOnlyDayFiles)
{
    TemporaryFolder folder;
    const auto make = [&](const std::string& name, Clock::duration age) {
        const auto path = folder.path() / name;
        std::ofstream(path) << "x\n";
        const auto modified = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(noon - age));
        const utimbuf times {modified, modified};
        ::utime(path.c_str(), &times);
    };
    make("diagnostics-2026-12-09.log", 7 * 24h + 1s);
    make("diagnostics-2026-12-10.log", 6 * 24h + 23h);
    make("diagnostics-2026-12-1.log", 30 * 24h);
    make("diagnostics-2026-12-01.log.gz", 30 * 24h);
    make("other-2026-12-01.log", 30 * 24h);
    make("diagnostics-2026-11-01.log", 30 * 24h);
    EXPECT_EQ(Log::cleanup(folder.path(), 7, noon), 2);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "diagnostics-2026-12-09.log"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "diagnostics-2026-12-10.log"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "diagnostics-2026-12-1.log"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "diagnostics-2026-12-01.log.gz"));
    EXPECT_EQ(Log::cleanup(folder.path() / "missing", 7, noon), 0);
}

TEST(DiagnosticLogOrphans, OnlyWritersWithoutARunningApplication)
{
    const auto table = Log::parseProcessTable("  1     0 /sbin/init\n"
                                              " 100     1 /usr/bin/Tallyhollow\n"
                                              " 101   100 /usr/bin/tallyhollow-log /home/u/.local/state/tallyhollow/logs\n"
                                              " 202     1 /usr/bin/tallyhollow-log /old/logs\n"
                                              " 303   300 /usr/bin/tallyhollow-log /gone/parent\n"
                                              " 404     1 /usr/bin/less tallyhollow-log\n"
                                              "x 1 junk\n"
                                              "12 only\n"
                                              "\n"
                                              " 505   +1 tallyhollow-log relative\n");
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[2].command, "/usr/bin/tallyhollow-log /home/u/.local/state/tallyhollow/logs");
    EXPECT_EQ(Log::orphanPids(table, 999, "/old/logs"), (std::vector<pid_t> {202}));
    EXPECT_EQ(Log::orphanPids(table, 202, "/old/logs"), (std::vector<pid_t> {}));
    EXPECT_EQ(Log::orphanPids(table, 999, "/gone/parent"), (std::vector<pid_t> {303}));
    EXPECT_EQ(Log::orphanPids(table, 999, "relative"), (std::vector<pid_t> {505}));
    // A running application's own writer is never an orphan, whatever its folder.
    EXPECT_EQ(Log::orphanPids(table, 999, "/home/u/.local/state/tallyhollow/logs"), (std::vector<pid_t> {}));
}

TEST(DiagnosticExporter, ReportHeaderAndNames)
{
    DiagnosticExporter::HeaderInfo info {"0.1.0", "abc123", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0", {{"vadEnabled", "true"}, {"diarize", "false"}}};
    EXPECT_EQ(DiagnosticExporter::makeHeader(info, noon),
              "# Tallyhollow 0.1.0 (abc123)\n# Debian GNU/Linux 12 (bookworm), Linux 6.1.0\n"
              "# exported_at=2026-12-16T12:00:00Z\n# settings: diarize=false vadEnabled=true\n# ---");
    info.settings.clear();
    EXPECT_NE(DiagnosticExporter::makeHeader(info, noon).find("\n# settings: \n"), std::string::npos);
    EXPECT_EQ(DiagnosticExporter::recentLogFileNames(0, noon), std::vector<std::string> {"diagnostics-2026-12-16.log"});
    EXPECT_EQ(DiagnosticExporter::recentLogFileNames(3, noon),
              (std::vector<std::string> {"diagnostics-2026-12-16.log", "diagnostics-2026-12-15.log", "diagnostics-2026-12-14.log"}));
    EXPECT_EQ(DiagnosticExporter::archiveName(noon), "Tallyhollow-diagnostics-2026-12-16.zip");
    const std::string system = DiagnosticExporter::systemVersion();
    EXPECT_NE(system.find(", Linux "), std::string::npos) << system;
}

}  // namespace
