#include "Inference/LlamaServerSupervisor.h"

#include "Support/Logging.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

TALLYHOLLOW_LOG(supervisorLog, "LlamaServerSupervisor")

namespace {

constexpr const char* unavailableMessage = "The built-in runtime is unavailable.";

QCoro::Task<> waitSeconds(double seconds, CancellationToken cancel)
{
    if (cancel.isCancelled()) co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0)));
    // Cancelled on the main thread: fire now, so the wait ends in the next turn of the loop.
    const auto registration = cancel.onCancel([&timer] { timer.start(0); });
    co_await qCoro(&timer, &QTimer::timeout);
}

std::shared_ptr<QNetworkAccessManager> liveSession()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);  // loopback only: a proxy from the environment must not see it
    manager->setTransferTimeout(600'000);
    manager->setAutoDeleteReplies(false);
    // Replies of a finished lease may still be winding down in this turn of the loop.
    return {manager.release(), [](QNetworkAccessManager* session) { session->deleteLater(); }};
}

QCoro::Task<> nothing()
{
    co_return;
}

// Starts that find their port taken before giving up and counting a failure.
constexpr int portAttempts = 3;

// Whether a child that ended while starting lost its port to another program: someone listens
// there now, or the child said so (the system's own words for the error).
bool lostItsPort(int port, const std::string& stderrText)
{
    if (LlamaEndpoint::loopbackPortTaken(port)) return true;
    std::string lowered = stderrText;
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lowered.contains("address already in use");
}

std::string trimmedSpacesAndTabs(std::string_view line)
{
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(" \t\r");
    return std::string(line.substr(first, last - first + 1));
}

}  // namespace

// Counts one lease from its acquisition until the lease coroutine ends, however it ends.
class LlamaServerSupervisor::LeaseHold {
public:
    explicit LeaseHold(QPointer<LlamaServerSupervisor> owner) : m_owner(std::move(owner)) { m_owner->acquireLease(); }
    ~LeaseHold()
    {
        if (m_owner) m_owner->releaseLease();
    }
    LeaseHold(const LeaseHold&) = delete;
    LeaseHold& operator=(const LeaseHold&) = delete;

private:
    QPointer<LlamaServerSupervisor> m_owner;
};

LlamaServerSupervisor::Sleep LlamaServerSupervisor::liveSleep()
{
    return waitSeconds;
}

LlamaServerSupervisor::LlamaServerSupervisor(std::optional<std::filesystem::path> binaryURL, SlotSource slotsForContext,
                                             std::filesystem::path presetURL, LlamaSupervisorPolicy policy,
                                             Operations operations, QObject* parent)
    : QObject(parent)
    , m_binaryURL(std::move(binaryURL))
    , m_presetURL(std::move(presetURL))
    , m_policy(std::move(policy))
    , m_slotsForContext(std::move(slotsForContext))
    , m_operations(std::move(operations))
{
    if (!m_operations.spawn) {
        m_operations.spawn = [](const LlamaLaunchPlan& plan) { return std::make_shared<LlamaProcess>(plan); };
    }
    if (!m_operations.makeSession) m_operations.makeSession = liveSession;
    if (!m_operations.writePreset) m_operations.writePreset = writePreset;
    if (!m_operations.sleep) m_operations.sleep = liveSleep();
    if (!m_operations.now) m_operations.now = [] { return std::chrono::steady_clock::now(); };
}

LlamaServerSupervisor::~LlamaServerSupervisor()
{
    m_lifetime.cancel();
    for (auto* task : {&m_idleTask, &m_restartTask, &m_killTask}) {
        if (*task) (*task)->cancel();
    }
    resumeContextWaiters();
}

std::optional<std::int64_t> LlamaServerSupervisor::processID() const
{
    return m_process ? m_process->process->processID() : std::nullopt;
}

std::string LlamaServerSupervisor::startupFailureMessage(const std::string& stderrText)
{
    std::string_view rest = stderrText;
    while (!rest.empty()) {
        const auto newline = rest.rfind('\n');
        const std::string_view line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
        if (auto trimmed = trimmedSpacesAndTabs(line); !trimmed.empty()) {
            return "The built-in runtime didn't start: " + trimmed;
        }
        if (newline == std::string_view::npos) break;
        rest = rest.substr(0, newline);
    }
    return "The built-in runtime didn't start.";
}

