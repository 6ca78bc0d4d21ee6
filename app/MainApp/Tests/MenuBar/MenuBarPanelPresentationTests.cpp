#include "MenuBar/MenuBarPanelPresentation.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

const MenuBarTime t0 = MenuBarTime {} + 2000h;
const QUuid jobID = QUuid::fromString(QStringLiteral("{6F1C1E0A-1111-4A4A-8B8B-000000000001}"));

MenuBarPanelJob job(JobState state, std::string title = "Weekly sync")
{
    MenuBarPanelJob j;
    j.id = jobID;
    j.title = std::move(title);
    j.appName = "Chat";
    j.state = state;
    return j;
}

MenuBarInputs idleInputs()
{
    MenuBarInputs in;
    in.now = t0;
    return in;
}

MenuBarInputs recordingInputs()
{
    MenuBarInputs in = idleInputs();
    in.watchLoopActive = true;
    in.watchLoopState = WatchLoopPhase::recording;
    return in;
}

MenuBarPanelRecording recording(std::string title, std::string app, std::optional<MenuBarTime> started = t0 - 754s)
{
    return MenuBarPanelRecording {std::move(title), std::move(app), started, std::nullopt};
}

TEST(MenuBarTexts, ElapsedAndFormattedTimes)
{
    struct Case { std::optional<std::chrono::milliseconds> ago; const char* text; };
    const Case elapsed[] {{std::nullopt, "0:00"}, {5s, "0:05"}, {754s, "12:34"}, {4500s, "75:00"}, {-3s, "0:00"}, {59900ms, "0:59"}};
    for (const Case& c : elapsed) {
        const auto start = c.ago ? std::optional<MenuBarTime>(t0 - *c.ago) : std::nullopt;
        EXPECT_EQ(MenuBarTexts::elapsedString(start, t0), c.text);
    }
    EXPECT_EQ(MenuBarTexts::formattedTime(45.9), "45s");
    EXPECT_EQ(MenuBarTexts::formattedTime(65), "1:05");
    EXPECT_EQ(MenuBarTexts::formattedTime(4500), "75:00");
    EXPECT_EQ(MenuBarTexts::formattedTime(59.99), "59s");
}

TEST(MenuBarPanelSnapshot, DoneTimingAndAt)
{
    MenuBarInputs in = idleInputs();
    in.watchLoopActive = true;
    in.watchLoopState = WatchLoopPhase::watching;
    in.lastCompletedAt = t0 - 500ms;
    const auto s = MenuBarPanelSnapshot::make(in, {});
    ASSERT_EQ(s.state, MenuBarState::done);
    EXPECT_EQ(s.doneExpiration, t0 + 1s);
    EXPECT_EQ(s.doneFallbackState, MenuBarState::armed);

    EXPECT_EQ(s.at(t0 + 500ms).state, MenuBarState::done);
    EXPECT_EQ(s.at(t0 + 500ms).now, t0 + 500ms);
    EXPECT_EQ(s.at(t0 + 1s).state, MenuBarState::armed);
    EXPECT_EQ(s.at(t0 + 1s).doneExpiration, s.doneExpiration);
    EXPECT_NE(s.at(t0 + 1s), s);  // different moments are never equal

    const auto plain = MenuBarPanelSnapshot::make(idleInputs(), {});
    EXPECT_EQ(plain.doneExpiration, std::nullopt);
    auto moved = plain.at(t0 + 5s);
    EXPECT_EQ(moved.state, plain.state);
    moved.now = plain.now;
    EXPECT_EQ(moved, plain);

    EXPECT_EQ(s.withIgnoredAppName("Chat").withIgnoredAppName(std::nullopt), s);
}

