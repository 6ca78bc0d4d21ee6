#pragma once

// The diagnostics log's child: reads whole lines from a pipe and appends each to the day file
// its time stamp names. Qt-free and small, so its memory stays a few hundred kilobytes.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace logwriter {

// "diagnostics-2026-12-16.log" for a line that starts "2026-12-16T…"; a line without a valid
// date at its start goes to the file of `today`.
std::string fileNameFor(std::string_view line, std::string_view today);

// "2026-12-16" for the clock's UTC day.
std::string utcDay(std::chrono::system_clock::time_point when);

// Appends whole lines to the day files in one folder (made 0700; files 0600). A write error is
// reported and the line counted as lost; the writer goes on with the next one.
class DayFileAppender {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit DayFileAppender(std::filesystem::path folder, Clock clock = nullptr);
    ~DayFileAppender();
    DayFileAppender(const DayFileAppender&) = delete;
    DayFileAppender& operator=(const DayFileAppender&) = delete;

    // Takes bytes as they arrive; complete lines are written, a partial one waits for its end.
    void take(std::string_view bytes);
    // End of input: a partial last line is written with a line feed added.
    void finish();

    std::size_t linesLost() const noexcept { return m_lost; }

private:
    void appendRun(const std::string& fileName, std::string_view lines);

    std::filesystem::path m_folder;
    Clock m_clock;
    std::string m_pending;
    std::string m_openName;
    std::string m_latestName;  // the latest day file of the run, for the rotation note
    int m_fd = -1;
    std::size_t m_lost = 0;
};

// Reads `input` until end of file and appends; returns the process exit status.
int run(int input, const std::filesystem::path& folder);

}  // namespace logwriter
