#include "LogWriter.h"

#include "TemporaryFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

std::string read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::chrono::system_clock::time_point at(int day, int hour)
{
    // 2026-12-<day> <hour>:00 UTC
    return std::chrono::sys_days(std::chrono::year(2026) / 12 / day) + std::chrono::hours(hour);
}

TEST(LogWriter, FileNameComesFromTheLineItsDateElseToday)
{
    struct Case {
        const char* line;
        const char* name;
    };
    const Case cases[] = {
        {"2026-12-16T23:59:59.999Z info c[1]: a", "diagnostics-2026-12-16.log"},
        {"2026-12-17T00:00:00.000Z info c[1]: a", "diagnostics-2026-12-17.log"},
        {"no date here", "diagnostics-2026-01-02.log"},
        {"2026-1-16T00:00", "diagnostics-2026-01-02.log"},
        {"", "diagnostics-2026-01-02.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logwriter::fileNameFor(c.line, "2026-01-02"), c.name) << c.line;
    }
    EXPECT_EQ(logwriter::utcDay(at(16, 23)), "2026-12-16");
}

TEST(LogWriter, WholeLinesGoToTheirUtcDayAndAPartialLineWaits)
{
    TemporaryFolder root;
    const auto folder = root.path() / "logs";
    {
        logwriter::DayFileAppender appender(folder, [] { return at(16, 12); });
        appender.take("2026-12-16T23:59:59.000Z info a[1]: before midnight\n2026-12-17T00:00:00.001Z info a[1]: af");
        EXPECT_FALSE(std::filesystem::exists(folder / "diagnostics-2026-12-17.log"));  // half a line is not written
        appender.take("ter midnight\n");
        appender.take("2026-12-16T23:59:59.500Z info a[1]: late\nunterminated");
        appender.finish();
    }
    EXPECT_EQ(read(folder / "diagnostics-2026-12-16.log"),
              "2026-12-16T23:59:59.000Z info a[1]: before midnight\n2026-12-16T23:59:59.500Z info a[1]: late\n"
              "unterminated\n");
    // The new day's file starts with the writer's note of the change, once.
    const std::string next = read(folder / "diagnostics-2026-12-17.log");
    EXPECT_TRUE(next.starts_with("2026-12-16T12:00:00.000Z info com.tallyhollow.PersistentDiagnosticLog["));
    EXPECT_NE(next.find("]: persistent_log_streamer_rotated date=2026-12-17\n2026-12-17T00:00:00.001Z info a[1]: after midnight\n"),
              std::string::npos)
        << next;
    EXPECT_EQ(next.find("rotated"), next.rfind("rotated"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "diagnostics-2026-12-16.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LogWriter, AnExistingDayFileIsAppendedTo)
{
    TemporaryFolder root;
    std::ofstream(root.path() / "diagnostics-2026-12-16.log") << "kept\n";
    logwriter::DayFileAppender appender(root.path(), [] { return at(16, 1); });
    appender.take("2026-12-16T01:00:00.000Z info a[1]: new\n");
    EXPECT_EQ(read(root.path() / "diagnostics-2026-12-16.log"), "kept\n2026-12-16T01:00:00.000Z info a[1]: new\n");
}

TEST(LogWriter, AFolderThatCannotBeMadeCountsTheLinesLost)
{
    TemporaryFolder root;
    std::ofstream(root.path() / "file") << "x";
    logwriter::DayFileAppender appender(root.path() / "file" / "logs", [] { return at(16, 1); });
    appender.take("2026-12-16T01:00:00.000Z info a[1]: one\n2026-12-16T01:00:00.000Z info a[1]: two\n");
    EXPECT_EQ(appender.linesLost(), 2u);
}

}  // namespace