TEST(MenuBarPanelSchedule, ByEffectiveState)
{
    MenuBarInputs done = idleInputs();
    done.lastCompletedAt = t0 - 500ms;
    const auto doneSnapshot = MenuBarPanelSnapshot::make(done, {});
    EXPECT_EQ(MenuBarPanelSchedule::of(doneSnapshot), (MenuBarPanelSchedule {MenuBarPanelSchedule::Kind::doneExpiration, t0 + 1s}));
    EXPECT_EQ(MenuBarPanelSchedule::of(doneSnapshot.at(t0 + 1s)).kind, MenuBarPanelSchedule::Kind::staticContent);

    // A completion while recording cannot be done; a hand-made done snapshot that falls back
    // to recording counts up once the expiry has passed.
    auto toRecording = doneSnapshot;
    toRecording.doneFallbackState = MenuBarState::recording;
    EXPECT_EQ(MenuBarPanelSchedule::of(toRecording.at(t0 + 1s)).kind, MenuBarPanelSchedule::Kind::elapsed);

    auto noExpiry = doneSnapshot;
    noExpiry.doneExpiration.reset();
    noExpiry.doneFallbackState.reset();
    EXPECT_EQ(MenuBarPanelSchedule::of(noExpiry).kind, MenuBarPanelSchedule::Kind::staticContent);

    struct Case { MenuBarState state; MenuBarPanelSchedule::Kind kind; };
    const Case cases[] {{MenuBarState::saveFailure, MenuBarPanelSchedule::Kind::elapsed}, {MenuBarState::working, MenuBarPanelSchedule::Kind::elapsed},
                        {MenuBarState::attention, MenuBarPanelSchedule::Kind::staticContent}, {MenuBarState::error, MenuBarPanelSchedule::Kind::staticContent},
                        {MenuBarState::blocked, MenuBarPanelSchedule::Kind::staticContent}};
    for (const Case& c : cases) {
        MenuBarPanelSnapshot s;
        s.state = c.state;
        EXPECT_EQ(MenuBarPanelSchedule::of(s).kind, c.kind) << c.state;
    }
}

struct TextCase {
    const char* name;
    MenuBarInputs inputs;
    std::function<void(MenuBarPanelSnapshot::Facts&)> facts;
    const char* title;
    const char* detail;
    const char* explanation;
    MenuBarPanelTone tone;
    std::optional<MenuBarPanelAction> action;
};

