#include "Offload/Engine/OffloadSweeper.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <algorithm>

TALLYHOLLOW_LOG(lcOffloadSweeper, "OffloadSweeper")

namespace OffloadEligibility {

jsonenc::Timestamp ageCutoff(const RetentionPolicy& policy, jsonenc::Timestamp now)
{
    const int days = std::clamp(policy.audioDays, minimumDays, maximumDays);
    return now - std::chrono::seconds(std::int64_t(days) * 86'400);
}

std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> eligibleMeetings(MeetingsDatabase& db,
                                                                                const RetentionPolicy& policy,
                                                                                jsonenc::Timestamp now)
{
    if (policy.recordingsKeepMode == RecordingsKeepMode::byCount) {
        auto meetings = db.meetingsWithLocalAudioNewestFirst();
        if (!meetings) return std::unexpected(meetings.error());
        const std::size_t keep = std::size_t(std::max(policy.recordingsKeepCount, 0));
        if (keep >= meetings->size()) return std::vector<MeetingRow>();
        meetings->erase(meetings->begin(), meetings->begin() + std::ptrdiff_t(keep));
        return meetings;
    }
    return db.meetingsEligibleForAudioOffload(ageCutoff(policy, now));
}

}  // namespace OffloadEligibility

namespace {

jsonenc::Timestamp systemNow()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

OffloadSweeper::OffloadSweeper(std::shared_ptr<MeetingsDatabase> db, std::filesystem::path storeDir,
                               PolicyProvider policy, ActiveID activeID, DestinationBuilder destination,
                               AudioTransferQueue& queue, Clock clock, std::unique_ptr<RetentionSleeper> sleeper,
                               QObject* parent)
    : QObject(parent),
      m_db(std::move(db)),
      m_storeDir(std::move(storeDir)),
      m_policy(std::move(policy)),
      m_activeID(std::move(activeID)),
      m_destination(std::move(destination)),
      m_queue(&queue),
      m_clock(clock ? std::move(clock) : Clock(systemNow)),
      m_sleeper(sleeper ? std::move(sleeper) : std::make_unique<BootClockSleeper>())
{
}

OffloadSweeper::~OffloadSweeper()
{
    m_sleeper->cancel();
    if (m_runCancel) m_runCancel->cancel();
}

std::optional<OffloadSweeper::Report> OffloadSweeper::currentReport() const
{
    if (m_running || !m_reportPolicy || *m_reportPolicy != m_policy()) return std::nullopt;
    if (m_activeID() != m_reportDestinationID) return std::nullopt;
    return m_lastReport;
}

void OffloadSweeper::setRunning(bool running)
{
    if (m_running == running) return;
    m_running = running;
    Q_EMIT isRunningChanged();
}

void OffloadSweeper::setLastReport(std::optional<Report> report)
{
    if (m_lastReport == report) return;
    m_lastReport = std::move(report);
    Q_EMIT lastReportChanged();
}

void OffloadSweeper::moveNow(bool foreground)
{
    if (m_running) return;
    m_manualTask.emplace(sweepNow(foreground));
}

void OffloadSweeper::cancel()
{
    if (m_runCancel) m_runCancel->cancel();
}

QCoro::Task<std::int64_t> OffloadSweeper::eligibleCount()
{
    const RetentionPolicy policy = m_policy();
    const jsonenc::Timestamp now = m_clock();
    auto db = m_db;
    auto query = [db, policy, now] { return OffloadEligibility::eligibleMeetings(*db, policy, now); };
    auto querying = awaitOnWorker(std::move(query));
    const auto meetings = co_await std::move(querying);
    co_return meetings ? std::int64_t(meetings->size()) : 0;
}

QCoro::Task<> OffloadSweeper::sweepNow(bool foreground)
{
    if (m_running) co_return;
    QPointer<OffloadSweeper> self(this);
    setRunning(true);
    setLastReport(std::nullopt);
    const CancellationToken cancel;
    m_runCancel = cancel;

    const RetentionPolicy policy = m_policy();
    m_reportPolicy = policy;
    const std::optional<std::string> activeID = m_activeID();
    DestinationPtr destination;
    if (activeID) {
        auto build = [builder = m_destination, id = *activeID] { return builder ? builder(id) : DestinationPtr(); };
        auto building = awaitOnWorker(std::move(build));
        destination = co_await std::move(building);
        if (!self) co_return;
    }
    m_reportDestinationID = destination ? std::optional(destination->id()) : std::nullopt;

    auto end = [this] {
        m_runCancel.reset();
        setRunning(false);
        m_lastRunAt = m_clock();
        Q_EMIT lastRunAtChanged();
        Q_EMIT runFinished();
        if (m_waitingForRun) {
            m_waitingForRun = false;
            scheduleNext(interval);
        }
    };

    if (policy.recordingsThenAction != RecordingsThenAction::move) {
        setLastReport(Report {0, 0, "Automatic moves are off."});
        end();
        co_return;
    }
    if (!destination) {
        setLastReport(Report {0, 0, "Connect a destination to resume automatic moves."});
        end();
        co_return;
    }
    const jsonenc::Timestamp now = m_clock();
    auto db = m_db;
    auto query = [db, policy, now] { return OffloadEligibility::eligibleMeetings(*db, policy, now); };
    auto querying = awaitOnWorker(std::move(query));
    const auto meetings = co_await std::move(querying);
    if (!self) co_return;
    if (!meetings) {
        qCCritical(lcOffloadSweeper).noquote()
            << QStringLiteral("offload_eligibility_failed: %1").arg(QString::fromStdString(meetings.error().userMessage()));
        setLastReport(Report {0, 0, "Couldn't read recordings. Try again."});
        end();
        co_return;
    }

    Report report;
    for (const MeetingRow& meeting : *meetings) {
        if (cancel.isCancelled() || !m_queue) {
            report.skippedReason = "Move canceled.";
            break;
        }
        MeetingAudioOffload::Request request;
        request.meetingID = meeting.id;
        request.db = m_db;
        request.storeDir = m_storeDir;
        request.destination = destination;
        request.now = now;
        request.foreground = foreground;
        request.keyProvider = m_keyProvider;
        request.remove = remove;
        request.cancel = cancel;
        auto moving = MeetingAudioOffload::offload(std::move(request), *m_queue);
        const auto outcome = co_await std::move(moving);
        if (!self) co_return;
        report.moved += outcome.moved;
        report.failed += outcome.failed + outcome.cleanupPending + (outcome.registryUnreadable ? 1 : 0);
        if (outcome.failureMessage) report.skippedReason = outcome.failureMessage;
        if (outcome.cancelled) report.skippedReason = "Move canceled.";
    }
    if (report.moved >= 1) {
        qCInfo(lcOffloadSweeper).noquote() << logging::Line("offload_moved").field("count", report.moved);
    }
    setLastReport(report);
    if (report.moved >= 1 && report.failed == 0 && !report.skippedReason) {
        onSuccessfulMove(destination->displayName());
    }
    meetingsDidChange();
    end();
}

void OffloadSweeper::startPeriodicSweeps()
{
    m_scheduled = true;
    m_waitingForRun = false;
    scheduleNext(firstDelay);
}

void OffloadSweeper::scheduleNext(std::chrono::seconds delay)
{
    QPointer<OffloadSweeper> self(this);
    m_sleeper->sleep(delay, [self] {
        if (self) self->scheduledWake();
    });
}

void OffloadSweeper::scheduledWake()
{
    if (m_running) {
        m_waitingForRun = true;  // the next wait starts when this run ends
        return;
    }
    m_waitingForRun = true;
    moveNow(false);
}
