#include <Vocalbrook/Shared/AppLogger.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace vocalbrook {
namespace {

using Level = AppLogger::Level;

struct SinkRecord {
    std::string subsystem;
    std::string category;
    UnifiedLogType type;
    std::string message;
    friend bool operator==(const SinkRecord&, const SinkRecord&) = default;
};

void PrintTo(const SinkRecord& r, std::ostream* os)
{
    *os << r.subsystem << '[' << r.category << "] " << r.type << ": \"" << r.message << '"';
}

class RecordingSink final : public LogSink {
public:
    explicit RecordingSink(std::set<UnifiedLogType> disabled = {}) : m_disabled(std::move(disabled)) {}

    bool isEnabled(UnifiedLogType type) const override { return !m_disabled.contains(type); }
    void write(std::string_view subsystem, std::string_view category, UnifiedLogType type,
               std::string_view message) override
    {
        const std::lock_guard guard(m_lock);
        m_records.push_back({std::string(subsystem), std::string(category), type, std::string(message)});
    }

    std::vector<SinkRecord> records() const
    {
        const std::lock_guard guard(m_lock);
        return m_records;
    }

private:
    const std::set<UnifiedLogType> m_disabled;
    mutable std::mutex m_lock;
    std::vector<SinkRecord> m_records;
};

class ThrowingSink final : public LogSink {
public:
    bool isEnabled(UnifiedLogType) const override { return true; }
    void write(std::string_view, std::string_view, UnifiedLogType, std::string_view) override
    {
        throw std::runtime_error("sink broke");
    }
};

struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
};

// Puts `replacement` in place of descriptor `fd` for the lifetime of the value.
class FdRedirect {
public:
    FdRedirect(int fd, int replacement) : m_fd(fd), m_saved(::dup(fd))
    {
        std::fflush(nullptr);
        ::dup2(replacement, fd);
    }
    ~FdRedirect()
    {
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
    }
    FdRedirect(const FdRedirect&) = delete;
    FdRedirect& operator=(const FdRedirect&) = delete;

private:
    int m_fd;
    int m_saved;
};

// Everything written to descriptor `fd` while `body` runs.
template <class Body>
std::string captured(int fd, Body&& body)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file{std::tmpfile(), &std::fclose};
    if (!file) throw std::runtime_error("tmpfile failed");
    const int fileFd = ::fileno(file.get());
    {
        const FdRedirect redirect(fd, fileFd);
        std::forward<Body>(body)();
    }
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fileFd, buffer, sizeof buffer, offset)) > 0; offset += n) {
        text.append(buffer, std::size_t(n));
    }
    return text;
}

template <class Body>
std::string capturedStandardError(Body&& body)
{
    return captured(STDERR_FILENO, std::forward<Body>(body));
}

// The mirrored line of one message, with any valid time of day.
std::regex mirroredLine(std::string_view word, std::string_view category, std::string_view message)
{
    const auto escaped = [](std::string_view text) {
        static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
        return std::regex_replace(std::string(text), special, R"(\$&)");
    };
    return std::regex(R"(\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}\] \[)" + escaped(word) + R"(\] \[Vocalbrook\.)"
                      + escaped(category) + R"(\] )" + escaped(message) + "\n");
}

void logAt(const AppLogger& logger, Level level, std::string_view message)
{
    switch (level) {
    case Level::debug: return logger.debug(message);
    case Level::info: return logger.info(message);
    case Level::notice: return logger.notice(message);
    case Level::warning: return logger.warning(message);
    case Level::error: return logger.error(message);
    case Level::fault: return logger.fault(message);
    }
}

// Installs a recording sink and puts every process-wide setting back afterwards.
class AppLoggerTest : public testing::Test {
protected:
    void SetUp() override { m_previousSink = AppLogger::replaceSink(sink); }
    void TearDown() override
    {
        AppLogger::replaceSink(m_previousSink);
        AppLogger::setMinimumLevel(m_saved.minimumLevel);
        AppLogger::setMirrorsToConsole(m_saved.mirrorsToConsole);
        AppLogger::setDefaultSubsystem(m_savedSubsystem);
    }

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

private:
    const AppLogger::Configuration m_saved{AppLogger::minimumLevel(), AppLogger::mirrorsToConsole()};
    const std::string m_savedSubsystem = AppLogger::defaultSubsystem();
    std::shared_ptr<LogSink> m_previousSink;
};

TEST(AppLoggerLevel, RawValuesAreZeroToFiveInOrder)
{
    const Level ordered[] = {Level::debug, Level::info, Level::notice, Level::warning, Level::error, Level::fault};
    for (int raw = 0; raw < 6; ++raw) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(static_cast<int>(ordered[raw]), raw);
        EXPECT_EQ(AppLogger::levelFromRawValue(raw), ordered[raw]);
        if (raw > 0) {
            EXPECT_LT(ordered[raw - 1], ordered[raw]);
        }
    }
}

