#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace audiotap {

// Log subsystem of the audio tap library; its categories name the owning type.
inline constexpr const char* logSubsystem = "com.tallyhollow.audiotap";

enum class LogLevel { debug, info, error };

std::string_view toString(LogLevel level) noexcept;
std::ostream& operator<<(std::ostream& os, LogLevel level);

// Where the library's lines go. The default writes one line per message to standard error;
// the application can route them into its own log instead. Called from any thread, so a
// sink must be thread-safe; an empty sink restores the default.
using LogSink = std::function<void(LogLevel level, std::string_view category, std::string_view message)>;
void setLogSink(LogSink sink);

// The default line: "[HH:MM:SS.mmm] [level] [com.tallyhollow.audiotap] [Category] message".
std::string defaultLogLine(LogLevel level, std::string_view category, std::string_view message);

class Logger {
public:
    explicit constexpr Logger(std::string_view category) noexcept : m_category(category) {}

    void debug(std::string_view message) const noexcept { write(LogLevel::debug, message); }
    void info(std::string_view message) const noexcept { write(LogLevel::info, message); }
    void error(std::string_view message) const noexcept { write(LogLevel::error, message); }
    void write(LogLevel level, std::string_view message) const noexcept;

private:
    std::string_view m_category;
};

// Values a log line must not carry in the clear (device names and identifiers).
inline constexpr std::string_view privateValue = "<private>";

// Locale-independent number text: the application's locale must never turn a decimal point
// into a comma in a log line.
std::string fixedText(double value, int decimals);
// "[1234, 5678]", the list form of the process ids in the log lines.
std::string pidListText(std::span<const int32_t> pids);

}  // namespace audiotap
