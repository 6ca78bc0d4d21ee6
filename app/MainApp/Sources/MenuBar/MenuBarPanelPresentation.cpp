#include "MenuBar/MenuBarPanelPresentation.h"

#include "Meetings/Presentation/ProcessingHoldPresentation.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

constexpr std::string_view dot = " \xC2\xB7 ";  // " · "
constexpr std::string_view settingsPrefix = "x-apple.systempreferences:com.apple.preference.security?";

struct Status {
    std::string title;
    std::string detail;
    std::string explanation;
    MenuBarPanelTone tone = MenuBarPanelTone::neutral;
    std::optional<MenuBarPanelAction> action {};
    std::optional<std::string> meetingTarget {};
    std::optional<QUuid> jobTarget {};
    std::optional<MenuBarPanelPermissionTarget> permissionTarget {};
};

bool isRecordingState(MenuBarState state)
{
    switch (state) {
    case MenuBarState::recording:
    case MenuBarState::recordOnly:
    case MenuBarState::silentMic:
    case MenuBarState::silentApp:
    case MenuBarState::saveFailure:
        return true;
    default:
        return false;
    }
}

std::string recordingAppName(const std::optional<MenuBarPanelRecording>& r)
{
    return r && !r->appName.empty() ? r->appName : "App audio";
}

std::string recordingTitle(const std::optional<MenuBarPanelRecording>& r)
{
    return r && !r->title.empty() ? r->title : "Current call";
}

std::string recordingDetail(const std::optional<MenuBarPanelRecording>& r)
{
    if (!r) {
        return "Recording";
    }
    std::string text = recordingTitle(r);
    if (!r->appName.empty() && r->appName != text) {  // a call is titled after its app: name it once
        text += dot;
        text += r->appName;
    }
    return text;
}

std::string recordingElapsed(const MenuBarPanelSnapshot& s)
{
    return MenuBarTexts::elapsedString(s.recording ? s.recording->startedAt : std::nullopt, s.now) + " elapsed";
}

std::string jobTitle(const std::optional<MenuBarPanelJob>& job)
{
    return job && !job->title.empty() ? job->title : "Meeting";
}

std::string workingDetail(const std::optional<MenuBarPanelJob>& job, MenuBarTime now)
{
    if (!job) {
        return "Working\xE2\x80\xA6";
    }
    std::string text(MenuBarTexts::stageLabel(job->state));
    if (job->stageStartedAt) {
        text += " " + MenuBarTexts::elapsedString(job->stageStartedAt, now);
    }
    return text;
}

std::string namingDetail(const std::optional<MenuBarPanelJob>& job)
{
    if (!job) {
        return "Waiting for names";
    }
    std::string text = jobTitle(job);
    if (job->speakerCount) {
        text += std::string(dot) + std::to_string(*job->speakerCount) + (*job->speakerCount == 1 ? " speaker" : " speakers");
    }
    return text;
}

std::string errorExplanation(const std::optional<MenuBarPanelJob>& job)
{
    return job && job->transcriptAvailable ? "The recording and transcript are saved."
                                           : "The recording is saved. The transcript could not be created.";
}

Status recordingStatus(const MenuBarPanelSnapshot& s)
{
    Status st;
    st.detail = recordingDetail(s.recording);
    switch (s.state) {
    case MenuBarState::recordOnly:
        st.title = "Recording";
        st.explanation = recordingElapsed(s) + std::string(dot) + "Audio only";
        st.tone = MenuBarPanelTone::warning;
        break;
    case MenuBarState::silentMic:
        st.title = "Microphone is silent";
        st.explanation = recordingAppName(s.recording) + " is still being recorded.";
        st.tone = MenuBarPanelTone::alert;
        break;
    case MenuBarState::silentApp:
        st.title = recordingAppName(s.recording) + " is silent";
        st.detail = recordingTitle(s.recording);
        st.explanation = "Your microphone is still being recorded.";
        st.tone = MenuBarPanelTone::alert;
        break;
    case MenuBarState::saveFailure:
        st.title = !s.appSaveFailed ? "Microphone audio is not saving"
                   : s.micSaveFailed ? "Audio is not saving"
                                     : "App audio is not saving";
        st.explanation = "Check available storage. The recording continues if audio can be saved.";
        st.tone = MenuBarPanelTone::alert;
        break;
    default:
        st.title = "Recording";
        st.explanation = recordingElapsed(s) + (s.isManualRecording ? "" : std::string(dot) + "Started by Call Detection");
        st.tone = MenuBarPanelTone::success;
        break;
    }
    return st;
}