TEST(AppLoggerLevel, RawValueOutsideZeroToFiveIsAbsent)
{
    EXPECT_EQ(AppLogger::levelFromRawValue(-1), std::nullopt);
    EXPECT_EQ(AppLogger::levelFromRawValue(6), std::nullopt);
}

TEST(AppLoggerLevel, EnumsPrintAsWords)
{
    const std::pair<Level, std::string_view> levels[] = {
        {Level::debug, "debug"},     {Level::info, "info"},   {Level::notice, "notice"},
        {Level::warning, "warning"}, {Level::error, "error"}, {Level::fault, "fault"},
    };
    for (const auto& [level, word] : levels) {
        std::ostringstream os;
        os << level;
        EXPECT_EQ(os.str(), word);
        EXPECT_EQ(toString(level), word);
    }
    const std::pair<UnifiedLogType, std::string_view> types[] = {
        {UnifiedLogType::debug, "debug"}, {UnifiedLogType::info, "info"}, {UnifiedLogType::defaultType, "default"},
        {UnifiedLogType::error, "error"}, {UnifiedLogType::fault, "fault"},
    };
    for (const auto& [type, word] : types) {
        std::ostringstream os;
        os << type;
        EXPECT_EQ(os.str(), word);
    }
}

TEST(AppLoggerConfiguration, StartsAtDebugWithMirroringAndComparesBothFields)
{
    const AppLogger::Configuration initial;
    EXPECT_EQ(initial, (AppLogger::Configuration{Level::debug, true}));
    EXPECT_NE(initial, (AppLogger::Configuration{Level::info, true}));
    EXPECT_NE(initial, (AppLogger::Configuration{Level::debug, false}));
}

// Every other test restores the process-wide settings, so each starts from the initial ones.
TEST_F(AppLoggerTest, ProcessStartsWithInitialSettings)
{
    EXPECT_EQ(AppLogger::minimumLevel(), Level::debug);
    EXPECT_TRUE(AppLogger::mirrorsToConsole());
    EXPECT_EQ(AppLogger::defaultSubsystem(), "com.brookinference");
}

TEST_F(AppLoggerTest, SettersChangeWhatGettersRead)
{
    AppLogger::setMinimumLevel(Level::error);
    AppLogger::setMirrorsToConsole(false);
    AppLogger::setDefaultSubsystem("com.example.other");
    EXPECT_EQ(AppLogger::minimumLevel(), Level::error);
    EXPECT_FALSE(AppLogger::mirrorsToConsole());
    EXPECT_EQ(AppLogger::defaultSubsystem(), "com.example.other");
}

TEST_F(AppLoggerTest, CategoryAloneTakesTheDefaultSubsystemCurrentAtCreation)
{
    const AppLogger before("ASR");
    AppLogger::setDefaultSubsystem("com.example.other");
    const AppLogger after("TDT");
    EXPECT_EQ(before.subsystem(), "com.brookinference");
    EXPECT_EQ(before.category(), "ASR");
    EXPECT_EQ(after.subsystem(), "com.example.other");

    before.info("loaded");
    EXPECT_EQ(sink->records(),
              (std::vector<SinkRecord>{{"com.brookinference", "ASR", UnifiedLogType::info, "loaded"}}));
}

TEST_F(AppLoggerTest, RoutesEachLevelBySettings)
{
    struct Case {
        const char* name;
        Level minimumLevel;
        bool mirrors;
        Level level;
        std::optional<UnifiedLogType> sinkType;
        std::optional<std::string_view> word;
    };
    const Case cases[] = {
        {"debug reaches the sink only", Level::debug, true, Level::debug, UnifiedLogType::debug, std::nullopt},
        {"info reaches the sink only", Level::debug, true, Level::info, UnifiedLogType::info, std::nullopt},
        {"notice is the default type, never mirrored", Level::debug, true, Level::notice, UnifiedLogType::defaultType,
         std::nullopt},
        {"warning is the error type, mirrored as WARN", Level::debug, true, Level::warning, UnifiedLogType::error,
         "WARN"},
        {"error mirrored as ERROR", Level::debug, true, Level::error, UnifiedLogType::error, "ERROR"},
        {"fault mirrored as FAULT", Level::debug, true, Level::fault, UnifiedLogType::fault, "FAULT"},
        {"warning without mirroring", Level::debug, false, Level::warning, UnifiedLogType::error, std::nullopt},
        {"fault without mirroring", Level::debug, false, Level::fault, UnifiedLogType::fault, std::nullopt},
        {"notice just below minimum warning", Level::warning, true, Level::notice, std::nullopt, std::nullopt},
        {"warning at minimum warning", Level::warning, true, Level::warning, UnifiedLogType::error, "WARN"},
        {"error below minimum fault", Level::fault, true, Level::error, std::nullopt, std::nullopt},
        {"fault at minimum fault", Level::fault, true, Level::fault, UnifiedLogType::fault, "FAULT"},
    };
    const AppLogger logger("com.example.test", "ModelRegistry");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto caseSink = std::make_shared<RecordingSink>();
        AppLogger::replaceSink(caseSink);
        AppLogger::setMinimumLevel(c.minimumLevel);
        AppLogger::setMirrorsToConsole(c.mirrors);

        const std::string printed = capturedStandardError([&] { logAt(logger, c.level, "Cannot reach the hub"); });

        std::vector<SinkRecord> expected;
        if (c.sinkType) expected.push_back({"com.example.test", "ModelRegistry", *c.sinkType, "Cannot reach the hub"});
        EXPECT_EQ(caseSink->records(), expected);
        if (c.word) {
            EXPECT_TRUE(std::regex_match(printed, mirroredLine(*c.word, "ModelRegistry", "Cannot reach the hub")))
                << printed;
        } else {
            EXPECT_EQ(printed, "");
        }
    }
}

