#pragma once

#include "Vocalbrook/Shared/AppLogger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hubtest {

struct LogLine {
    std::string category;
    vocalbrook::UnifiedLogType type;
    std::string message;
};

// Collects every message of the speech package while it lives.
class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<Sink>())
    {
        m_previous = vocalbrook::AppLogger::replaceSink(m_sink);
        m_previousLevel = vocalbrook::AppLogger::minimumLevel();
        m_previousMirror = vocalbrook::AppLogger::mirrorsToConsole();
        vocalbrook::AppLogger::setMinimumLevel(vocalbrook::AppLogger::Level::debug);
        vocalbrook::AppLogger::setMirrorsToConsole(false);
    }
    ~LogCapture()
    {
        vocalbrook::AppLogger::replaceSink(m_previous);
        vocalbrook::AppLogger::setMinimumLevel(m_previousLevel);
        vocalbrook::AppLogger::setMirrorsToConsole(m_previousMirror);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const
    {
        const std::lock_guard guard(m_sink->lock);
        return m_sink->lines;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const auto& line : lines()) texts.push_back(line.message);
        return texts;
    }
    // Messages that contain `fragment`.
    std::vector<std::string> matching(const std::string& fragment) const
    {
        std::vector<std::string> found;
        for (const auto& line : lines()) {
            if (line.message.find(fragment) != std::string::npos) found.push_back(line.message);
        }
        return found;
    }
    bool contains(const std::string& fragment) const { return !matching(fragment).empty(); }
    void clear()
    {
        const std::lock_guard guard(m_sink->lock);
        m_sink->lines.clear();
    }

private:
    struct Sink final : vocalbrook::LogSink {
        bool isEnabled(vocalbrook::UnifiedLogType) const override { return true; }
        void write(std::string_view, std::string_view category, vocalbrook::UnifiedLogType type,
                   std::string_view message) override
        {
            const std::lock_guard guard(lock);
            lines.push_back(LogLine{std::string(category), type, std::string(message)});
        }
        mutable std::mutex lock;
        std::vector<LogLine> lines;
    };

    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<vocalbrook::LogSink> m_previous;
    vocalbrook::AppLogger::Level m_previousLevel;
    bool m_previousMirror = true;
};

}  // namespace hubtest
