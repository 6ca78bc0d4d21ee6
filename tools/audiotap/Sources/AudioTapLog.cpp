#include "AudioTapLog.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <ostream>

namespace audiotap {

namespace {

std::atomic<std::shared_ptr<const LogSink>>& installedSink() {
    static std::atomic<std::shared_ptr<const LogSink>> sink;
    return sink;
}

}  // namespace

std::string_view toString(LogLevel level) noexcept {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::error: return "error";
    }
    return "info";
}

std::ostream& operator<<(std::ostream& os, LogLevel level) { return os << toString(level); }

void setLogSink(LogSink sink) {
    installedSink().store(sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr);
}

std::string defaultLogLine(LogLevel level, std::string_view category, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    std::string line;
    line.reserve(message.size() + 64);
    line.append("[").append(stamp).append("] [").append(toString(level)).append("] [");
    line.append(logSubsystem).append("] [").append(category).append("] ").append(message);
    return line;
}

void Logger::write(LogLevel level, std::string_view message) const noexcept {
    try {
        if (const auto sink = installedSink().load()) {
            (*sink)(level, m_category, message);
            return;
        }
        const std::string line = defaultLogLine(level, m_category, message) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // Logging never takes the capture down.
    }
}

std::string fixedText(double value, int decimals) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) return "nan";
    return std::string(buffer, result.ptr);
}

std::string pidListText(std::span<const int32_t> pids) {
    std::string text = "[";
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(pids[i]);
    }
    return text + "]";
}

}  // namespace audiotap