TEST(MenuBarPanelPresentation, StatusTexts)
{
    const auto none = [](MenuBarPanelSnapshot::Facts&) {};
    MenuBarInputs working = idleInputs();
    working.activeJobState = JobState::transcribing;
    MenuBarInputs naming = idleInputs();
    naming.pendingSpeakerNaming = true;
    MenuBarInputs done = idleInputs();
    done.lastCompletedAt = t0;
    MenuBarInputs failed = idleInputs();
    failed.activeJobState = JobState::error;
    MenuBarInputs watching = idleInputs();
    watching.watchLoopActive = true;
    watching.watchLoopState = WatchLoopPhase::watching;
    MenuBarInputs blocked = idleInputs();
    blocked.permissionProblem = true;
    const auto with = [](auto f) { return std::function<void(MenuBarPanelSnapshot::Facts&)>(f); };
    const auto micSilent = [] { auto in = recordingInputs(); in.micSilent = true; return in; }();
    const auto appSilent = [] { auto in = recordingInputs(); in.appSilent = true; return in; }();
    const auto recordOnly = [] { auto in = recordingInputs(); in.recordOnly = true; return in; }();
    const auto appNotSaving = [] { auto in = recordingInputs(); in.appSaveFailed = true; return in; }();
    const auto bothNotSaving = [] { auto in = recordingInputs(); in.appSaveFailed = true; in.micSaveFailed = true; return in; }();
    const auto micNotSaving = [] { auto in = recordingInputs(); in.micSaveFailed = true; return in; }();
    const auto silentChannels = [] { auto in = recordingInputs(); in.bothChannelsSilent = true; return in; }();
    const std::string u1 = "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";
    const auto recordingFailed = [&] { auto in = watching; in.recordingFailed = true; return in; }();

    const std::vector<TextCase> cases {
        {"off", idleInputs(), none, "Off", "Call Detection is off", "Record an app or turn on Call Detection.", MenuBarPanelTone::neutral, {}},
        {"armed", watching, none, "Ready to record calls", "Watching for a call", "Recording starts automatically.", MenuBarPanelTone::success, {}},
        {"automatic recording", recordingInputs(), with([](auto& f) { f.recording = recording("", "Chat"); }),
         "Recording", "Current call \u00B7 Chat", "12:34 elapsed \u00B7 Started by Call Detection", MenuBarPanelTone::success, {}},
        {"call titled after its app", recordingInputs(), with([](auto& f) { f.recording = recording("Meet App", "Meet App"); }),
         "Recording", "Meet App", "12:34 elapsed \u00B7 Started by Call Detection", MenuBarPanelTone::success, {}},
        {"manual recording", recordingInputs(), with([](auto& f) { f.recording = recording("Review", ""); f.isManualRecording = true; }),
         "Recording", "Review", "12:34 elapsed", MenuBarPanelTone::success, {}},
        {"recording without a summary", recordingInputs(), none, "Recording", "Recording", "0:00 elapsed \u00B7 Started by Call Detection",
         MenuBarPanelTone::success, {}},
        {"record only", recordOnly, with([](auto& f) { f.recording = recording("", ""); f.isManualRecording = true; }),
         "Recording", "Current call", "12:34 elapsed \u00B7 Audio only", MenuBarPanelTone::warning, {}},
        {"microphone silent", micSilent, with([](auto& f) { f.recording = recording("Sync", "Chat"); }),
         "Microphone is silent", "Sync \u00B7 Chat", "Chat is still being recorded.", MenuBarPanelTone::alert, {}},
        {"app silent without a name", appSilent, with([](auto& f) { f.recording = recording("Sync", ""); }),
         "App audio is silent", "Sync", "Your microphone is still being recorded.", MenuBarPanelTone::alert, {}},
        {"app audio not saving", appNotSaving, none, "App audio is not saving", "Recording",
         "Check available storage. The recording continues if audio can be saved.", MenuBarPanelTone::alert, {}},
        {"both not saving", bothNotSaving, none, "Audio is not saving", "Recording",
         "Check available storage. The recording continues if audio can be saved.", MenuBarPanelTone::alert, {}},
        {"mic not saving", micNotSaving, none, "Microphone audio is not saving", "Recording",
         "Check available storage. The recording continues if audio can be saved.", MenuBarPanelTone::alert, {}},
        {"working 65 s into its stage", working,
         with([](auto& f) { auto j = job(JobState::transcribing); j.stageStartedAt = t0 - 65s; f.activeJob = j; }),
         "Writing up", "Transcribing\u2026 1:05", "You can keep working.", MenuBarPanelTone::info, {}},
        {"working without a stage start", working, with([](auto& f) { f.activeJob = job(JobState::transcribing); }),
         "Writing up", "Transcribing\u2026", "You can keep working.", MenuBarPanelTone::info, {}},
        {"working without a job", working, none, "Writing up", "Working\u2026", "You can keep working.", MenuBarPanelTone::info, {}},
        {"naming one speaker", naming,
         with([](auto& f) { auto j = job(JobState::speakerNamingPending); j.speakerCount = 1; f.pendingNamingJob = j; }),
         "Waiting for names", "Weekly sync \u00B7 1 speaker", "The summary continues after review.", MenuBarPanelTone::warning,
         MenuBarPanelAction::nameSpeakers(jobID)},
        {"naming zero speakers", naming,
         with([](auto& f) { auto j = job(JobState::speakerNamingPending, ""); j.speakerCount = 0; f.pendingNamingJob = j; }),
         "Waiting for names", "Meeting \u00B7 0 speakers", "The summary continues after review.", MenuBarPanelTone::warning,
         MenuBarPanelAction::nameSpeakers(jobID)},
        {"naming without a job", naming, none, "Waiting for names", "Waiting for names", "The summary continues after review.",
         MenuBarPanelTone::warning, {}},
        {"done, meeting registered", done,
         with([](auto& f) { auto j = job(JobState::done); j.meetingSlug = "weekly-sync"; j.meetingRegistered = true; f.latestJob = j; }),
         "Summary ready", "Weekly sync", "The meeting is ready to review.", MenuBarPanelTone::success, MenuBarPanelAction::openMeeting("weekly-sync")},
        {"done, meeting not registered", done,
         with([](auto& f) { auto j = job(JobState::done); j.meetingSlug = "weekly-sync"; f.latestJob = j; }),
         "Summary ready", "Weekly sync", "The meeting is ready to review.", MenuBarPanelTone::success, {}},
        {"failed with transcript", failed,
         with([](auto& f) { auto j = job(JobState::error); j.transcriptAvailable = true; f.activeJob = j; }),
         "Processing failed", "Weekly sync", "The recording and transcript are saved.", MenuBarPanelTone::alert, MenuBarPanelAction::viewError(jobID)},
        {"failed, meeting registered", failed,
         with([](auto& f) { auto j = job(JobState::error); j.meetingSlug = "s"; j.meetingRegistered = true; f.activeJob = j; }),
         "Processing failed", "Weekly sync", "The recording is saved. The transcript could not be created.", MenuBarPanelTone::alert,
         MenuBarPanelAction::openMeeting("s")},
        {"error state, active job not failed", failed, with([](auto& f) { f.activeJob = job(JobState::transcribing); }),
         "Processing failed", "Meeting", "The recording is saved. The transcript could not be created.", MenuBarPanelTone::alert, {}},
        {"recording failed", recordingFailed, with([](auto& f) { f.recordingFailure = "Microphone isn't sending any sound."; }),
         "Recording failed", "Microphone isn't sending any sound.", "Call Detection tries again at the next call.",
         MenuBarPanelTone::alert, MenuBarPanelAction::openSettings({"audio"})},
        {"a failed job outranks a failed recording", recordingFailed,
         with([](auto& f) { f.recordingFailure = "No sound."; f.activeJob = job(JobState::error); }),
         "Processing failed", "Weekly sync", "The recording is saved. The transcript could not be created.",
         MenuBarPanelTone::alert, MenuBarPanelAction::viewError(jobID)},
        {"held on low battery", watching,
         with([](auto& f) { f.hold = ProcessingHold::lowBattery(12); f.heldJob = job(JobState::waiting); f.heldCount = 3; }),
         "Battery is at 12%", "Weekly sync \u00B7 2 more", "Writes up when plugged in.", MenuBarPanelTone::warning, MenuBarPanelAction::writeUpNow(jobID)},
        {"held on battery", idleInputs(),
         with([](auto& f) { f.hold = ProcessingHold::onBattery(); f.heldJob = job(JobState::waiting); f.heldCount = 1; }),
         "Waiting for power", "Weekly sync", "Saved. Writes up when plugged in.", MenuBarPanelTone::info, MenuBarPanelAction::writeUpNow(jobID)},
        {"held, thermal", idleInputs(),
         with([](auto& f) { f.hold = ProcessingHold::thermal(); f.heldJob = job(JobState::waiting); f.heldStage = JobState::diarizing; f.heldCount = 1; }),
         "Computer is running hot", "Weekly sync \u00B7 paused after speakers", "Continues when it cools down.", MenuBarPanelTone::warning,
         MenuBarPanelAction::writeUpNow(jobID)},
        {"held, vault", idleInputs(),
         with([](auto& f) { f.hold = ProcessingHold::vaultLocked(); f.heldJob = job(JobState::waiting); f.heldCount = 1; }),
         "Your meetings are locked", "Weekly sync", "Writes up when your meetings are unlocked.", MenuBarPanelTone::alert,
         MenuBarPanelAction::writeUpNow(jobID)},
        {"hold without a held job", watching, with([](auto& f) { f.hold = ProcessingHold::lowBattery(12); }),
         "Ready to record calls", "Watching for a call", "Recording starts automatically.", MenuBarPanelTone::success, {}},
        {"locked, key missing", blocked, with([](auto& f) { f.vaultFailure = MeetingsVaultFailure::keyMissingButVaultExists; }),
         "Your meetings are locked", "Recording and processing are paused.", "Enter the transfer code from the other computer.",
         MenuBarPanelTone::alert, MenuBarPanelAction::unlockMeetings()},
        {"locked, unreadable", blocked, with([](auto& f) { f.vaultFailure = MeetingsVaultFailure::vaultUnreadable; }),
         "Your meetings are locked", "Recording and processing are paused.", "Wrong key or damaged file. Try the transfer code.",
         MenuBarPanelTone::alert, MenuBarPanelAction::unlockMeetings()},
        {"migration failed", blocked, with([](auto& f) { f.vaultFailure = MeetingsVaultFailure::migrationFailed; }),
         "Encryption did not finish", "Recording and processing are paused.", "Nothing was lost. Restart Tallyhollow to retry.",
         MenuBarPanelTone::alert, MenuBarPanelAction::restartApp()},
        {"authentication declined", blocked, with([](auto& f) { f.vaultFailure = MeetingsVaultFailure::authenticationDeclined; }),
         "Your meetings are locked", "Recording and processing are paused.", "Nothing changed. Restart Tallyhollow to be asked again.",
         MenuBarPanelTone::alert, MenuBarPanelAction::restartApp()},
        {"newer archive", blocked, with([](auto& f) { f.vaultFailure = MeetingsVaultFailure::archiveFromNewerVersion; }),
         "Update Tallyhollow to open", "Recording and processing are paused.", "This archive was written by a newer Tallyhollow.",
         MenuBarPanelTone::alert, MenuBarPanelAction::restartApp()},
        {"silent channels outrank permissions", silentChannels,
         with([](auto& f) { f.permissionProblems = {PermissionProblem::microphoneDenied}; }),
         "Can't record", "Both audio channels are silent", "Allow access before recording.", MenuBarPanelTone::alert, {}},
        {"blocked without a problem", blocked, none, "Can't record", "Recording input is unavailable", "Allow access before recording.",
         MenuBarPanelTone::alert, {}},
        {"system audio problem", blocked, with([](auto& f) { f.permissionProblems = {PermissionProblem::systemAudioRecordingBroken}; }),
         "Can't record", "System Audio Recording access is unavailable", "Allow access before recording.", MenuBarPanelTone::alert,
         MenuBarPanelAction::openSystemSettings(u1)},
        // The microphone is chosen in Settings ▸ Audio, there on every desktop; a sound panel may not be.
        {"microphone problem", blocked, with([](auto& f) { f.permissionProblems = {PermissionProblem::microphoneBroken}; }),
         "Can't record", "Microphone access is unavailable", "Allow access before recording.", MenuBarPanelTone::alert,
         MenuBarPanelAction::openSettings({"audio"})},
        {"several problems", blocked,
         with([](auto& f) { f.permissionProblems = {PermissionProblem::microphoneDenied, PermissionProblem::systemAudioRecordingDenied}; }),
         "Can't record", "Several permissions need attention", "Allow access before recording.", MenuBarPanelTone::alert,
         MenuBarPanelAction::openSettings({"advanced", "permissions"})},
    };
    for (const TextCase& c : cases) {
        MenuBarPanelSnapshot::Facts facts;
        c.facts(facts);
        const auto p = MenuBarPanelPresentation::compute(MenuBarPanelSnapshot::make(c.inputs, facts));
        EXPECT_EQ(p.title, c.title) << c.name;
        EXPECT_EQ(p.detail, c.detail) << c.name;
        EXPECT_EQ(p.explanation, c.explanation) << c.name;
        EXPECT_EQ(p.tone, c.tone) << c.name;
        EXPECT_EQ(p.contextualAction, c.action) << c.name;
    }
}