// MARK: Leases

QCoro::Task<std::optional<LlamaRuntimeError>> LlamaServerSupervisor::runLeased(
    int contextTokens, std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation)
{
    return lease(contextTokens, false, std::move(operation));
}

QCoro::Task<std::optional<LlamaRuntimeError>> LlamaServerSupervisor::runNestedLeased(
    const LocalRuntimeAccess& outer, int contextTokens, std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation)
{
    // Only a lease still running counts: a stale access waits like anyone else.
    return lease(contextTokens, m_activeLeases.contains(outer.lease), std::move(operation));
}

QCoro::Task<std::optional<LlamaRuntimeError>> LlamaServerSupervisor::lease(
    int contextTokens, bool holdsLease, std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation)
{
    QPointer<LlamaServerSupervisor> self(this);
    co_await waitForContextRoom(contextTokens, holdsLease);
    if (!self) co_return LlamaRuntimeError::notReady(unavailableMessage);
    const LeaseHold hold(self);
    const bool ready = co_await ensureReady(contextTokens);
    if (!self) co_return LlamaRuntimeError::notReady(unavailableMessage);
    if (!ready || !m_endpoint || !m_session) {
        co_return LlamaRuntimeError::notReady(m_lastError.value_or(unavailableMessage));
    }
    if (m_runningContextTokens < contextTokens) {
        qCCritical(supervisorLog).noquote() << logging::Line("llama_context_too_small")
                                                   .field("needed", contextTokens)
                                                   .field("running", m_runningContextTokens)
                                                   .text();
        co_return LlamaRuntimeError::contextTooSmall(contextTokens, m_runningContextTokens);
    }
    const std::uint64_t identifier = m_nextIdentifier++;
    m_activeLeases.insert(identifier);
    // The session stays with the operation even if the runtime stops under it.
    const std::shared_ptr<QNetworkAccessManager> session = m_session;
    auto running = operation(LocalRuntimeAccess{*m_endpoint, session.get(), identifier});
    co_await std::move(running);
    if (self) m_activeLeases.erase(identifier);
    co_return std::nullopt;
}

QCoro::Task<bool> LlamaServerSupervisor::ensureReady(int contextTokens)
{
    QPointer<LlamaServerSupervisor> self(this);
    // Arguments to coroutines are named values throughout: GCC 12 destroys a temporary passed
    // by value to a coroutine twice.
    SingleFlight::Job job = [self, contextTokens] { return self ? self->startIfNeeded(contextTokens) : nothing(); };
    co_await m_startFlight.run(std::move(job));
    co_return self && self->m_state == LlamaRuntimeState::ready;
}

int LlamaServerSupervisor::contextAfterStart(int contextTokens) const
{
    std::optional<int> smallest;
    for (const auto& slot : m_slotsForContext(contextTokens)) {
        if (slot.contextTokens) smallest = std::min(smallest.value_or(*slot.contextTokens), *slot.contextTokens);
    }
    return smallest.value_or(contextTokens);
}

bool LlamaServerSupervisor::growthCouldHelp(int contextTokens) const
{
    // The chat model's own limit caps the slots: a restart might give no more room than now.
    return contextAfterStart(contextTokens) > m_runningContextTokens;
}

QCoro::Task<> LlamaServerSupervisor::startIfNeeded(int contextTokens)
{
    if (m_state == LlamaRuntimeState::ready) {
        if (m_runningContextTokens >= contextTokens) co_return;
        if (m_leases > 1) {
            qCCritical(supervisorLog).noquote() << logging::Line("llama_context_growth_skipped")
                                                       .field("leases", m_leases)
                                                       .field("running", m_runningContextTokens)
                                                       .field("needed", contextTokens)
                                                       .text();
            co_return;
        }
        if (!growthCouldHelp(contextTokens)) co_return;
        stop();
    }
    if (breakerIsOpen()) co_return;
    co_await start(contextTokens);
}