std::optional<Status> heldStatus(const MenuBarPanelSnapshot& s)
{
    if (!s.hold || !s.heldJob) {
        return std::nullopt;
    }
    Status st;
    st.title = ProcessingHoldPresentation::statusTitle(*s.hold);
    st.detail = ProcessingHoldPresentation::detail(s.heldJob->title, std::max(s.heldCount - 1, 0), s.heldStage);
    switch (s.hold->kind()) {
    case ProcessingHold::Kind::lowBattery:
        st.explanation = "Writes up when plugged in.";
        st.tone = MenuBarPanelTone::warning;
        break;
    case ProcessingHold::Kind::onBattery:
        st.explanation = "Saved. Writes up when plugged in.";
        st.tone = MenuBarPanelTone::info;
        break;
    case ProcessingHold::Kind::lowPowerMode:
        st.explanation = "Writes up when Low Power Mode turns off.";
        st.tone = MenuBarPanelTone::info;
        break;
    case ProcessingHold::Kind::thermal:
        st.explanation = "Continues when it cools down.";
        st.tone = MenuBarPanelTone::warning;
        break;
    case ProcessingHold::Kind::vaultLocked:
        st.explanation = "Writes up when your meetings are unlocked.";
        st.tone = MenuBarPanelTone::alert;
        break;
    }
    st.action = MenuBarPanelAction::writeUpNow(s.heldJob->id);
    st.jobTarget = s.heldJob->id;
    st.meetingTarget = s.heldJob->meetingSlug;
    return st;
}

Status lockedStatus(MeetingsVaultFailure failure)
{
    Status st;
    st.detail = "Recording and processing are paused.";
    st.tone = MenuBarPanelTone::alert;
    st.title = "Your meetings are locked";
    switch (failure) {
    case MeetingsVaultFailure::keyMissingButVaultExists:
        st.explanation = "Enter the transfer code from the other computer.";
        st.action = MenuBarPanelAction::unlockMeetings();
        break;
    case MeetingsVaultFailure::vaultUnreadable:
        st.explanation = "Wrong key or damaged file. Try the transfer code.";
        st.action = MenuBarPanelAction::unlockMeetings();
        break;
    case MeetingsVaultFailure::migrationFailed:
        st.title = "Encryption did not finish";
        st.explanation = "Nothing was lost. Restart Tallyhollow to retry.";
        st.action = MenuBarPanelAction::restartApp();
        break;
    case MeetingsVaultFailure::authenticationDeclined:
        st.explanation = "Nothing changed. Restart Tallyhollow to be asked again.";
        st.action = MenuBarPanelAction::restartApp();
        break;
    case MeetingsVaultFailure::archiveFromNewerVersion:
        st.title = "Update Tallyhollow to open";
        st.explanation = "This archive was written by a newer Tallyhollow.";
        st.action = MenuBarPanelAction::restartApp();
        break;
    }
    return st;
}

Status blockedStatus(const MenuBarPanelSnapshot& s)
{
    Status st;
    st.title = "Can't record";
    st.explanation = "Allow access before recording.";
    st.tone = MenuBarPanelTone::alert;
    const auto systemSettings = [&](std::string what, std::string_view page) {
        const std::string url = std::string(settingsPrefix) + std::string(page);
        st.detail = what + " access is unavailable";
        st.action = MenuBarPanelAction::openSystemSettings(url);
        st.permissionTarget = MenuBarPanelPermissionTarget {MenuBarPanelPermissionTarget::Kind::systemSettings, url};
    };
    if (s.bothChannelsSilent) {
        st.detail = "Both audio channels are silent";
    } else if (s.permissionProblems.empty()) {
        st.detail = "Recording input is unavailable";
    } else if (s.permissionProblems.size() >= 2) {
        st.detail = "Several permissions need attention";
        st.action = MenuBarPanelAction::openSettings({"advanced", "permissions"});
        st.permissionTarget = MenuBarPanelPermissionTarget {MenuBarPanelPermissionTarget::Kind::appSettingsAdvanced, {}};
    } else {
        switch (s.permissionProblems.front()) {
        case PermissionProblem::systemAudioRecordingDenied:
        case PermissionProblem::systemAudioRecordingBroken:
            systemSettings("System Audio Recording", "Privacy_AudioCapture");
            break;
        case PermissionProblem::microphoneDenied:
        case PermissionProblem::microphoneBroken:
            systemSettings("Microphone", "Privacy_Microphone");
            // The microphone is chosen in Settings ▸ Audio, which is there on every desktop; a
            // desktop sound panel may not be.
            st.action = MenuBarPanelAction::openSettings({"audio"});
            break;
        }
    }
    return st;
}