TEST_F(AppLoggerTest, LogTakesTheLevelAsAnArgument)
{
    const AppLogger logger("Diarizer");
    const std::string printed = capturedStandardError([&] { logger.log(Level::error, "lost a window"); });
    EXPECT_EQ(sink->records(),
              (std::vector<SinkRecord>{{"com.brookinference", "Diarizer", UnifiedLogType::error, "lost a window"}}));
    EXPECT_TRUE(std::regex_match(printed, mirroredLine("ERROR", "Diarizer", "lost a window"))) << printed;
}

TEST_F(AppLoggerTest, MirroredLineCarriesTheLocalTimeOfTheCall)
{
    const auto millisecondOfDay = [] {
        using namespace std::chrono;
        const auto now = system_clock::now();
        const auto wholeSeconds = floor<seconds>(now);
        const std::time_t time = system_clock::to_time_t(wholeSeconds);
        std::tm local{};
        ::localtime_r(&time, &local);
        return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000
               + int(duration_cast<milliseconds>(now - wholeSeconds).count());
    };
    const AppLogger logger("ModelRegistry");
    const int before = millisecondOfDay();
    const std::string printed = capturedStandardError([&] { logger.warning("Cannot reach the hub"); });
    const int after = millisecondOfDay();

    ASSERT_TRUE(std::regex_match(printed, mirroredLine("WARN", "ModelRegistry", "Cannot reach the hub"))) << printed;
    if (after < before) GTEST_SKIP() << "the call spanned midnight";
    const int hours = std::stoi(printed.substr(1, 2));
    const int minutes = std::stoi(printed.substr(4, 2));
    const int seconds = std::stoi(printed.substr(7, 2));
    const int millis = std::stoi(printed.substr(10, 3));
    const int printedMillisecond = ((hours * 60 + minutes) * 60 + seconds) * 1000 + millis;
    EXPECT_GE(printedMillisecond, before);
    EXPECT_LE(printedMillisecond, after);
}

TEST_F(AppLoggerTest, MirroredLineSaysVocalbrookWhateverTheSubsystem)
{
    const AppLogger logger("com.vocalbrook.tts", "G2PModel");
    const std::string printed = capturedStandardError([&] { logger.error("no lexicon"); });
    EXPECT_TRUE(std::regex_match(printed, mirroredLine("ERROR", "G2PModel", "no lexicon"))) << printed;
    EXPECT_EQ(sink->records(),
              (std::vector<SinkRecord>{{"com.vocalbrook.tts", "G2PModel", UnifiedLogType::error, "no lexicon"}}));
}

TEST_F(AppLoggerTest, EmptyMessageMirrorsAsPrefixAndLineFeed)
{
    const AppLogger logger("ASR");
    const std::string printed = capturedStandardError([&] { logger.fault(""); });
    EXPECT_TRUE(std::regex_match(printed, mirroredLine("FAULT", "ASR", ""))) << printed;
    EXPECT_TRUE(printed.ends_with("] [FAULT] [Vocalbrook.ASR] \n")) << printed;
}

TEST_F(AppLoggerTest, Utf8PassesThroughByteForByte)
{
    const AppLogger logger("ITN");
    const std::string message = "Z\xC3\xBCrich \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC";  // Zürich — 東京
    const std::string printed = capturedStandardError([&] { logger.warning(message); });
    EXPECT_TRUE(printed.ends_with("[Vocalbrook.ITN] " + message + "\n")) << printed;
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_EQ(sink->records().front().message, message);
}