QCoro::Task<> LlamaServerSupervisor::waitForContextRoom(int contextTokens, bool holdsLease)
{
    if (holdsLease) co_return;
    const QPointer<LlamaServerSupervisor> self(this);
    if (m_state != LlamaRuntimeState::ready || m_runningContextTokens >= contextTokens || m_leases == 0
        || !growthCouldHelp(contextTokens)) {
        co_return;
    }
    const std::uint64_t identifier = m_nextIdentifier++;
    const auto waiter = std::make_shared<TaskCompletion>();
    m_contextWaiters[identifier] = waiter;
    CancellationToken timeout;
    [](QPointer<LlamaServerSupervisor> self, Sleep sleep, double seconds, CancellationToken timeout,
       std::uint64_t identifier) -> QCoro::Task<> {
        co_await sleep(seconds, timeout);
        if (!timeout.isCancelled() && self) self->resumeContextWaiter(identifier);
    }(self, m_operations.sleep, m_policy.contextWait, timeout, identifier);
    co_await waiter->wait();
    timeout.cancel();
}

void LlamaServerSupervisor::resumeContextWaiter(std::uint64_t identifier)
{
    const auto found = m_contextWaiters.find(identifier);
    if (found == m_contextWaiters.end()) return;
    const auto waiter = found->second;
    m_contextWaiters.erase(found);
    waiter->finish();
}

void LlamaServerSupervisor::resumeContextWaiters()
{
    for (auto& [identifier, waiter] : std::exchange(m_contextWaiters, {})) {
        waiter->finish();
    }
}

void LlamaServerSupervisor::acquireLease()
{
    ++m_leases;
    if (m_idleTask) {
        m_idleTask->cancel();
        m_idleTask.reset();
    }
}

void LlamaServerSupervisor::releaseLease()
{
    m_leases = std::max(0, m_leases - 1);
    if (m_leases == 0) {
        resumeContextWaiters();
        armIdleShutdown();
    }
}

// MARK: Start

QCoro::Task<> LlamaServerSupervisor::start(int contextTokens)
{
    if (!m_binaryURL) {
        noteFailure(BundledRuntime::missingMessage);
        co_return;
    }
    const auto slots = m_slotsForContext(contextTokens);
    if (slots.empty()) {
        noteFailure("No local model is downloaded yet.");
        co_return;
    }
    QPointer<LlamaServerSupervisor> self(this);
    for (int attempt = 1;; ++attempt) {
        const auto port = LlamaEndpoint::freeLoopbackPort();
        if (!port) {
            setState(LlamaRuntimeState::stopped);
            noteFailure("Couldn't reserve a local port for the built-in runtime.");
            co_return;
        }
        setState(LlamaRuntimeState::starting);
        const auto endpoint = LlamaEndpoint::make(*port, LlamaEndpoint::randomAPIKey());
        const auto plan = LlamaLaunchPlan::make(*m_binaryURL, m_presetURL, endpoint, slots, m_policy);
        const auto child = m_operations.spawn(plan);
        if (const auto written = m_operations.writePreset(plan); !written) {
            setState(LlamaRuntimeState::stopped);
            noteFailure(written.error().userMessage());
            co_return;
        }
        const std::uint64_t serial = m_nextSerial++;
        if (const auto launched = child->run([self, serial](int status) {
                if (self) self->handleExit(status, serial);
            });
            !launched) {
            setState(LlamaRuntimeState::stopped);
            noteFailure(launched.error().userMessage());
            co_return;
        }
        m_process = Child{child, serial};
        m_endpoint = endpoint;
        std::optional<int> smallest;
        for (const auto& slot : slots) {
            if (slot.contextTokens) smallest = std::min(smallest.value_or(*slot.contextTokens), *slot.contextTokens);
        }
        setRunningContextTokens(smallest.value_or(contextTokens));
        m_session = m_operations.makeSession();

        const bool ready = co_await pollUntilReady(endpoint, m_session, child);
        if (!self) co_return;
        if (!m_process || m_process->serial != serial) co_return;  // stopped meanwhile; not a failure
        if (ready) {
            setState(LlamaRuntimeState::ready);
            m_consecutiveFailures = 0;
            setLastError(std::nullopt);
            qCInfo(supervisorLog).noquote()
                << logging::Line("llama_ready").field("port", endpoint.port).field("ctx", m_runningContextTokens).text();
            if (m_leases == 0) armIdleShutdown();
            co_return;
        }
        const std::string tail = child->stderrTail();
        const bool ended = !child->isRunning();
        terminateProcess();
        // The port was only free when it was picked: another program may have bound it before
        // the child could. That is no fault of the runtime, so it gets a fresh port.
        if (ended && attempt < portAttempts && lostItsPort(endpoint.port, tail)) {
            qCWarning(supervisorLog).noquote()
                << logging::Line("llama_port_taken").field("port", endpoint.port).field("attempt", attempt).text();
            continue;
        }
        setState(LlamaRuntimeState::stopped);
        noteFailure(startupFailureMessage(tail));
        // A child that ended by itself exited unexpectedly: work still holding the runtime gets
        // a restart after the back-off, which the breaker bounds.
        if (ended && m_leases > 0) scheduleRestart();
        co_return;
    }
}

