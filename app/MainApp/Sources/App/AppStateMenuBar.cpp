// The root state's side of the menu bar: what the status item and its panel are made of.
#include "App/AppState.h"

#include "Updates/UpdateController.h"

#include "Capture/ChannelHealthController.h"
#include "Detection/WatchLoop.h"
#include "Detection/WatchingController.h"
#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"
#include "Meetings/Operations/Workspaces.h"
#include "Permissions/PermissionsController.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Settings/Store/AppSettings.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

std::optional<MenuBarTime> asMenuBarTime(const std::optional<jsonenc::Timestamp>& time)
{
    if (!time) {
        return std::nullopt;
    }
    return MenuBarTime(std::chrono::duration_cast<MenuBarTime::duration>(time->time_since_epoch()));
}

}  // namespace

bool AppState::permissionCheckRequiresMicrophone()
{
    if (const WatchLoop* loop = m_watching ? m_watching->watchLoop() : nullptr) {
        return loop->requiresMicrophoneForRecording();
    }
    return m_settings->microphoneSelection().kind != MicrophoneSelection::Kind::none;
}

bool AppState::canIgnoreAutoRecording()
{
    const WatchLoop* loop = m_watching ? m_watching->watchLoop() : nullptr;
    return loop && loop->isAutoRecording() && loop->canStopAndIgnoreCurrentCall();
}

std::optional<std::string> AppState::autoRecordingAppName()
{
    const WatchLoop* loop = m_watching ? m_watching->watchLoop() : nullptr;
    if (!loop || !loop->isAutoRecording() || !loop->currentMeeting()) {
        return std::nullopt;
    }
    return loop->currentMeeting()->candidate.appName;
}

bool AppState::menuBarIconAnimates()
{
    return m_settings->menuBarIconAnimationEnabled() && !m_motion->enabled();
}

MenuBarInputs AppState::menuBarInputs(MenuBarTime now)
{
    MenuBarInputs in;
    const WatchLoop* loop = m_watching ? m_watching->watchLoop() : nullptr;
    in.watchLoopState = loop ? loop->state() : WatchLoopPhase::idle;
    in.watchLoopActive = loop && loop->state() != WatchLoopPhase::idle;
    if (const PipelineQueue* queue = m_pipeline ? m_pipeline->queue() : nullptr) {
        in.activeJobState = queue->menuBarJobState();
        in.queueHeld = queue->hold().has_value();
        in.pendingSpeakerNaming = !queue->pendingSpeakerNamingJobs().empty();
        in.lastCompletedAt = asMenuBarTime(queue->lastCompletedAt());
    }
    in.recordOnly = m_settings->recordOnly();
    in.micSilent = m_channelHealth->micSilentActive();
    in.appSilent = m_channelHealth->appSilentActive();
    in.appSaveFailed = m_channelHealth->appSaveFailedActive();
    in.micSaveFailed = m_channelHealth->micSaveFailedActive();
    in.bothChannelsSilent = m_channelHealth->recordingSilentActive();
    in.permissionProblem = m_permissions && m_permissions->health()
        && !m_permissions->health()->blockingProblems(permissionCheckRequiresMicrophone()).empty();
    in.vaultLocked = m_meetingsStoreFailure.has_value();
    in.recordingFailed = in.watchLoopState == WatchLoopPhase::watching && loop && loop->lastError();
    in.now = now;
    return in;
}

MenuBarPanelWorkspace AppState::menuBarPanelWorkspace(const WorkspaceID& id)
{
    if (m_workspaces) {
        if (const auto record = m_workspaces->workspace(id)) {
            return {record->id, record->name, WorkspaceSwitcherPresentation::initials(record->name), record->color};
        }
    }
    return {WorkspaceID::personal(), "Personal", "PE", WorkspaceColor::graphite};
}

