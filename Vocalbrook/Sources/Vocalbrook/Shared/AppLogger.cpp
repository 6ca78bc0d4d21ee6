#include "AppLogger.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <ostream>
#include <utility>

#include <syslog.h>
#include <unistd.h>

namespace vocalbrook {

namespace {

using Level = AppLogger::Level;

// Everything process-wide behind one lock; made on first use, which C++ makes thread-safe.
struct ProcessState {
    std::mutex lock;
    AppLogger::Configuration configuration;
    std::string defaultSubsystem = "com.brookinference";
    std::shared_ptr<LogSink> sink = std::make_shared<SyslogLogSink>();
};

ProcessState& processState()
{
    static ProcessState state;
    return state;
}

// warning and error share the error type; notice goes out as the unified log's "default".
constexpr UnifiedLogType unifiedLogType(Level level) noexcept
{
    switch (level) {
    case Level::debug: return UnifiedLogType::debug;
    case Level::info: return UnifiedLogType::info;
    case Level::notice: return UnifiedLogType::defaultType;
    case Level::warning: return UnifiedLogType::error;
    case Level::error: return UnifiedLogType::error;
    case Level::fault: return UnifiedLogType::fault;
    }
    return UnifiedLogType::fault;
}

// The word in the mirrored line; absent for the levels that are never mirrored.
constexpr std::optional<std::string_view> mirrorWord(Level level) noexcept
{
    switch (level) {
    case Level::debug:
    case Level::info:
    case Level::notice: return std::nullopt;
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
    }
    return std::nullopt;
}

// "HH:mm:ss.SSS" in the local time zone.
std::string localTimeOfDay()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto wholeSeconds = floor<seconds>(now);
    const auto millis = duration_cast<milliseconds>(now - wholeSeconds).count();
    const std::time_t time = system_clock::to_time_t(wholeSeconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// One write(2) for the whole line, so that lines from concurrent threads never interleave.
void mirrorToStandardError(std::string_view word, std::string_view category, std::string_view message)
{
    std::string line;
    line.reserve(48 + category.size() + message.size());
    line.append("[").append(localTimeOfDay()).append("] [").append(word).append("] [Vocalbrook.");
    line.append(category).append("] ").append(message).append("\n");

    ssize_t written = 0;
    do {
        written = ::write(STDERR_FILENO, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        const int code = errno;
        char buffer[256];
        // GNU strerror_r: thread-safe, returns the description (not always in `buffer`).
        std::fprintf(stdout, "Failed to write to stderr: %s\n", ::strerror_r(code, buffer, sizeof buffer));
        std::fflush(stdout);
    }
}

}  // namespace

std::string_view toString(UnifiedLogType type) noexcept
{
    switch (type) {
    case UnifiedLogType::debug: return "debug";
    case UnifiedLogType::info: return "info";
    case UnifiedLogType::defaultType: return "default";
    case UnifiedLogType::error: return "error";
    case UnifiedLogType::fault: return "fault";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, UnifiedLogType type)
{
    return os << toString(type);
}

std::string_view toString(AppLogger::Level level) noexcept
{
    switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::notice: return "notice";
    case Level::warning: return "warning";
    case Level::error: return "error";
    case Level::fault: return "fault";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AppLogger::Level level)
{
    return os << toString(level);
}

void SyslogLogSink::write(std::string_view subsystem, std::string_view category, UnifiedLogType type,
                          std::string_view message)
{
    const std::string line = lineOf(subsystem, category, message);
    ::syslog(priorityOf(type), "%s", line.c_str());  // the message is an argument, never a format
}

int SyslogLogSink::priorityOf(UnifiedLogType type) noexcept
{
    switch (type) {
    case UnifiedLogType::debug: return LOG_DEBUG;
    case UnifiedLogType::info: return LOG_INFO;
    case UnifiedLogType::defaultType: return LOG_NOTICE;
    case UnifiedLogType::error: return LOG_ERR;
    case UnifiedLogType::fault: return LOG_CRIT;
    }
    return LOG_CRIT;
}

std::string SyslogLogSink::lineOf(std::string_view subsystem, std::string_view category, std::string_view message)
{
    std::string line;
    line.reserve(subsystem.size() + category.size() + message.size() + 3);
    line.append(subsystem).append("[").append(category).append("] ").append(message);
    return line;
}

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) noexcept
{
    if (rawValue < std::to_underlying(Level::debug) || rawValue > std::to_underlying(Level::fault)) {
        return std::nullopt;
    }
    return static_cast<Level>(rawValue);
}

AppLogger::AppLogger(std::string category)
    : AppLogger(defaultSubsystem(), std::move(category))
{
}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category))
{
}

void AppLogger::log(Level level, std::string_view message) const noexcept
{
    Configuration configuration;
    std::shared_ptr<LogSink> sink;
    {
        // Copy what this message needs and let go: nothing is written under the lock.
        ProcessState& state = processState();
        const std::lock_guard guard(state.lock);
        configuration = state.configuration;
        sink = state.sink;
    }
    if (level < configuration.minimumLevel) return;

    try {
        const UnifiedLogType type = unifiedLogType(level);
        if (sink->isEnabled(type)) sink->write(m_subsystem, m_category, type, message);
    } catch (...) {
        // Logging never fails its caller; a sink that throws loses this message, not the mirror.
    }

    if (!configuration.mirrorsToConsole) return;
    if (const auto word = mirrorWord(level)) {
        try {
            mirrorToStandardError(*word, m_category, message);
        } catch (...) {
            // Only allocation can throw here; the line is lost, the caller carries on.
        }
    }
}

AppLogger::Level AppLogger::minimumLevel()
{
    ProcessState& state = processState();
    const std::lock_guard guard(state.lock);
    return state.configuration.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level)
{
    ProcessState& state = processState();
    const std::lock_guard guard(state.lock);
    state.configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole()
{
    ProcessState& state = processState();
    const std::lock_guard guard(state.lock);
    return state.configuration.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors)
{
    ProcessState& state = processState();
    const std::lock_guard guard(state.lock);
    state.configuration.mirrorsToConsole = mirrors;
}

std::string AppLogger::defaultSubsystem()
{
    ProcessState& state = processState();
    const std::lock_guard guard(state.lock);
    return state.defaultSubsystem;
}

void AppLogger::setDefaultSubsystem(std::string subsystem)
{
    ProcessState& state = processState();
    const std::lock_guard guard(state.lock);
    state.defaultSubsystem = std::move(subsystem);
}

std::shared_ptr<LogSink> AppLogger::replaceSink(std::shared_ptr<LogSink> sink)
{
    if (!sink) sink = std::make_shared<SyslogLogSink>();
    ProcessState& state = processState();
    const std::lock_guard guard(state.lock);
    return std::exchange(state.sink, std::move(sink));
}

}  // namespace vocalbrook
