#include "LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace logwriter {

namespace {

bool isDay(std::string_view text)
{
    if (text.size() < 10) {
        return false;
    }
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string utcStamp(std::chrono::system_clock::time_point when)
{
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char buffer[40];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    length += std::size_t(std::snprintf(buffer + length, sizeof buffer - length, ".%03dZ", int((ms + 1000) % 1000)));
    return std::string(buffer, length);
}

}  // namespace

std::string utcDay(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char buffer[16];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &parts);
    return std::string(buffer, length);
}

std::string fileNameFor(std::string_view line, std::string_view today)
{
    const std::string_view day = isDay(line) ? line.substr(0, 10) : today;
    return "diagnostics-" + std::string(day) + ".log";
}

DayFileAppender::DayFileAppender(std::filesystem::path folder, Clock clock)
    : m_folder(std::move(folder))
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
{
}

DayFileAppender::~DayFileAppender()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void DayFileAppender::appendRun(const std::string& fileName, std::string_view lines)
{
    if (fileName != m_openName || m_fd < 0) {
        // A later UTC day than any before in this run says so, once: not the first file of the
        // run, not a late line of the day before, not a reopen after an error.
        const bool rotated = !m_latestName.empty() && fileName > m_latestName;
        m_latestName = std::max(m_latestName, fileName);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        std::error_code ignored;
        std::filesystem::create_directories(m_folder, ignored);
        ::chmod(m_folder.c_str(), 0700);
        m_fd = ::open((m_folder / fileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        m_openName = fileName;
        if (rotated && m_fd >= 0) {
            const std::string day = fileName.substr(12, 10);  // "diagnostics-" + day + ".log"
            const std::string line = utcStamp(m_clock()) + " info "
                + "com.tallyhollow.PersistentDiagnosticLog[" + std::to_string(::getpid())
                + "]: persistent_log_streamer_rotated date=" + day + "\n";
            (void)writeAll(m_fd, line);
        }
    }
    if (m_fd < 0 || !writeAll(m_fd, lines)) {
        for (const char c : lines) {
            m_lost += c == '\n' ? 1 : 0;
        }
        std::fprintf(stderr, "tallyhollow-log: cannot append to %s\n", fileName.c_str());
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;  // opened again for the next run of lines
        }
    }
}

void DayFileAppender::take(std::string_view bytes)
{
    m_pending.append(bytes);
    const std::size_t lastBreak = m_pending.rfind('\n');
    if (lastBreak == std::string::npos) {
        return;
    }
    const std::string today = utcDay(m_clock());
    // Consecutive lines of one day go out in a single write.
    std::string_view complete(m_pending.data(), lastBreak + 1);
    std::string runName;
    std::size_t runStart = 0;
    std::size_t position = 0;
    while (position < complete.size()) {
        const std::size_t end = complete.find('\n', position);
        const std::string name = fileNameFor(complete.substr(position, end - position), today);
        if (name != runName) {
            if (!runName.empty()) {
                appendRun(runName, complete.substr(runStart, position - runStart));
            }
            runName = name;
            runStart = position;
        }
        position = end + 1;
    }
    appendRun(runName, complete.substr(runStart));
    m_pending.erase(0, lastBreak + 1);
}

void DayFileAppender::finish()
{
    if (!m_pending.empty()) {
        m_pending.push_back('\n');
        take({});
    }
}

int run(int input, const std::filesystem::path& folder)
{
    ::umask(077);
    DayFileAppender appender(folder);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // every writer is gone: the application ended or stopped the log
        }
        appender.take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        if (static_cast<std::size_t>(got) < buffer.size()) {
            // Caught up: let lines gather before the next read. A reader blocked on an empty
            // pipe is woken by every line, and each wake costs the logging thread more than its
            // write; the pipe holds far more than this pause's worth at any rate we accept.
            const timespec pause {0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    appender.finish();
    return appender.linesLost() == 0 ? 0 : 1;
}

}  // namespace logwriter
