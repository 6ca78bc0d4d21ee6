#pragma once

#include "Inference/LlamaLaunchPlan.h"
#include "Inference/LlamaProcess.h"
#include "Inference/LlamaRuntime.h"
#include "Inference/LocalRuntimeGate.h"
#include "Support/CancellationToken.h"
#include "Support/FileSystem.h"
#include "Support/SingleFlight.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QNetworkAccessManager;

// The one owner of the local llama-server child: started by the first lease, probed until
// ready, restarted after an unexpected exit while work holds it, refused for a while after
// repeated failures, stopped when idle and at quit. Lives on the main thread.
class LlamaServerSupervisor : public QObject, public LocalRuntimeGate {
    Q_OBJECT
public:
    using SlotSource = std::function<std::vector<LlamaModelSlot>(int contextTokens)>;
    using Spawn = std::function<std::shared_ptr<SupervisedProcess>(const LlamaLaunchPlan&)>;
    using MakeSession = std::function<std::shared_ptr<QNetworkAccessManager>()>;
    using WritePreset = std::function<std::expected<void, FileSystemError>(const LlamaLaunchPlan&)>;
    // Every timed wait goes through this; a cancelled wait ends early and returns normally.
    using Sleep = std::function<QCoro::Task<>(double seconds, CancellationToken cancel)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The replaceable moving parts; an empty one takes its live default.
    struct Operations {
        Spawn spawn;
        MakeSession makeSession;
        WritePreset writePreset;
        Sleep sleep;
        Clock now;
    };
    static Sleep liveSleep();

    LlamaServerSupervisor(std::optional<std::filesystem::path> binaryURL, SlotSource slotsForContext,
                          std::filesystem::path presetURL, LlamaSupervisorPolicy policy, Operations operations = {},
                          QObject* parent = nullptr);
    ~LlamaServerSupervisor() override;
    LlamaServerSupervisor(const LlamaServerSupervisor&) = delete;
    LlamaServerSupervisor& operator=(const LlamaServerSupervisor&) = delete;

    LlamaRuntimeState state() const noexcept { return m_state; }
    const std::optional<std::string>& lastError() const noexcept { return m_lastError; }
    int runningContextTokens() const noexcept { return m_runningContextTokens; }
    int leases() const noexcept { return m_leases; }
    int consecutiveFailures() const noexcept { return m_consecutiveFailures; }
    const std::optional<LlamaEndpoint>& endpoint() const noexcept { return m_endpoint; }
    std::optional<std::int64_t> processID() const;

    // Stops the runtime; leases, waiters, the failure count and the last error stay.
    void stop();
    // At quit: SIGTERM, at most the quit grace of waiting, then SIGKILL. Blocks that long.
    void shutdownNow();
    // The set of models changed: forget earlier failures and start afresh at the next lease.
    void resetAfterInventoryChange();
    // Brings the runtime up at least `contextTokens` large if it can; whether it is ready.
    QCoro::Task<bool> ensureReady(int contextTokens);

    QCoro::Task<std::optional<LlamaRuntimeError>> runLeased(
        int contextTokens, std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation) override;
    QCoro::Task<std::optional<LlamaRuntimeError>> runNestedLeased(
        const LocalRuntimeAccess& outer, int contextTokens,
        std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation) override;

    static std::string startupFailureMessage(const std::string& stderrText);

Q_SIGNALS:
    void stateChanged();
    void lastErrorChanged();
    void runningContextTokensChanged();

private:
    struct Child {
        std::shared_ptr<SupervisedProcess> process;
        std::uint64_t serial = 0;  // never reused, unlike an address or a process id
    };
    class LeaseHold;

    QCoro::Task<std::optional<LlamaRuntimeError>> lease(int contextTokens, bool holdsLease,
                                                        std::function<QCoro::Task<void>(LocalRuntimeAccess)> operation);
    QCoro::Task<> startIfNeeded(int contextTokens);
    QCoro::Task<> start(int contextTokens);
    QCoro::Task<bool> pollUntilReady(LlamaEndpoint endpoint, std::shared_ptr<QNetworkAccessManager> session,
                                     std::shared_ptr<SupervisedProcess> process);
    QCoro::Task<LlamaHealthVerdict> probe(const LlamaEndpoint& endpoint, QNetworkAccessManager& session);
    QCoro::Task<> waitForContextRoom(int contextTokens, bool holdsLease);
    // The context a start for `contextTokens` would give, from the slots it would serve.
    int contextAfterStart(int contextTokens) const;
    bool growthCouldHelp(int contextTokens) const;

    void noteFailure(const std::string& reason);
    bool breakerIsOpen();
    void handleExit(int status, std::uint64_t serial);
    void terminateProcess();
    void scheduleRestart();
    void armIdleShutdown();
    void acquireLease();
    void releaseLease();
    void resumeContextWaiter(std::uint64_t identifier);
    void resumeContextWaiters();
    void clearChild();

    void setState(LlamaRuntimeState state);
    void setLastError(std::optional<std::string> error);
    void setRunningContextTokens(int tokens);

    LlamaRuntimeState m_state = LlamaRuntimeState::stopped;
    std::optional<std::string> m_lastError;
    std::optional<std::filesystem::path> m_binaryURL;
    std::filesystem::path m_presetURL;
    LlamaSupervisorPolicy m_policy;
    SlotSource m_slotsForContext;
    Operations m_operations;
    std::optional<Child> m_process;
    std::optional<LlamaEndpoint> m_endpoint;
    std::shared_ptr<QNetworkAccessManager> m_session;
    int m_runningContextTokens = 0;
    int m_leases = 0;
    std::map<std::uint64_t, std::shared_ptr<TaskCompletion>> m_contextWaiters;
    std::optional<CancellationToken> m_idleTask;
    std::optional<CancellationToken> m_restartTask;
    std::optional<CancellationToken> m_killTask;
    std::set<std::uint64_t> m_deliberatelyStopped;
    int m_consecutiveFailures = 0;
    std::optional<std::chrono::steady_clock::time_point> m_breakerOpenedAt;
    SingleFlight m_startFlight;

    // Children stopped but not yet seen to exit: kept until their exit arrives.
    std::map<std::uint64_t, std::shared_ptr<SupervisedProcess>> m_retired;
    std::set<std::uint64_t> m_exitedWhileStarting;  // exits the start reports itself
    std::set<std::uint64_t> m_activeLeases;
    std::uint64_t m_nextSerial = 1;
    std::uint64_t m_nextIdentifier = 1;
    CancellationToken m_lifetime;  // cancelled at destruction: pending waits end early
};
