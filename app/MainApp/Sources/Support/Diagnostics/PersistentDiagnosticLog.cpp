#include "Support/Diagnostics/PersistentDiagnosticLog.h"

#include "Support/Diagnostics/DiagnosticLogLine.h"
#include "Support/FileDescriptor.h"
#include "Support/FileSystem.h"
#include "Support/Logging.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

TALLYHOLLOW_LOG(lcPersistentLog, "PersistentDiagnosticLog")

std::string DiagnosticLogError::userMessage() const
{
    switch (kind) {
    case Kind::pipeFailed:
        return std::string("The diagnostics log could not open its pipe: ") + std::strerror(systemError) + ".";
    case Kind::launchFailed:
        return std::string("The diagnostics log could not start its writer: ") + std::strerror(systemError) + ".";
    }
    return {};
}

namespace PersistentDiagnosticLog {

std::filesystem::path logDirectory(const Environment& environment)
{
    std::filesystem::path base;
    if (const auto state = environment.find("XDG_STATE_HOME"); state != environment.end() && !state->second.empty()
        && std::filesystem::path(state->second).is_absolute()) {
        base = state->second;
    } else if (const auto home = environment.find("HOME"); home != environment.end()) {
        base = std::filesystem::path(home->second) / ".local" / "state";
    }
    const std::filesystem::path folder = base / "tallyhollow" / "logs";
    // Our two folders are owner-only from creation; a failure shows when the writer opens its file.
    (void)ensurePrivateFolder(folder.parent_path(), ExistingFolder::makeOwnerOnly);
    (void)ensurePrivateFolder(folder, ExistingFolder::makeOwnerOnly);
    return folder;
}

std::string logFileName(TimePoint when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char buffer[40];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "diagnostics-%Y-%m-%d.log", &parts);
    return std::string(buffer, length);
}

std::optional<Seconds> RestartPolicy::decide(TimePoint now, const std::vector<TimePoint>& recentFailures) const
{
    const auto cutoff = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(window);
    const auto recent = std::count_if(recentFailures.begin(), recentFailures.end(), [&](TimePoint t) { return t >= cutoff; });
    if (recent >= maxFailuresInWindow) {
        return std::nullopt;
    }
    return std::min(maxBackoff, Seconds(std::pow(2.0, double(recent))));
}

int cleanup(const std::filesystem::path& folder, int retentionDays, TimePoint now)
{
    static const std::regex dayFile(R"(diagnostics-\d{4}-\d{2}-\d{2}\.log)");
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        return 0;
    }
    int removed = 0;
    for (const auto& entry : it) {
        if (!std::regex_match(entry.path().filename().string(), dayFile)) {
            continue;
        }
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        const TimePoint modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec)
            + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec));
        const TimePoint cutoff = now - std::chrono::seconds(std::int64_t(retentionDays) * 86'400);
        if (modified < cutoff && ::unlink(entry.path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

namespace {

std::optional<pid_t> parsePid(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    pid_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc {} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string_view programName(std::string_view command)
{
    const std::string_view first = command.substr(0, command.find(' '));
    const auto slash = first.rfind('/');
    return slash == std::string_view::npos ? first : first.substr(slash + 1);
}

}  // namespace

std::vector<ProcessRow> parseProcessTable(std::string_view text)
{
    std::vector<ProcessRow> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            continue;
        }
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        // Up to two splits at spaces, dropping the empty pieces that aligned columns leave.
        std::vector<std::string_view> pieces;
        std::size_t at = 0;
        while (pieces.size() < 2 && at < line.size()) {
            const std::size_t space = line.find(' ', at);
            if (space == std::string_view::npos) {
                break;
            }
            if (space > at) {
                pieces.push_back(line.substr(at, space - at));
            }
            at = space + 1;
        }
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        if (pieces.size() != 2 || at >= line.size()) {
            continue;
        }
        const auto pid = parsePid(pieces[0]);
        const auto ppid = parsePid(pieces[1]);
        if (!pid || !ppid) {
            continue;
        }
        rows.push_back({*pid, *ppid, std::string(line.substr(at))});
    }
    return rows;
}

// A process that exits while its /proc files are read makes read() fail with ESRCH, and a
// stream's buffer throws on that, which on a worker thread ends the application. Plain reads
// just stop.
std::string readProcessFile(const std::filesystem::path& path)
{
    std::string bytes;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return bytes;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, std::size_t(got));
    }
}