TEST(MenuBarPanelPresentation, TargetsFollowTheStatus)
{
    MenuBarInputs done = idleInputs();
    done.lastCompletedAt = t0;
    MenuBarPanelSnapshot::Facts facts;
    facts.latestJob = job(JobState::done);
    auto p = MenuBarPanelPresentation::compute(MenuBarPanelSnapshot::make(done, facts));
    EXPECT_EQ(p.jobTargetIdentifier, jobID);  // no button, still the job
    EXPECT_EQ(p.meetingTargetIdentifier, std::nullopt);

    MenuBarInputs blocked = idleInputs();
    blocked.permissionProblem = true;
    MenuBarPanelSnapshot::Facts several;
    several.permissionProblems = {PermissionProblem::microphoneBroken, PermissionProblem::systemAudioRecordingDenied};
    p = MenuBarPanelPresentation::compute(MenuBarPanelSnapshot::make(blocked, several));
    EXPECT_EQ(p.permissionTarget, (MenuBarPanelPermissionTarget {MenuBarPanelPermissionTarget::Kind::appSettingsAdvanced, {}}));
}

TEST(MenuBarPanelPresentation, IgnoredStatusReplacesAllButRecordingAndBlocked)
{
    MenuBarInputs done = idleInputs();
    done.lastCompletedAt = t0;
    const auto ignoredDone = MenuBarPanelSnapshot::make(done, {}).withIgnoredAppName("Chat");
    const auto p = MenuBarPanelPresentation::compute(ignoredDone);
    EXPECT_EQ(p.title, "Chat ignored");
    EXPECT_EQ(p.detail, "This recording was deleted");
    EXPECT_EQ(p.explanation, "Call Detection won't record Chat again.");
    EXPECT_EQ(p.contextualAction, MenuBarPanelAction::openSettings({"callDetection", std::nullopt}));
    EXPECT_EQ(p.contextualAction->buttonTitle(), "Open Settings");

    EXPECT_EQ(MenuBarPanelPresentation::compute(MenuBarPanelSnapshot::make(recordingInputs(), {}).withIgnoredAppName("Chat")).title, "Recording");
    MenuBarInputs blocked = idleInputs();
    blocked.vaultLocked = true;
    EXPECT_EQ(MenuBarPanelPresentation::compute(MenuBarPanelSnapshot::make(blocked, {}).withIgnoredAppName("Chat")).title, "Can't record");
}

