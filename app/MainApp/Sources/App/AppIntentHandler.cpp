#include "App/AppIntentHandler.h"

#include "App/AppState.h"
#include "Detection/WatchingController.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Settings/Store/AppSettings.h"

bool AppIntentHandler::meetingsLocked() const
{
    return m_state.vaultLocked();
}

bool AppIntentHandler::watchAcknowledgementMissing() const
{
    return m_state.settings().watchStartRequirement() != RecordingStartRequirement::satisfied;
}

bool AppIntentHandler::isWatching() const
{
    return m_state.watching().isWatching();
}

void AppIntentHandler::toggleWatching()
{
    m_state.watching().toggleWatching();
}

std::optional<std::string> AppIntentHandler::lastFinishedMeetingSlug() const
{
    const PipelineQueue* queue = m_state.pipeline().queue();
    if (!queue) {
        return std::nullopt;
    }
    const auto finished = queue->completedJobs();
    if (finished.empty()) {
        return std::nullopt;
    }
    return finished.back().namingSlug;
}

void AppIntentHandler::post(const QString& name, const QHash<QString, QString>& userInfo)
{
    m_state.notifications().post(name, userInfo);
}

QCoro::Task<int> AppIntentHandler::enqueueExistingFiles(std::vector<std::filesystem::path> files)
{
    co_return co_await m_state.pipeline().enqueueExistingFiles(std::move(files));
}
