#include "Naming/RecognitionStatsLog.h"

#include "Meetings/People/RecognitionEvents.h"
#include "Support/Logging.h"

#include <QCoro/QCoroFuture>

TALLYHOLLOW_LOG(lcStats, "RecognitionStats")

RecognitionStatsLog::RecognitionStatsLog(std::shared_ptr<MeetingsDatabase> database)
    : m_database(std::move(database))
    , m_queue(std::make_unique<SerialQueue>("RecognitionStatsLog"))
{
}

QCoro::Task<void> RecognitionStatsLog::append(std::vector<RecognitionEvent> events, WorkspaceID workspace)
{
    if (!m_database || events.empty()) {
        co_return;
    }
    auto database = m_database;
    auto writing = m_queue->submit([database, events = std::move(events), workspace = std::move(workspace)] {
        const auto written = people::appendRecognitionEvents(*database, events, workspace);
        if (!written) {
            qCCritical(lcStats).noquote() << "Failed to append recognition events:"
                                          << QString::fromStdString(written.error().userMessage());
        }
    });
    co_await writing;
}

QCoro::Task<std::vector<RecognitionEvent>> RecognitionStatsLog::loadRecent(double within, WorkspaceID workspace,
                                                                           VoiceTimestamp now)
{
    if (!m_database) {
        co_return std::vector<RecognitionEvent> {};
    }
    const auto since = now - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(within));
    auto database = m_database;
    auto reading = m_queue->submit([database, since, workspace = std::move(workspace)] {
        auto events = people::recognitionEvents(*database, since, workspace);
        if (!events) {
            qCCritical(lcStats).noquote() << "Failed to read recognition events:"
                                          << QString::fromStdString(events.error().userMessage());
            return std::vector<RecognitionEvent> {};
        }
        return std::move(*events);
    });
    std::vector<RecognitionEvent> events = co_await reading;
    co_return events;
}