struct FlagCase {
    const char* name;
    MenuBarInputs inputs;
    std::function<void(MenuBarPanelSnapshot::Facts&)> facts;
    bool toggle, recordApp, stopRecording, workspace;
    std::optional<std::string> stopAndIgnore;
};

TEST(MenuBarPanelPresentation, ControlFlags)
{
    using CD = MenuBarPanelCallDetectionState;
    MenuBarInputs blocked = idleInputs();
    blocked.permissionProblem = true;
    MenuBarInputs working = idleInputs();
    working.activeJobState = JobState::transcribing;
    const auto with = [](auto f) { return std::function<void(MenuBarPanelSnapshot::Facts&)>(f); };
    const std::vector<FlagCase> cases {
        {"idle, off", idleInputs(), with([](auto&) {}), true, true, false, true, {}},
        {"manual recording, detection off", recordingInputs(),
         with([](auto& f) { f.isManualRecording = true; f.recording = recording("", "Chat"); f.stopAndIgnoreAppName = "Chat"; }), false, false, true, true, {}},
        {"manual recording, detection on", recordingInputs(),
         with([](auto& f) { f.isManualRecording = true; f.callDetection = CD::on; }), true, false, true, true, {}},
        {"unavailable", idleInputs(), with([](auto& f) { f.callDetection = CD::unavailable; }), false, true, false, true, {}},
        {"blocked without a recording", blocked, with([](auto& f) { f.callDetection = CD::unavailable; }), false, false, false, true, {}},
        {"recording present while working", working, with([](auto& f) { f.recording = recording("", ""); }), true, false, true, true, {}},
        {"automatic recording offers Stop & Ignore", recordingInputs(),
         with([](auto& f) { f.callDetection = CD::on; f.stopAndIgnoreAppName = "Chat"; }), true, false, true, true, std::string("Chat")},
        {"locked vault", blocked,
         with([](auto& f) { f.vaultFailure = MeetingsVaultFailure::vaultUnreadable; f.recording = recording("", "Chat"); f.stopAndIgnoreAppName = "Chat"; }),
         true, false, true, false, {}},
    };
    for (const FlagCase& c : cases) {
        MenuBarPanelSnapshot::Facts facts;
        c.facts(facts);
        const auto p = MenuBarPanelPresentation::compute(MenuBarPanelSnapshot::make(c.inputs, facts));
        EXPECT_EQ(p.callDetectionToggleAvailable, c.toggle) << c.name;
        EXPECT_EQ(p.recordAppAvailable, c.recordApp) << c.name;
        EXPECT_EQ(p.stopRecordingAvailable, c.stopRecording) << c.name;
        EXPECT_EQ(p.workspaceAvailable, c.workspace) << c.name;
        EXPECT_EQ(p.searchAvailable, c.workspace) << c.name;
        EXPECT_EQ(p.stopAndIgnoreAppName, c.stopAndIgnore) << c.name;
    }
}