Status plainStatus(const MenuBarPanelSnapshot& s)
{
    Status st;
    switch (s.state) {
    case MenuBarState::off:
    case MenuBarState::armed:
        if (auto held = heldStatus(s)) {
            return *held;
        }
        if (s.state == MenuBarState::off) {
            return Status {"Off", "Call Detection is off", "Record an app or turn on Call Detection.", MenuBarPanelTone::neutral};
        }
        return Status {"Ready to record calls", "Watching for a call", "Recording starts automatically.", MenuBarPanelTone::success};
    case MenuBarState::recording:
    case MenuBarState::recordOnly:
    case MenuBarState::silentMic:
    case MenuBarState::silentApp:
    case MenuBarState::saveFailure:
        return recordingStatus(s);
    case MenuBarState::working:
        st = Status {"Writing up", workingDetail(s.activeJob, s.now), "You can keep working.", MenuBarPanelTone::info};
        if (s.activeJob) {
            st.jobTarget = s.activeJob->id;
        }
        return st;
    case MenuBarState::attention:
        st = Status {"Waiting for names", namingDetail(s.pendingNamingJob), "The summary continues after review.",
                     MenuBarPanelTone::warning};
        if (s.pendingNamingJob) {
            st.action = MenuBarPanelAction::nameSpeakers(s.pendingNamingJob->id);
            st.meetingTarget = s.pendingNamingJob->meetingSlug;
            st.jobTarget = s.pendingNamingJob->id;
        }
        return st;
    case MenuBarState::done:
        st = Status {"Summary ready", jobTitle(s.latestJob), "The meeting is ready to review.", MenuBarPanelTone::success};
        if (s.latestJob) {
            st.jobTarget = s.latestJob->id;
            if (s.latestJob->meetingRegistered && s.latestJob->meetingSlug) {
                st.action = MenuBarPanelAction::openMeeting(*s.latestJob->meetingSlug);
                st.meetingTarget = s.latestJob->meetingSlug;
            }
        }
        return st;
    case MenuBarState::error:
        st.title = "Processing failed";
        st.tone = MenuBarPanelTone::alert;
        if (s.activeJob && s.activeJob->state == JobState::error) {
            st.detail = jobTitle(s.activeJob);
            st.explanation = errorExplanation(s.activeJob);
            st.jobTarget = s.activeJob->id;
            if (s.activeJob->meetingRegistered && s.activeJob->meetingSlug) {
                st.action = MenuBarPanelAction::openMeeting(*s.activeJob->meetingSlug);
                st.meetingTarget = s.activeJob->meetingSlug;
            } else {
                st.action = MenuBarPanelAction::viewError(s.activeJob->id);
            }
        } else if (s.recordingFailure) {
            st.title = "Recording failed";
            st.detail = *s.recordingFailure;
            st.explanation = "Call Detection tries again at the next call.";
            st.action = MenuBarPanelAction::openSettings({"audio"});
        } else {
            st.detail = "Meeting";
            st.explanation = errorExplanation(std::nullopt);
        }
        return st;
    case MenuBarState::blocked:
        return s.vaultFailure ? lockedStatus(*s.vaultFailure) : blockedStatus(s);
    }
    return st;
}

}  // namespace

std::string_view toString(MenuBarPanelTone tone) noexcept
{
    switch (tone) {
    case MenuBarPanelTone::neutral: return "neutral";
    case MenuBarPanelTone::info: return "info";
    case MenuBarPanelTone::success: return "success";
    case MenuBarPanelTone::warning: return "warning";
    case MenuBarPanelTone::alert: return "alert";
    }
    return "neutral";
}

std::ostream& operator<<(std::ostream& os, MenuBarPanelTone tone)
{
    return os << toString(tone);
}

std::string_view toString(MenuBarPanelAction::Kind kind) noexcept
{
    using K = MenuBarPanelAction::Kind;
    switch (kind) {
    case K::nameSpeakers: return "nameSpeakers";
    case K::openMeeting: return "openMeeting";
    case K::viewError: return "viewError";
    case K::openSystemSettings: return "openSystemSettings";
    case K::openSettings: return "openSettings";
    case K::writeUpNow: return "writeUpNow";
    case K::unlockMeetings: return "unlockMeetings";
    case K::restartApp: return "restartApp";
    }
    return "restartApp";
}