QCoro::Task<bool> LlamaServerSupervisor::pollUntilReady(LlamaEndpoint endpoint,
                                                        std::shared_ptr<QNetworkAccessManager> session,
                                                        std::shared_ptr<SupervisedProcess> process)
{
    QPointer<LlamaServerSupervisor> self(this);
    const auto current = [&] { return self && self->m_process && self->m_process->process == process; };
    double waited = 0;
    while (waited < m_policy.healthTimeout && process->isRunning() && current()) {
        const auto verdict = co_await probe(endpoint, *session);
        if (!current()) co_return false;
        if (verdict == LlamaHealthVerdict::ready) co_return true;
        const double interval = waited < m_policy.healthFastWindow ? m_policy.healthFastInterval : m_policy.healthSlowInterval;
        auto sleeping = m_operations.sleep(interval, m_lifetime);
        co_await std::move(sleeping);
        if (!self) co_return false;
        waited += interval;
    }
    co_return false;
}

QCoro::Task<LlamaHealthVerdict> LlamaServerSupervisor::probe(const LlamaEndpoint& endpoint, QNetworkAccessManager& session)
{
    QNetworkRequest request(QUrl(QString::fromStdString(endpoint.healthURL)));
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(endpoint.apiKey));
    request.setTransferTimeout(2000);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        session.get(request), [](QNetworkReply* finished) { finished->deleteLater(); });
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return LlamaHealthVerdict::notReady;  // refused, timed out: not up yet
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString body = decoder.decode(reply->readAll());
    if (decoder.hasError()) body.clear();
    co_return healthVerdict(status.toInt(), body.toStdString());
}

// MARK: Failures, exits and stops

void LlamaServerSupervisor::noteFailure(const std::string& reason)
{
    ++m_consecutiveFailures;
    setLastError(reason);
    qCCritical(supervisorLog).noquote()
        << logging::Line("llama_failure").field("attempt", m_consecutiveFailures).field("reason", reason).text();
    if (m_consecutiveFailures >= m_policy.breakerThreshold) {
        m_breakerOpenedAt = m_operations.now();
    }
}

bool LlamaServerSupervisor::breakerIsOpen()
{
    if (!m_breakerOpenedAt) return false;
    const std::chrono::duration<double> open = m_operations.now() - *m_breakerOpenedAt;
    if (open.count() < m_policy.breakerWindow) return true;
    m_breakerOpenedAt.reset();
    m_consecutiveFailures = 0;
    return false;
}

void LlamaServerSupervisor::handleExit(int status, std::uint64_t serial)
{
    m_retired.erase(serial);
    const bool deliberate = m_deliberatelyStopped.erase(serial) > 0;
    if (m_process && m_process->serial == serial) {
        // While starting, the start itself notices the end and reports the child's last words.
        if (m_state == LlamaRuntimeState::starting) {
            m_exitedWhileStarting.insert(serial);
            return;
        }
        clearChild();
        setState(LlamaRuntimeState::stopped);
    }
    if (deliberate) return;
    noteFailure("The built-in runtime stopped unexpectedly (exit " + std::to_string(status) + ").");
    if (m_leases > 0) scheduleRestart();
}

