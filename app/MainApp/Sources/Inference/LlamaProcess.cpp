#include "Inference/LlamaProcess.h"

#include "ProcessTreeEnumerator.h"
#include "Support/Logging.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

TALLYHOLLOW_LOG(reaperLog, "LlamaRuntimeReaper")

std::string LlamaProcessError::userMessage() const
{
    switch (kind) {
    case Kind::launchFailed:
        return detail.empty() ? "The built-in runtime couldn't be launched." : "The built-in runtime couldn't be launched: " + detail;
    }
    return {};
}

void StderrRing::append(const QString& text)
{
    const std::lock_guard lock(m_lock);
    m_text += text;
    // Fewer UTF-16 units than the capacity means fewer characters too: no need to count.
    if (m_text.size() <= capacity) return;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_text);
    graphemes.toEnd();
    int kept = 0;
    while (kept < capacity && graphemes.toPreviousBoundary() > 0) {
        ++kept;
    }
    if (kept == capacity) {
        m_text.remove(0, graphemes.position());
    }
}

QString StderrRing::text() const
{
    const std::lock_guard lock(m_lock);
    return m_text;
}

LlamaProcess::LlamaProcess(LlamaLaunchPlan plan, QProcessEnvironment environment)
    : m_plan(std::move(plan))
    , m_environment(std::move(environment))
{
}

LlamaProcess::~LlamaProcess()
{
    // A QProcess cannot outlive its object; the supervisor has stopped the child before this.
    if (isRunning()) {
        kill();
        m_process.waitForFinished(1000);
    }
}

bool LlamaProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

std::string LlamaProcess::stderrTail() const
{
    return m_stderr.text().toStdString();
}

std::expected<void, LlamaProcessError> LlamaProcess::run(std::function<void(int status)> onExit)
{
    m_process.setProgram(QString::fromStdString(m_plan.binaryURL.string()));
    QStringList arguments;
    for (const auto& argument : m_plan.arguments) {
        arguments << QString::fromStdString(argument);
    }
    m_process.setArguments(arguments);
    // The key travels in the environment, which only its owner can read (/proc/<pid>/environ),
    // never on the command line, which every user can.
    QProcessEnvironment environment = m_environment;
    environment.insert(QString::fromLatin1(LlamaLaunchPlan::apiKeyVariable), QString::fromStdString(m_plan.endpoint.apiKey));
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setReadChannel(QProcess::StandardError);

    const pid_t parent = ::getpid();
    m_process.setChildProcessModifier([parent] {
        // The death signal follows the thread that forked; we fork from the GUI thread, which
        // lives as long as the application. Its own group keeps terminal signals off it.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
    });

    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
        const QByteArray chunk = m_process.readAllStandardError();
        if (chunk.isEmpty()) return;
        // A chunk that is not UTF-8 on its own is dropped whole.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(chunk);
        if (!decoder.hasError()) m_stderr.append(text);
    });
    QObject::connect(&m_process, &QProcess::finished, &m_process,
                     [onExit = std::move(onExit)](int exitCode, QProcess::ExitStatus) {
                         // Later, on the main thread: the handler may drop this very process.
                         QMetaObject::invokeMethod(QCoreApplication::instance(), [onExit, exitCode] { onExit(exitCode); },
                                                   Qt::QueuedConnection);
                     });

    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted(-1)) {
        return std::unexpected(LlamaProcessError{LlamaProcessError::Kind::launchFailed, m_process.errorString().toStdString()});
    }
    return {};
}

void LlamaProcess::terminate()
{
    if (isRunning()) m_process.terminate();
}

void LlamaProcess::kill()
{
    if (isRunning()) ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
}

void LlamaProcess::waitForExit(double timeout)
{
    const auto microseconds = static_cast<long long>(std::trunc(std::max(0.0, timeout) * 1'000'000));
    long long steps = std::max(1LL, microseconds / 25'000);
    // waitForFinished notices the exit while the event loop is blocked; one call is one step.
    while (isRunning() && steps > 0) {
        if (m_process.waitForFinished(25)) break;
        --steps;
    }
}

std::optional<std::int64_t> LlamaProcess::processID() const
{
    const auto pid = m_process.processId();
    return pid > 0 ? std::optional<std::int64_t>(pid) : std::nullopt;
}

namespace LlamaRuntimeReaper {

namespace {

// readlink of a replaced or removed executable gives "<path> (deleted)".
std::string withoutDeletedSuffix(std::string path)
{
    static constexpr std::string_view suffix = " (deleted)";
    if (path.ends_with(suffix)) path.resize(path.size() - suffix.size());
    return path;
}

}  // namespace

int reapStrays(const std::filesystem::path& server, const std::filesystem::path& application)
{
    namespace tree = audiotap::ProcessTreeEnumerator;
    const auto self = static_cast<std::int32_t>(::getpid());
    const std::string serverPath = server.string();
    const std::string applicationPath = withoutDeletedSuffix(application.string());
    std::vector<std::int32_t> strays;
    for (const std::int32_t pid : tree::pidsRooted(server.parent_path())) {
        if (pid == self) continue;
        const auto path = tree::executablePath(pid);
        if (!path || withoutDeletedSuffix(*path) != serverPath) continue;
        // A runtime whose parent still runs the application belongs to a live instance.
        const auto parent = tree::parentPID(pid);
        const auto parentPath = parent ? tree::executablePath(*parent) : std::nullopt;
        if (parentPath && withoutDeletedSuffix(*parentPath) == applicationPath) continue;
        strays.push_back(pid);
    }
    for (const std::int32_t pid : strays) {
        ::kill(pid, SIGKILL);
    }
    if (!strays.empty()) {
        qCInfo(reaperLog).noquote() << logging::Line("llama_reaped_strays").field("count", strays.size()).text();
    }
    return static_cast<int>(strays.size());
}

void reapStrays()
{
    const auto server = BundledRuntime::serverURL();
    if (!server) return;
    std::error_code error;
    const auto application = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    reapStrays(*server, application);
}

}  // namespace LlamaRuntimeReaper
