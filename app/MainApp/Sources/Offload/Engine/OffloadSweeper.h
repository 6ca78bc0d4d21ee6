#pragma once

#include "Offload/Engine/MeetingAudioOffload.h"
#include "Retention/RetentionSweeper.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioTransferQueue;
class MeetingsDatabase;
struct MeetingRow;
struct MeetingsDatabaseError;

// Which meetings the keep rule lets go, newest first: a pure decision over the database's lists.
namespace OffloadEligibility {

inline constexpr int minimumDays = 1;
inline constexpr int maximumDays = 90;
// Meetings that started strictly before this may move under a by-age rule.
jsonenc::Timestamp ageCutoff(const RetentionPolicy& policy, jsonenc::Timestamp now);
// Blocking: the database's business, on a worker.
std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> eligibleMeetings(MeetingsDatabase& db,
                                                                                const RetentionPolicy& policy,
                                                                                jsonenc::Timestamp now);

}  // namespace OffloadEligibility

// Applies the keep rule when its action is to move: 45 s after the schedule starts and 21,600 s
// after each run ended, and on Move Now. Main thread; moves run in MeetingAudioOffload.
class OffloadSweeper : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds firstDelay {45};
    static constexpr std::chrono::seconds interval {21'600};

    struct Report {
        std::int64_t moved = 0;
        std::int64_t failed = 0;
        std::optional<std::string> skippedReason {};
        friend bool operator==(const Report&, const Report&) = default;
    };

    using PolicyProvider = std::function<RetentionPolicy()>;
    // The active destination's id (a settings read), and its live destination built from the
    // store (blocking: called on a worker; null when the store knows none).
    using ActiveID = std::function<std::optional<std::string>()>;
    using DestinationBuilder = std::function<DestinationPtr(const std::string& id)>;
    using Clock = std::function<jsonenc::Timestamp()>;

    OffloadSweeper(std::shared_ptr<MeetingsDatabase> db, std::filesystem::path storeDir, PolicyProvider policy,
                   ActiveID activeID, DestinationBuilder destination, AudioTransferQueue& queue, Clock clock = {},
                   std::unique_ptr<RetentionSleeper> sleeper = {}, QObject* parent = nullptr);
    ~OffloadSweeper() override;

    std::function<void(const std::string&)> onSuccessfulMove = [](const std::string&) { };
    std::function<void()> meetingsDidChange = [] { };
    MeetingAudioOffload::FileRemover remove {};
    void setKeyProvider(std::shared_ptr<const VaultKeyProvider> provider) { m_keyProvider = std::move(provider); }

    const std::optional<Report>& lastReport() const noexcept { return m_lastReport; }
    bool isRunning() const noexcept { return m_running; }
    const std::optional<jsonenc::Timestamp>& lastRunAt() const noexcept { return m_lastRunAt; }
    // The last report while it still speaks of the current rule and active destination.
    std::optional<Report> currentReport() const;

    void startPeriodicSweeps();
    // Starts a run unless one is under way.
    void moveNow(bool foreground);
    // Ends the run under way (whoever started it), not the schedule.
    void cancel();
    QCoro::Task<> sweepNow(bool foreground);
    // 0 when the query fails. Read on a worker.
    QCoro::Task<std::int64_t> eligibleCount();

Q_SIGNALS:
    void lastReportChanged();
    void isRunningChanged();
    void lastRunAtChanged();
    // Every run's end, skipped ones too.
    void runFinished();

private:
    void setRunning(bool running);
    void setLastReport(std::optional<Report> report);
    void scheduleNext(std::chrono::seconds delay);
    void scheduledWake();

    std::shared_ptr<MeetingsDatabase> m_db;
    std::filesystem::path m_storeDir;
    PolicyProvider m_policy;
    ActiveID m_activeID;
    DestinationBuilder m_destination;
    QPointer<AudioTransferQueue> m_queue;
    Clock m_clock;
    std::unique_ptr<RetentionSleeper> m_sleeper;
    std::shared_ptr<const VaultKeyProvider> m_keyProvider;

    std::optional<RetentionPolicy> m_reportPolicy;
    std::optional<std::string> m_reportDestinationID;
    std::optional<Report> m_lastReport;
    bool m_running = false;
    std::optional<jsonenc::Timestamp> m_lastRunAt;
    std::optional<CancellationToken> m_runCancel;
    std::optional<QCoro::Task<>> m_manualTask;
    bool m_scheduled = false;
    bool m_waitingForRun = false;  // the schedule woke during a run and waits for its end
};