std::vector<ProcessRow> snapshotProcessTable(const std::filesystem::path& processes)
{
    std::ostringstream table;
    std::error_code error;
    for (std::filesystem::directory_iterator it(processes, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!parsePid(name)) {
            continue;
        }
        std::string stat = readProcessFile(it->path() / "stat");
        stat = stat.substr(0, stat.find('\n'));
        // "pid (comm) state ppid …": the name may hold spaces and parentheses, so read after the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid)) {
            continue;
        }
        std::string command = readProcessFile(it->path() / "cmdline");
        while (!command.empty() && command.back() == '\0') {
            command.pop_back();
        }
        std::replace(command.begin(), command.end(), '\0', ' ');
        std::replace(command.begin(), command.end(), '\n', ' ');
        if (command.empty()) {
            continue;  // kernel threads
        }
        table << name << ' ' << ppid << ' ' << command << '\n';
    }
    return parseProcessTable(table.str());
}

std::vector<pid_t> orphanPids(const std::vector<ProcessRow>& table, pid_t ownPid, const std::filesystem::path& logDirectory)
{
    std::vector<pid_t> orphans;
    for (const ProcessRow& row : table) {
        if (row.pid == ownPid || programName(row.command) != "tallyhollow-log") {
            continue;
        }
        const auto space = row.command.find(' ');
        if (space == std::string::npos || row.command.substr(space + 1) != logDirectory.string()) {
            continue;
        }
        const auto parent = std::find_if(table.begin(), table.end(), [&](const ProcessRow& p) { return p.pid == row.ppid; });
        if (parent != table.end() && programName(parent->command) == "Tallyhollow") {
            continue;  // a running application's own writer, this run's among them
        }
        orphans.push_back(row.pid);
    }
    return orphans;
}

void reapOrphans(const std::filesystem::path& logDirectory)
{
    for (const pid_t pid : orphanPids(snapshotProcessTable(), ::getpid(), logDirectory)) {
        qCInfo(lcPersistentLog).noquote() << logging::Line("reaping_orphaned_log_writer").field("pid", pid).text();
        (void)::kill(pid, SIGTERM);
    }
}

}  // namespace PersistentDiagnosticLog

// --- pipe ------------------------------------------------------------------------------------

std::expected<std::shared_ptr<DiagnosticLogPipe>, DiagnosticLogError> DiagnosticLogPipe::create(DropLine dropLine)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(DiagnosticLogError {DiagnosticLogError::Kind::pipeFailed, errno});
    }
    // Only the writing side is non-blocking: a logging thread never waits for the child.
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    (void)::fcntl(ends[1], F_SETPIPE_SZ, capacity);  // a smaller pipe still works, it drops sooner
    return std::shared_ptr<DiagnosticLogPipe>(new DiagnosticLogPipe(ends[0], ends[1], std::move(dropLine)));
}

DiagnosticLogPipe::DiagnosticLogPipe(int read, int write, DropLine dropLine)
    : m_read(read)
    , m_write(write)
    , m_dropLine(std::move(dropLine))
{
}

DiagnosticLogPipe::~DiagnosticLogPipe()
{
    close();
}