void LlamaServerSupervisor::scheduleRestart()
{
    const int failures = m_consecutiveFailures;
    const double delay = failures >= 1 ? m_policy.restartDelay(failures) : 0.0;
    const int remembered = m_runningContextTokens;
    const QPointer<LlamaServerSupervisor> self(this);
    if (m_restartTask) m_restartTask->cancel();
    CancellationToken token;
    m_restartTask = token;
    [](QPointer<LlamaServerSupervisor> self, Sleep sleep, double delay, CancellationToken token,
       int contextTokens) -> QCoro::Task<> {
        co_await sleep(delay, token);
        if (token.isCancelled() || !self || self->m_leases == 0) co_return;
        auto restarting = self->ensureReady(contextTokens);
        (void)co_await std::move(restarting);
    }(self, m_operations.sleep, delay, token, remembered);
}

void LlamaServerSupervisor::terminateProcess()
{
    if (!m_process) return;
    const Child child = *m_process;
    clearChild();
    if (m_exitedWhileStarting.erase(child.serial) > 0) return;  // gone, and its exit already seen
    m_deliberatelyStopped.insert(child.serial);
    m_retired[child.serial] = child.process;  // until its exit arrives
    child.process->terminate();
    if (m_killTask) m_killTask->cancel();
    CancellationToken token;
    m_killTask = token;
    [](std::shared_ptr<SupervisedProcess> process, Sleep sleep, double grace, CancellationToken token) -> QCoro::Task<> {
        co_await sleep(grace, token);
        if (!token.isCancelled() && process->isRunning()) process->kill();
    }(child.process, m_operations.sleep, m_policy.terminationGrace, token);
}

void LlamaServerSupervisor::stop()
{
    for (auto* task : {&m_idleTask, &m_restartTask}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    terminateProcess();
    setState(LlamaRuntimeState::stopped);
}

void LlamaServerSupervisor::armIdleShutdown()
{
    const QPointer<LlamaServerSupervisor> self(this);
    if (m_idleTask) m_idleTask->cancel();
    CancellationToken token;
    m_idleTask = token;
    [](QPointer<LlamaServerSupervisor> self, Sleep sleep, double seconds, CancellationToken token) -> QCoro::Task<> {
        co_await sleep(seconds, token);
        if (token.isCancelled() || !self || self->m_leases != 0) co_return;
        qCInfo(supervisorLog).noquote() << logging::Line("llama_idle_shutdown").text();
        self->stop();
    }(self, m_operations.sleep, m_policy.idleShutdown, token);
}

void LlamaServerSupervisor::shutdownNow()
{
    if (!m_process) return;
    const Child child = *m_process;
    m_deliberatelyStopped.insert(child.serial);
    m_retired[child.serial] = child.process;
    for (auto* task : {&m_idleTask, &m_restartTask}) {
        if (*task) (*task)->cancel();
    }
    child.process->terminate();
    child.process->waitForExit(m_policy.quitGrace);
    child.process->kill();
    clearChild();
    setState(LlamaRuntimeState::stopped);
}

void LlamaServerSupervisor::resetAfterInventoryChange()
{
    m_breakerOpenedAt.reset();
    setLastError(std::nullopt);
    m_consecutiveFailures = 0;
    stop();
}

void LlamaServerSupervisor::clearChild()
{
    m_process.reset();
    m_endpoint.reset();
    m_session.reset();
}

// MARK: Observed fields

void LlamaServerSupervisor::setState(LlamaRuntimeState state)
{
    if (state == m_state) return;
    m_state = state;
    Q_EMIT stateChanged();
}

void LlamaServerSupervisor::setLastError(std::optional<std::string> error)
{
    if (error == m_lastError) return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void LlamaServerSupervisor::setRunningContextTokens(int tokens)
{
    if (tokens == m_runningContextTokens) return;
    m_runningContextTokens = tokens;
    Q_EMIT runningContextTokensChanged();
}