std::ostream& operator<<(std::ostream& os, const MenuBarPanelAction& action)
{
    os << toString(action.kind);
    if (!action.jobID.isNull()) {
        os << "(" << action.jobID.toString(QUuid::WithoutBraces).toStdString() << ")";
    }
    if (!action.text.empty()) {
        os << "(" << action.text << ")";
    }
    if (action.settings) {
        os << "(" << action.settings->tab << "#" << action.settings->anchor.value_or("") << ")";
    }
    return os;
}

std::string_view MenuBarPanelAction::buttonTitle() const noexcept
{
    switch (kind) {
    case Kind::nameSpeakers: return "Review Speakers\xE2\x80\xA6";
    case Kind::openMeeting: return "Open Meeting";
    case Kind::viewError: return "View Error";
    case Kind::openSystemSettings: return "Open Settings";
    case Kind::openSettings: return "Open Settings";
    case Kind::writeUpNow: return "Write Up Now";
    case Kind::unlockMeetings: return "Unlock Meetings\xE2\x80\xA6";
    case Kind::restartApp: return "Restart";
    }
    return {};
}

MenuBarPanelPresentation MenuBarPanelPresentation::compute(const MenuBarPanelSnapshot& s)
{
    Status status;
    const bool ignoredApplies = s.ignoredAppName && !isRecordingState(s.state) && s.state != MenuBarState::blocked;
    if (ignoredApplies) {
        const std::string& name = *s.ignoredAppName;
        status = Status {name + " ignored", "This recording was deleted", "Call Detection won't record " + name + " again.",
                         MenuBarPanelTone::neutral, MenuBarPanelAction::openSettings({"callDetection", std::nullopt})};
    } else {
        status = plainStatus(s);
    }

    MenuBarPanelPresentation p;
    p.state = s.state;
    p.callDetection = s.callDetection;
    p.workspace = s.activeWorkspace;
    p.title = std::move(status.title);
    p.detail = std::move(status.detail);
    p.explanation = std::move(status.explanation);
    p.tone = status.tone;
    p.contextualAction = std::move(status.action);
    p.meetingTargetIdentifier = std::move(status.meetingTarget);
    p.jobTargetIdentifier = status.jobTarget;
    p.permissionTarget = std::move(status.permissionTarget);

    const bool recordingInProgress = s.recording.has_value() || isRecordingState(s.state);
    const bool locked = s.vaultFailure.has_value();
    p.stopRecordingAvailable = recordingInProgress;
    p.recordAppAvailable = !recordingInProgress && s.state != MenuBarState::blocked && !s.isManualRecording;
    switch (s.callDetection) {
    case MenuBarPanelCallDetectionState::on: p.callDetectionToggleAvailable = true; break;
    case MenuBarPanelCallDetectionState::unavailable: p.callDetectionToggleAvailable = false; break;
    case MenuBarPanelCallDetectionState::off: p.callDetectionToggleAvailable = !s.isManualRecording; break;
    }
    p.workspaceAvailable = !locked;
    p.searchAvailable = !locked;
    if (!locked && s.recording) {
        p.recordingDestination = s.recording->workspace;
    }
    if (recordingInProgress && !s.isManualRecording && !locked) {
        p.stopAndIgnoreAppName = s.stopAndIgnoreAppName;
    }
    return p;
}

namespace MenuBarTexts {

namespace {

std::string minutesAndSeconds(long long s)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
    return buffer;
}

}  // namespace

std::string elapsedString(std::optional<MenuBarTime> start, MenuBarTime now)
{
    if (!start) {
        return "0:00";
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *start).count();  // toward zero
    return minutesAndSeconds(std::max<long long>(seconds, 0));
}

std::string_view stageLabel(JobState state) noexcept
{
    switch (state) {
    case JobState::storing: return "Saving audio\xE2\x80\xA6";
    case JobState::waiting: return "Waiting\xE2\x80\xA6";
    case JobState::transcribing: return "Transcribing\xE2\x80\xA6";
    case JobState::diarizing: return "Identifying speakers\xE2\x80\xA6";
    case JobState::generatingProtocol: return "Generating summary\xE2\x80\xA6";
    case JobState::speakerNamingPending: return "Waiting for names";
    case JobState::done: return "Done";
    case JobState::error: return "Error";
    }
    return {};
}

}  // namespace MenuBarTexts
