#pragma once

#include "Support/AppPaths.h"

#include <sys/types.h>

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

struct DiagnosticLogError {
    enum class Kind { pipeFailed, launchFailed };
    Kind kind = Kind::pipeFailed;
    int systemError = 0;  // errno

    std::string userMessage() const;
    friend bool operator==(const DiagnosticLogError&, const DiagnosticLogError&) = default;
};

// The daily diagnostics files: where they live, their names, retention, and the child processes
// of earlier runs.
namespace PersistentDiagnosticLog {

using TimePoint = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

// $XDG_STATE_HOME/tallyhollow/logs (else ~/.local/state/…), made 0700 on every call; a folder
// that cannot be made shows up later as a child that cannot write.
std::filesystem::path logDirectory(const Environment& environment);
// "diagnostics-" + the UTC day + ".log".
std::string logFileName(TimePoint when);

struct RestartPolicy {
    int maxFailuresInWindow = 5;
    Seconds window {60};
    Seconds maxBackoff {30};

    // The delay before the next launch, or none: give up for the rest of the run.
    std::optional<Seconds> decide(TimePoint now, const std::vector<TimePoint>& recentFailures) const;
    friend bool operator==(const RestartPolicy&, const RestartPolicy&) = default;
};

// Removes day files last modified more than `retentionDays` days before `now`; the count removed.
int cleanup(const std::filesystem::path& folder, int retentionDays, TimePoint now);

struct ProcessRow {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::string command;  // the arguments joined by spaces
    friend bool operator==(const ProcessRow&, const ProcessRow&) = default;
};
// "pid ppid command" lines, as ps prints them; malformed lines are skipped.
std::vector<ProcessRow> parseProcessTable(std::string_view text);
// Every process of this user, from /proc (or a folder laid out like it). Blocking. A process
// that ends while it is read is left out.
std::vector<ProcessRow> snapshotProcessTable(const std::filesystem::path& processes = "/proc");
// Writers of `logDirectory` whose parent is no running Tallyhollow, in table order; never
// `ownPid`. Writers of other folders (another data home, a test) are not ours to end.
std::vector<pid_t> orphanPids(const std::vector<ProcessRow>& table, pid_t ownPid, const std::filesystem::path& logDirectory);
// Sends SIGTERM to each orphan. Blocking: run it off the GUI thread.
void reapOrphans(const std::filesystem::path& logDirectory);

}  // namespace PersistentDiagnosticLog

// The one pipe of a run. Any thread writes whole lines without blocking: a full pipe drops the
// line and counts it, and the count is written as its own line once there is room again. The
// application keeps both ends, so a line written before a crash or a killed child is still in
// the pipe for the child that reads next.
class DiagnosticLogPipe {
public:
    static constexpr int capacity = 1 << 20;
    using DropLine = std::function<std::string(std::uint64_t dropped)>;

    static std::expected<std::shared_ptr<DiagnosticLogPipe>, DiagnosticLogError> create(DropLine dropLine);
    ~DiagnosticLogPipe();
    DiagnosticLogPipe(const DiagnosticLogPipe&) = delete;
    DiagnosticLogPipe& operator=(const DiagnosticLogPipe&) = delete;

    void write(std::string_view line);
    // Closes both ends; later writes go nowhere. Serialised with write(): no write reaches a
    // closed descriptor, or one that has since been reused.
    void close();

    int readEnd() const noexcept { return m_read; }
    std::uint64_t droppedTotal() const noexcept { return m_droppedTotal.load(std::memory_order_relaxed); }

private:
    DiagnosticLogPipe(int read, int write, DropLine dropLine);
    bool writeOnce(std::string_view line);

    std::mutex m_mutex;
    int m_read = -1;
    int m_write = -1;
    DropLine m_dropLine;
    std::uint64_t m_pendingDrops = 0;
    std::atomic<std::uint64_t> m_droppedTotal {0};
};

// Runs the child `tallyhollow-log` on the pipe's read end, relaunching it when it exits on its
// own: after 1, 2, 4, 8 and 16 s; a sixth exit within a minute, an exit less than a second after
// a launch or a failed relaunch stop it for the run. Main thread.
class DiagnosticLogStreamer : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<PersistentDiagnosticLog::TimePoint()>;

    struct Options {
        std::filesystem::path logDirectory;
        std::filesystem::path executable;  // tallyhollow-log
        PersistentDiagnosticLog::RestartPolicy policy {};
        Clock now {};
    };

    DiagnosticLogStreamer(std::shared_ptr<DiagnosticLogPipe> pipe, Options options, QObject* parent = nullptr);
    ~DiagnosticLogStreamer() override;

    // Launches the child; does nothing when already running.
    std::expected<void, DiagnosticLogError> start();
    // Closes the pipe's ends, so the child writes what is left and ends, and waits up to
    // `drainLimit` for it. Does nothing when not running.
    void stop(std::chrono::milliseconds drainLimit = std::chrono::seconds(3));

    bool isRunning() const noexcept { return m_running; }
    pid_t childPid() const noexcept { return m_child; }

Q_SIGNALS:
    void childLaunched(pid_t pid);
    void childExited(int status);
    void gaveUp();

private:
    std::expected<void, DiagnosticLogError> launch();
    void childDidExit();
    void releaseChild();

    std::shared_ptr<DiagnosticLogPipe> m_pipe;
    Options m_options;
    bool m_running = false;
    pid_t m_child = 0;
    int m_pidfd = -1;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    PersistentDiagnosticLog::TimePoint m_lastLaunchAt {};
    std::vector<PersistentDiagnosticLog::TimePoint> m_recentFailures;
    QTimer m_relaunch;
};

// Every Qt message of info and above, as one line into the pipe; the handler before it still runs
// (standard error, the journal). Installed once per run; uninstalled before the pipe goes.
namespace DiagnosticLogHandler {
void install(std::shared_ptr<DiagnosticLogPipe> pipe);
void uninstall();
// For the other sinks (the speech package's): one line under the category.
void write(std::string_view level, std::string_view category, std::string_view text);
}  // namespace DiagnosticLogHandler

// The run's log: its pipe, the handler writing into it and the child writing the day files.
struct DiagnosticLogService {
    std::shared_ptr<DiagnosticLogPipe> pipe;
    std::unique_ptr<DiagnosticLogStreamer> streamer;
    std::filesystem::path logDirectory;
};

namespace PersistentDiagnosticLog {
// Opens the pipe, starts `tallyhollow-log` (the `executable`) on it, writing into `logDirectory`,
// and routes Qt's messages there.
std::expected<DiagnosticLogService, DiagnosticLogError> startForToday(const std::filesystem::path& logDirectory,
                                                                       const std::filesystem::path& executable);
// The same in the environment's logDirectory().
std::expected<DiagnosticLogService, DiagnosticLogError> startForToday(const Environment& environment,
                                                                       const std::filesystem::path& executable);
}  // namespace PersistentDiagnosticLog
