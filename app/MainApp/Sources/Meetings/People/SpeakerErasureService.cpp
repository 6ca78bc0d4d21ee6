#include "Meetings/People/SpeakerErasureService.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"

TALLYHOLLOW_LOG(speakerErasureServiceLog, "SpeakerErasureService")

namespace {

// The work is made outside the coroutines: GCC 12 mis-destroys a lambda that captures a
// coroutine's parameters by copy.
auto planWork(std::shared_ptr<MeetingsDatabase> database, std::string name, WorkspaceID workspace)
{
    return [database = std::move(database), name = std::move(name), workspace = std::move(workspace)] {
        return people::speakerErasurePlan(*database, name, workspace);
    };
}

auto forgetWork(std::shared_ptr<MeetingsDatabase> database, std::string name, WorkspaceID workspace)
{
    return [database = std::move(database), name = std::move(name), workspace = std::move(workspace)] {
        const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
        return people::forgetSpeaker(*database, name, workspace, now);
    };
}

}  // namespace

SpeakerErasureService::SpeakerErasureService(std::shared_ptr<MeetingsDatabase> database,
                                             NotificationBus& notifications, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_notifications(notifications)
{
}

QCoro::Task<std::optional<SpeakerErasurePlan>> SpeakerErasureService::plan(std::string name, WorkspaceID workspace)
{
    auto result = co_await runOnWorker(planWork(m_database, std::move(name), std::move(workspace)));
    if (!result) {
        co_return std::nullopt;
    }
    co_return std::move(*result);
}

QCoro::Task<std::optional<SpeakerErasureOutcome>> SpeakerErasureService::forget(std::string name,
                                                                                WorkspaceID workspace)
{
    auto result = co_await runOnWorker(forgetWork(m_database, std::move(name), std::move(workspace)));
    if (!result) {
        setLastError(QString::fromStdString(result.error().userMessage()));
        co_return std::nullopt;
    }
    setLastError(std::nullopt);
    qCInfo(speakerErasureServiceLog).noquote() << logging::Line("Forgot a speaker:")
                                                      .field("meetings", result->meetingsRewritten)
                                                      .field("turns", result->turnsRewritten)
                                                      .field("profile", result->profileDeleted)
                                                      .text();
    for (const std::string& slug : result->rewrittenMeetingSlugs) {
        m_notifications.post(AppNotificationName::meetingTranscriptDidChange,
                             {{QStringLiteral("slug"), QString::fromStdString(slug)}});
    }
    m_notifications.post(AppNotificationName::meetingsDidChange);
    co_return std::move(*result);
}

void SpeakerErasureService::setLastError(std::optional<QString> error)
{
    if (error == m_lastError) {
        return;
    }
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}
