#pragma once

#include "Ask/AskEmbedding.h"
#include "Meetings/Database/AskIndexRows.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/ProcessingHold.h"
#include "Support/CancellationToken.h"

#include <QMetaObject>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class NotificationBus;
struct AskLiveServices;

struct AskIndexerConfiguration {
    std::string modelID;  // the index stamp
    AskTextsEmbedding embed;
};

struct AskIndexerReadiness {
    enum class Kind { ready, unavailable, notConfigured };
    Kind kind = Kind::notConfigured;
    AskIndexerConfiguration configuration;  // ready
    std::string message;                    // unavailable

    static AskIndexerReadiness ready(AskIndexerConfiguration configuration) { return {Kind::ready, std::move(configuration), {}}; }
    static AskIndexerReadiness unavailable(std::string message) { return {Kind::unavailable, {}, std::move(message)}; }
    static AskIndexerReadiness notConfigured() { return {}; }
};

// Keeps the Ask index current: stale meetings, newest first, one at a time, in the background,
// yielding to processing. Main thread; its database and chunking work runs on workers.
class AskIndexer : public QObject {
    Q_OBJECT
public:
    struct Progress {
        int completed = 0;
        int total = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct PausedReason {
        enum class Kind { held, unavailable, pipelineBusy, notConfigured };
        Kind kind = Kind::notConfigured;
        std::optional<ProcessingHold> hold;  // held
        std::string message;                 // unavailable
        static PausedReason held(ProcessingHold hold) { return {Kind::held, hold, {}}; }
        static PausedReason unavailable(std::string message) { return {Kind::unavailable, std::nullopt, std::move(message)}; }
        static PausedReason pipelineBusy() { return {Kind::pipelineBusy, std::nullopt, {}}; }
        static PausedReason notConfigured() { return {}; }
        friend bool operator==(const PausedReason&, const PausedReason&) = default;
    };
    struct Wiring {
        std::shared_ptr<MeetingsDatabase> meetings;
        std::function<std::string()> currentModelID;  // the stamp; empty: none configured
        std::function<QCoro::Task<AskIndexerReadiness>()> readiness;
        std::function<bool()> isPipelineBusy;
        std::function<std::optional<ProcessingHold>()> processingHold;
        AskSleep sleep;                                // empty: the live wait
        std::function<jsonenc::Timestamp()> now;       // empty: the system clock
    };

    static constexpr double firstRunDelay = 45;
    static constexpr double periodicInterval = 1800;
    static constexpr double wakeDebounce = 5;
    // A meeting that failed this many runs in a row waits for its transcript or the model to change.
    static constexpr int failuresBeforePassingOver = 3;

    explicit AskIndexer(Wiring wiring, QObject* parent = nullptr);
    // The application's indexer: readiness from the Ask settings, the runtime and the model
    // inventory, the question's embedding road checked the same way.
    static std::unique_ptr<AskIndexer> live(const AskLiveServices& services, std::function<bool()> isPipelineBusy,
                                            std::function<std::optional<ProcessingHold>()> processingHold,
                                            QObject* parent = nullptr);
    ~AskIndexer() override;

    const std::optional<Progress>& progress() const noexcept { return m_progress; }
    const std::optional<PausedReason>& pausedReason() const noexcept { return m_pausedReason; }
    const std::optional<AskIndexCoverage>& coverage() const noexcept { return m_coverage; }
    bool isRunning() const noexcept { return m_isRunning; }

    // The periodic loop and the wake on every "meetingsDidChange" of `bus` (none: no observer).
    void start(NotificationBus* bus);
    void scheduleWake();
    QCoro::Task<> indexNow(CancellationToken cancel = {});
    QCoro::Task<> refreshCoverage();

Q_SIGNALS:
    // Any of progress, paused reason and coverage changed.
    void changed();

private:
    struct Failures {
        std::string stamp;
        std::size_t turnsDigest = 0;
        int count = 0;
    };
    enum class MeetingOutcome { indexed, passedOver, failed };

    QCoro::Task<> periodic(CancellationToken cancel);
    QCoro::Task<> wake(CancellationToken cancel);
    QCoro::Task<MeetingOutcome> indexMeeting(std::string meetingID, AskIndexerConfiguration configuration);
    void setProgress(std::optional<Progress> progress);
    void setPausedReason(std::optional<PausedReason> reason);
    void setCoverage(std::optional<AskIndexCoverage> coverage);
    AskSleep sleeper() const;

    Wiring m_wiring;
    std::optional<Progress> m_progress;
    std::optional<PausedReason> m_pausedReason;
    std::optional<AskIndexCoverage> m_coverage;
    bool m_isRunning = false;
    CancellationToken m_periodic;
    std::optional<CancellationToken> m_wake;
    QMetaObject::Connection m_observer;
    std::map<std::string, Failures> m_failures;
};

// "paused to save battery", …: the reason a paused index gives on the Ask page.
std::string askPausedReasonText(const AskIndexer::PausedReason& reason);
