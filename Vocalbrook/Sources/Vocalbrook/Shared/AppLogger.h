#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// The five message types of the platform's unified log, which Linux lacks; a LogSink stands in for it.
enum class UnifiedLogType {
    debug,
    info,
    defaultType,  // the unified log's "default" type; `default` is a keyword
    error,
    fault,
};

std::string_view toString(UnifiedLogType type) noexcept;  // "debug", "info", "default", "error", "fault"
std::ostream& operator<<(std::ostream& os, UnifiedLogType type);

// Where every AppLogger of the process writes: the stand-in for the unified log.
// Called from any thread, never under the logger's lock; implementations must be thread-safe.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual bool isEnabled(UnifiedLogType type) const = 0;
    virtual void write(std::string_view subsystem, std::string_view category, UnifiedLogType type,
                       std::string_view message) = 0;
};

// The default sink: syslog(3), which systemd's journal collects, as "subsystem[category] message".
class SyslogLogSink final : public LogSink {
public:
    bool isEnabled(UnifiedLogType) const override { return true; }
    void write(std::string_view subsystem, std::string_view category, UnifiedLogType type,
               std::string_view message) override;

    static int priorityOf(UnifiedLogType type) noexcept;  // LOG_DEBUG … LOG_CRIT
    static std::string lineOf(std::string_view subsystem, std::string_view category, std::string_view message);
};

// The speech package's one logging facade. Each component owns one, made once with its category.
// A message goes to the process-wide LogSink; warnings, errors and faults are also mirrored
// synchronously to standard error as one line when mirroring is on. A small value, copyable, usable
// from any thread; logging never throws.
class AppLogger {
public:
    enum class Level : int {
        debug = 0,
        info = 1,
        notice = 2,
        warning = 3,
        error = 4,
        fault = 5,
    };

    // Absent for a raw value outside 0–5.
    static std::optional<Level> levelFromRawValue(int rawValue) noexcept;

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // Subsystem is the current defaultSubsystem().
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const noexcept { return m_subsystem; }
    const std::string& category() const noexcept { return m_category; }

    void log(Level level, std::string_view message) const noexcept;
    void debug(std::string_view message) const noexcept { log(Level::debug, message); }
    void info(std::string_view message) const noexcept { log(Level::info, message); }
    void notice(std::string_view message) const noexcept { log(Level::notice, message); }
    void warning(std::string_view message) const noexcept { log(Level::warning, message); }
    void error(std::string_view message) const noexcept { log(Level::error, message); }
    void fault(std::string_view message) const noexcept { log(Level::fault, message); }

    // Process-wide settings, all behind one lock taken once per read or write. The configuration
    // starts as Configuration{}; the default subsystem as "com.brookinference".
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    // Installs `sink` for every logger, including those already made, and returns the one it
    // replaces. A null sink brings back the default SyslogLogSink.
    static std::shared_ptr<LogSink> replaceSink(std::shared_ptr<LogSink> sink);

private:
    // The unified log's handle would be made from these two; here the process-wide sink is looked
    // up per message instead, so that a sink installed later reaches loggers made before it.
    std::string m_subsystem;
    std::string m_category;
};

std::string_view toString(AppLogger::Level level) noexcept;  // "debug" … "fault"
std::ostream& operator<<(std::ostream& os, AppLogger::Level level);

}  // namespace vocalbrook