bool DiagnosticLogPipe::writeOnce(std::string_view line)
{
    for (;;) {
        const ssize_t written = ::write(m_write, line.data(), line.size());
        if (written >= 0) {
            return true;  // lines are at most PIPE_BUF bytes: all or nothing
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void DiagnosticLogPipe::write(std::string_view line)
{
    const std::scoped_lock lock(m_mutex);
    if (m_write < 0) {
        return;
    }
    if (m_pendingDrops > 0 && m_dropLine) {
        if (!writeOnce(m_dropLine(m_pendingDrops))) {
            ++m_pendingDrops;
            m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_pendingDrops = 0;
    }
    if (!writeOnce(line)) {
        ++m_pendingDrops;
        m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
    }
}

void DiagnosticLogPipe::close()
{
    const std::scoped_lock lock(m_mutex);
    for (int* fd : {&m_write, &m_read}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// --- streamer --------------------------------------------------------------------------------

namespace {

int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::string seconds(double value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, ec == std::errc {} ? end : buffer);
}

}  // namespace

DiagnosticLogStreamer::DiagnosticLogStreamer(std::shared_ptr<DiagnosticLogPipe> pipe, Options options, QObject* parent)
    : QObject(parent)
    , m_pipe(std::move(pipe))
    , m_options(std::move(options))
{
    if (!m_options.now) {
        m_options.now = [] { return std::chrono::system_clock::now(); };
    }
    m_relaunch.setSingleShot(true);
    connect(&m_relaunch, &QTimer::timeout, this, [this] {
        if (!m_running) {
            return;  // stopped or given up since it was scheduled
        }
        if (const auto launched = launch(); !launched) {
            qCCritical(lcPersistentLog).noquote() << logging::Line("persistent_log_streamer_relaunch_failed")
                                                         .field("error", launched.error().userMessage())
                                                         .text();
            m_running = false;
            Q_EMIT gaveUp();
        }
    });
}

DiagnosticLogStreamer::~DiagnosticLogStreamer()
{
    m_running = false;
    releaseChild();
}

std::expected<void, DiagnosticLogError> DiagnosticLogStreamer::start()
{
    if (m_running) {
        return {};
    }
    m_recentFailures.clear();
    if (auto launched = launch(); !launched) {
        return launched;
    }
    m_running = true;
    return {};
}

std::expected<void, DiagnosticLogError> DiagnosticLogStreamer::launch()
{
    releaseChild();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, m_pipe->readEnd(), STDIN_FILENO);
    const std::string program = m_options.executable.string();
    const std::string folder = m_options.logDirectory.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected(DiagnosticLogError {DiagnosticLogError::Kind::launchFailed, spawned});
    }
    m_child = pid;
    m_pidfd = openPidfd(pid);
    if (m_pidfd >= 0) {
        m_exitNotifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
        connect(m_exitNotifier.get(), &QSocketNotifier::activated, this, [this] { childDidExit(); });
    }
    m_lastLaunchAt = m_options.now();
    qCInfo(lcPersistentLog).noquote() << logging::Line("persistent_log_streamer_started").field("pid", pid).text();
    Q_EMIT childLaunched(pid);
    return {};
}

void DiagnosticLogStreamer::childDidExit()
{
    int status = 0;
    if (m_exitNotifier) {
        m_exitNotifier->setEnabled(false);
    }
    if (::waitpid(m_child, &status, WNOHANG) <= 0) {
        return;
    }
    const int reason = WIFSIGNALED(status) ? 2 : 1;  // a normal exit, an uncaught signal
    const int code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    m_child = 0;
    Q_EMIT childExited(status);
    if (!m_running) {
        return;
    }
    const auto now = m_options.now();
    if (now - m_lastLaunchAt < std::chrono::seconds(1)) {
        qCCritical(lcPersistentLog).noquote()
            << logging::Line("persistent_log_streamer_fatal_launch").field("status", code).field("reason", reason).text();
        m_running = false;
        Q_EMIT gaveUp();
        return;
    }
    const auto cutoff = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(m_options.policy.window);
    std::erase_if(m_recentFailures, [&](auto t) { return t < cutoff; });
    const auto delay = m_options.policy.decide(now, m_recentFailures);
    if (!delay) {
        qCCritical(lcPersistentLog).noquote() << logging::Line("persistent_log_streamer_gave_up")
                                                     .field("failures", m_recentFailures.size())
                                                     .text();
        m_running = false;
        Q_EMIT gaveUp();
        return;
    }
    qCCritical(lcPersistentLog).noquote() << logging::Line("persistent_log_streamer_restarting")
                                                 .field("reason", reason)
                                                 .field("status", code)
                                                 .field("delay", seconds(delay->count()))
                                                 .text();
    m_recentFailures.push_back(now);
    m_relaunch.start(std::chrono::duration_cast<std::chrono::milliseconds>(*delay));
}

void DiagnosticLogStreamer::releaseChild()
{
    m_exitNotifier.reset();
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
        m_pidfd = -1;
    }
}

void DiagnosticLogStreamer::stop(std::chrono::milliseconds drainLimit)
{
    if (!m_running) {
        return;
    }
    m_running = false;
    m_relaunch.stop();
    qCInfo(lcPersistentLog).noquote() << logging::Line("persistent_log_streamer_stopped").text();
    // With every writer gone the child reads to the end, appends and exits.
    m_pipe->close();
    if (m_child > 0 && m_pidfd >= 0) {
        pollfd exited {m_pidfd, POLLIN, 0};
        if (::poll(&exited, 1, static_cast<int>(drainLimit.count())) > 0) {
            int status = 0;
            (void)::waitpid(m_child, &status, 0);
            m_child = 0;
        }
    }
    releaseChild();
}

// --- handler ---------------------------------------------------------------------------------

namespace DiagnosticLogHandler {

namespace {

// The message handler is process-wide by Qt's design; this is its one piece of state.
std::atomic<DiagnosticLogPipe*> installedPipe {nullptr};
std::shared_ptr<DiagnosticLogPipe> keptPipe;
// getpid() is a system call; the process logging through this handler keeps its id.
std::atomic<pid_t> installedPid {0};
QtMessageHandler previousHandler = nullptr;

std::string_view levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "error";
    case QtFatalMsg: return "fault";
    }
    return "info";
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg) {
        const QByteArray text = message.toUtf8();
        write(levelWord(type), context.category ? context.category : "default", std::string_view(text.constData(), text.size()));
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

}  // namespace

void write(std::string_view level, std::string_view category, std::string_view text)
{
    if (DiagnosticLogPipe* pipe = installedPipe.load(std::memory_order_acquire)) {
        pipe->write(DiagnosticLogLine::format(std::chrono::system_clock::now(), level, category,
                                              installedPid.load(std::memory_order_relaxed), text));
    }
}

void install(std::shared_ptr<DiagnosticLogPipe> pipe)
{
    keptPipe = std::move(pipe);
    installedPid.store(::getpid(), std::memory_order_relaxed);
    installedPipe.store(keptPipe.get(), std::memory_order_release);
    if (!previousHandler) {
        previousHandler = qInstallMessageHandler(handle);
    }
}

void uninstall()
{
    installedPipe.store(nullptr, std::memory_order_release);
    // The pipe stays alive: a thread may be inside write() right now, and close() already
    // stopped it from writing anything.
}

}  // namespace DiagnosticLogHandler

namespace PersistentDiagnosticLog {

std::expected<DiagnosticLogService, DiagnosticLogError> startForToday(const std::filesystem::path& logDirectory,
                                                                       const std::filesystem::path& executable)
{
    if (::access(executable.c_str(), X_OK) != 0) {
        return std::unexpected(DiagnosticLogError {DiagnosticLogError::Kind::launchFailed, errno});
    }
    auto pipe = DiagnosticLogPipe::create([](std::uint64_t dropped) {
        return DiagnosticLogLine::format(std::chrono::system_clock::now(), "error", "com.tallyhollow.PersistentDiagnosticLog",
                                         ::getpid(), "persistent_log_dropped lines=" + std::to_string(dropped));
    });
    if (!pipe) {
        return std::unexpected(pipe.error());
    }
    DiagnosticLogService service {*pipe, nullptr, logDirectory};
    service.streamer = std::make_unique<DiagnosticLogStreamer>(
        service.pipe, DiagnosticLogStreamer::Options {service.logDirectory, executable, RestartPolicy {}, {}});
    // Installed first, so the writer's own start line is in the file too.
    DiagnosticLogHandler::install(service.pipe);
    if (auto started = service.streamer->start(); !started) {
        DiagnosticLogHandler::uninstall();
        return std::unexpected(started.error());
    }
    return service;
}

std::expected<DiagnosticLogService, DiagnosticLogError> startForToday(const Environment& environment,
                                                                       const std::filesystem::path& executable)
{
    return startForToday(logDirectory(environment), executable);
}

}  // namespace PersistentDiagnosticLog