TEST_F(AppLoggerTest, DisabledTypeSkipsTheSinkButStillMirrors)
{
    const auto quietSink = std::make_shared<RecordingSink>(std::set{UnifiedLogType::error});
    AppLogger::replaceSink(quietSink);
    const AppLogger logger("VadManager");
    const std::string printed = capturedStandardError([&] {
        logger.warning("late frame");
        logger.fault("model gone");
    });
    EXPECT_EQ(quietSink->records(),
              (std::vector<SinkRecord>{{"com.brookinference", "VadManager", UnifiedLogType::fault, "model gone"}}));
    EXPECT_NE(printed.find("[WARN] [Vocalbrook.VadManager] late frame\n"), std::string::npos) << printed;
}

TEST_F(AppLoggerTest, ThrowingSinkNeitherEscapesNorStopsTheMirror)
{
    AppLogger::replaceSink(std::make_shared<ThrowingSink>());
    const AppLogger logger("DownloadUtils");
    const std::string printed = capturedStandardError([&] { logger.error("stalled"); });
    EXPECT_TRUE(std::regex_match(printed, mirroredLine("ERROR", "DownloadUtils", "stalled"))) << printed;
}

TEST_F(AppLoggerTest, FailedMirrorWriteIsReportedOnStandardOutput)
{
    const CloseFd readOnly{::open("/dev/null", O_RDONLY | O_CLOEXEC)};  // writing to it fails with EBADF
    ASSERT_GE(readOnly.fd, 0);
    const AppLogger logger("ModelRegistry");
    std::string printedOnStandardOutput;
    {
        const FdRedirect brokenStandardError(STDERR_FILENO, readOnly.fd);
        printedOnStandardOutput = captured(STDOUT_FILENO, [&] { logger.error("Cannot reach the hub"); });
    }
    EXPECT_EQ(printedOnStandardOutput, std::string("Failed to write to stderr: ") + std::strerror(EBADF) + "\n");
    EXPECT_EQ(sink->records().size(), 1u);
}

TEST_F(AppLoggerTest, ConcurrentLinesNeverInterleave)
{
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;
    const AppLogger logger("SlidingWindowASR");
    const std::string printed = capturedStandardError([&] {
        std::vector<std::jthread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&logger, t] {
                const AppLogger copy = logger;  // each thread its own copy, as components hold theirs
                for (int i = 0; i < linesPerThread; ++i) {
                    copy.warning("thread " + std::to_string(t) + " recovered window " + std::to_string(i)
                                 + std::string(200, 'x'));
                }
            });
        }
    });

    const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[WARN\] \[Vocalbrook\.SlidingWindowASR\] )"
                          R"(thread \d+ recovered window \d+x{200})");
    std::istringstream lines(printed);
    int count = 0;
    for (std::string text; std::getline(lines, text); ++count) {
        ASSERT_TRUE(std::regex_match(text, line)) << text;
    }
    EXPECT_EQ(count, threadCount * linesPerThread);
    EXPECT_EQ(sink->records().size(), std::size_t(threadCount * linesPerThread));
}

TEST_F(AppLoggerTest, NullSinkBringsBackSyslog)
{
    const std::shared_ptr<LogSink> replaced = AppLogger::replaceSink(nullptr);
    EXPECT_EQ(replaced, sink);
    const std::shared_ptr<LogSink> restored = AppLogger::replaceSink(sink);
    EXPECT_NE(dynamic_cast<SyslogLogSink*>(restored.get()), nullptr);
}

TEST(SyslogLogSink, MapsTypesToPrioritiesAndEnablesAll)
{
    const std::pair<UnifiedLogType, int> cases[] = {
        {UnifiedLogType::debug, LOG_DEBUG}, {UnifiedLogType::info, LOG_INFO},
        {UnifiedLogType::defaultType, LOG_NOTICE}, {UnifiedLogType::error, LOG_ERR},
        {UnifiedLogType::fault, LOG_CRIT},
    };
    const SyslogLogSink sink;
    for (const auto& [type, priority] : cases) {
        SCOPED_TRACE(toString(type));
        EXPECT_EQ(SyslogLogSink::priorityOf(type), priority);
        EXPECT_TRUE(sink.isEnabled(type));
    }
}

TEST(SyslogLogSink, LineIsSubsystemCategoryInBracketsThenMessage)
{
    EXPECT_EQ(SyslogLogSink::lineOf("com.brookinference", "ASR", "loaded 3 models"),
              "com.brookinference[ASR] loaded 3 models");
    EXPECT_EQ(SyslogLogSink::lineOf("com.vocalbrook.tts", "G2PModel", ""), "com.vocalbrook.tts[G2PModel] ");
}

}  // namespace
}  // namespace vocalbrook
