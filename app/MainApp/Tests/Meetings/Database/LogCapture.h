#pragma once

#include <QLoggingCategory>
#include <QString>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace meetingstest {

// Every message of one logging category while it lives (from any thread), in order.
class LogCapture {
public:
    explicit LogCapture(std::string category)
    {
        const std::lock_guard lock(mutex());
        state().category = std::move(category);
        state().lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        const std::lock_guard lock(mutex());
        return state().lines;
    }
    std::size_t count(std::string_view prefix) const
    {
        std::size_t found = 0;
        for (const std::string& line : lines()) {
            found += line.starts_with(prefix) ? 1 : 0;
        }
        return found;
    }

private:
    struct State {
        std::string category;
        std::vector<std::string> lines;
    };
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        const std::lock_guard lock(mutex());
        if (context.category && context.category == state().category) {
            state().lines.push_back(message.toStdString());
        }
    }
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static State& state()
    {
        static State instance;
        return instance;
    }
    QtMessageHandler m_previous = nullptr;
};

}  // namespace meetingstest