MenuBarPanelJob AppState::menuBarPanelJob(const PipelineJob& job)
{
    MenuBarPanelJob panel;
    panel.id = job.id;
    panel.title = job.meetingTitle;
    panel.appName = job.appName;
    panel.state = job.state;
    panel.meetingSlug = job.namingSlug;
    panel.transcriptAvailable = job.transcriptPath.has_value();
    panel.error = job.error;
    if (const PipelineQueue* queue = m_pipeline ? m_pipeline->queue() : nullptr) {
        panel.stageStartedAt = asMenuBarTime(queue->stageStartedAt(job.id));
        panel.meetingRegistered = queue->isMeetingRegistered(job.id);
        if (const auto naming = queue->speakerNamingData(job.id)) {
            panel.speakerCount = int(naming->mapping.size());
        }
    }
    return panel;
}

MenuBarPanelSnapshot AppState::menuBarPanelSnapshot(MenuBarTime now)
{
    const MenuBarInputs inputs = menuBarInputs(now);
    const WatchLoop* loop = m_watching ? m_watching->watchLoop() : nullptr;
    const bool watching = loop && loop->state() != WatchLoopPhase::idle;
    const bool manual = loop && loop->manualRecordingInfo().has_value();

    MenuBarPanelSnapshot::Facts facts;
    const bool permissionsBlock = m_permissions && m_permissions->health()
        && !m_permissions->health()->blockingProblems(permissionCheckRequiresMicrophone()).empty();
    if (watching && !manual) {
        facts.callDetection = MenuBarPanelCallDetectionState::on;
    } else if (inputs.vaultLocked || permissionsBlock || inputs.bothChannelsSilent) {
        facts.callDetection = MenuBarPanelCallDetectionState::unavailable;
    }
    facts.isManualRecording = manual;
    facts.activeWorkspace = menuBarPanelWorkspace(WorkspaceID {m_settings->activeWorkspaceID().toStdString()});
    if (loop && loop->state() == WatchLoopPhase::recording) {
        MenuBarPanelRecording recording;
        if (const auto& info = loop->manualRecordingInfo()) {
            recording.title = info->title;
            recording.appName = info->appName;
        } else if (const auto& meeting = loop->currentMeeting()) {
            recording.title = meeting->title;
            recording.appName = meeting->candidate.appName;
        } else {
            recording.title = "Current call";
        }
        recording.startedAt = loop->recordingStartedAt();
        if (const auto& workspace = loop->recordingWorkspace()) {
            recording.workspace = menuBarPanelWorkspace(*workspace);
        }
        facts.recording = std::move(recording);
    }
    if (const PipelineQueue* queue = m_pipeline ? m_pipeline->queue() : nullptr) {
        if (const auto job = queue->menuBarJob()) {
            facts.activeJob = menuBarPanelJob(*job);
        }
        if (const auto pending = queue->pendingSpeakerNamingJobs(); !pending.empty()) {
            facts.pendingNamingJob = menuBarPanelJob(pending.front());
        }
        const auto& jobs = queue->jobs();
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
            if (it->state == JobState::done || it->state == JobState::error) {
                facts.latestJob = menuBarPanelJob(*it);
                break;
            }
        }
        facts.hold = queue->hold();
        facts.heldStage = queue->heldStage();
        const auto held = queue->heldJobs();
        if (!held.empty()) {
            facts.heldJob = menuBarPanelJob(held.front());
        }
        facts.heldCount = int(held.size());
    }
    if (m_permissions && m_permissions->health()) {
        facts.permissionProblems = m_permissions->health()->blockingProblems(permissionCheckRequiresMicrophone());
    }
    facts.vaultFailure = m_meetingsStoreFailure;
    if (m_updates) {
        facts.update = m_updates->banner();
    }
    if (canIgnoreAutoRecording()) {
        facts.stopAndIgnoreAppName = autoRecordingAppName();
    }
    if (inputs.recordingFailed) {
        facts.recordingFailure = loop->lastError();
    }
    return MenuBarPanelSnapshot::make(inputs, std::move(facts));
}

std::optional<TranscriberStatus> AppState::currentStatus()
{
    const WatchLoop* loop = m_watching ? m_watching->watchLoop() : nullptr;
    return watchLoopStatus(loop ? std::optional<WatchLoopState>(loop->snapshot()) : std::nullopt,
                           QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(),
                           std::int64_t {QCoreApplication::applicationPid()});
}