TEST(MenuBarPanelPresentation, RecordingDestinationOnlyWhileUnlocked)
{
    MenuBarPanelSnapshot::Facts facts;
    facts.recording = recording("", "Chat");
    facts.recording->workspace = MenuBarPanelWorkspace {WorkspaceID {"client"}, "Client", "CL", WorkspaceColor::teal};
    EXPECT_EQ(MenuBarPanelPresentation::compute(MenuBarPanelSnapshot::make(recordingInputs(), facts)).recordingDestination,
              facts.recording->workspace);
    facts.vaultFailure = MeetingsVaultFailure::migrationFailed;
    EXPECT_EQ(MenuBarPanelPresentation::compute(MenuBarPanelSnapshot::make(recordingInputs(), facts)).recordingDestination, std::nullopt);
}

TEST(MenuBarPanelPresentation, EqualAcrossMomentsUnlessAShownTextChanges)
{
    MenuBarInputs watching = idleInputs();
    watching.watchLoopActive = true;
    watching.watchLoopState = WatchLoopPhase::watching;
    const auto armed = MenuBarPanelSnapshot::make(watching, {});
    EXPECT_EQ(MenuBarPanelPresentation::compute(armed), MenuBarPanelPresentation::compute(armed.at(t0 + 10s)));

    MenuBarPanelSnapshot::Facts facts;
    facts.recording = recording("", "Chat");
    const auto rec = MenuBarPanelSnapshot::make(recordingInputs(), facts);
    EXPECT_EQ(MenuBarPanelPresentation::compute(rec), MenuBarPanelPresentation::compute(rec.at(t0 + 400ms)));
    EXPECT_NE(MenuBarPanelPresentation::compute(rec), MenuBarPanelPresentation::compute(rec.at(t0 + 1s)));
}

TEST(MenuBarPanelAction, ButtonTitles)
{
    EXPECT_EQ(MenuBarPanelAction::nameSpeakers(jobID).buttonTitle(), "Review Speakers\u2026");
    EXPECT_EQ(MenuBarPanelAction::unlockMeetings().buttonTitle(), "Unlock Meetings\u2026");
    EXPECT_EQ(MenuBarPanelAction::restartApp().buttonTitle(), "Restart");
    EXPECT_NE(MenuBarPanelAction::openMeeting("a"), MenuBarPanelAction::openMeeting("b"));
}

}  // namespace
