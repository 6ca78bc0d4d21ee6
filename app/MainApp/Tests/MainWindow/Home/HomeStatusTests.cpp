#include "MainWindow/Home/HomePermissionSummary.h"
#include "MainWindow/Home/HomeStatusPresentation.h"

#include <gtest/gtest.h>

namespace {

std::optional<TranscriberStatus> statusIn(TranscriberState state, std::string detail = {})
{
    TranscriberStatus status;
    status.state = state;
    status.detail = std::move(detail);
    status.error = "disk full";
    return status;
}

std::optional<TranscriberStatus> withoutError(std::optional<TranscriberStatus> status)
{
    status->error.reset();
    return status;
}

TEST(HomeStatusPresentation, StatusLine)
{
    using T = TranscriberState;
    struct Case {
        std::optional<TranscriberStatus> status;
        bool watching;
        const char* line;
    };
    const Case cases[] = {
        {std::nullopt, false, "Off"},
        {std::nullopt, true, "Ready to record calls"},
        {statusIn(T::idle), false, "Off"},
        {statusIn(T::idle), true, "Ready to record calls"},
        {statusIn(T::watching), false, "Recording failed"},
        {withoutError(statusIn(T::watching)), false, "Ready to record calls"},
        {statusIn(T::recording), false, "Recording"},
        {statusIn(T::transcribing), true, "Transcribing"},
        {statusIn(T::recordingDone), true, "Transcribing"},
        {statusIn(T::generatingProtocol), true, "Generating summary"},
        {statusIn(T::waitingForSpeakerCount), true, "Waiting for the speaker count"},
        {statusIn(T::waitingForSpeakerNames), true, "Waiting for names"},
        {statusIn(T::protocolReady), true, "Summary ready"},
        {statusIn(T::error), true, "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(HomeStatusPresentation::statusLine(c.status, c.watching), c.line);
    }
}

TEST(HomeStatusPresentation, DetailIsTrimmedAndTheErrorOnlyAfterAFailedRecording)
{
    struct Case {
        std::optional<TranscriberStatus> status;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {statusIn(TranscriberState::error, ""), std::nullopt},
        {statusIn(TranscriberState::recording, " \n\t "), std::nullopt},
        {statusIn(TranscriberState::recording, "\n  Recording  Chat \r\n"), "Recording  Chat"},
        {statusIn(TranscriberState::recording, "\u00A0\u2028Caf\u00E9\u3000"), "Caf\u00E9"},
        {statusIn(TranscriberState::recording, "\u00A0\u2029"), std::nullopt},
        // After a failed recording the error itself, not the loop's "Recording error: " line.
        {statusIn(TranscriberState::watching, "Recording error: disk full"), "disk full"},
        {withoutError(statusIn(TranscriberState::watching, "Ready to record calls")), "Ready to record calls"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HomeStatusPresentation::statusDetail(c.status), c.detail);
    }
}

TEST(HomeStatusCard, MeetingWorkspaceButtonAndEngine)
{
    HomeStatusCardPresentation::Inputs in;
    auto card = HomeStatusCardPresentation::make(in);
    EXPECT_EQ(card.symbol, "waveform.circle");
    EXPECT_EQ(card.meetingLine, std::nullopt);
    EXPECT_EQ(card.workspaceLine, std::nullopt);
    EXPECT_EQ(card.startStopTitle, "Start Call Detection");
    EXPECT_EQ(card.startStopSymbol, "waveform.circle");

    in.status = statusIn(TranscriberState::recording);
    in.status->meeting = TranscriberStatus::MeetingInfo {"Chat", "Weekly sync", 4};
    in.isWatching = true;
    in.workspaceName = "Client work";
    in.modelState = EngineModelState::loaded;
    card = HomeStatusCardPresentation::make(in);
    EXPECT_EQ(card.symbol, "record.circle.fill");
    EXPECT_EQ(card.meetingLine, "Weekly sync \u00B7 Chat");
    EXPECT_EQ(card.workspaceLine, "New recordings go to Client work");
    EXPECT_EQ(card.startStopTitle, "Stop Call Detection");
    EXPECT_FALSE(card.showsEngine);
    EXPECT_EQ(card.engineLine, std::nullopt);

    struct Case {
        EngineModelState state;
        bool bar;
    };
    for (const auto& c : {Case {EngineModelState::loading, false}, Case {EngineModelState::downloading, true},
                          Case {EngineModelState::unloaded, false}}) {
        in.modelState = c.state;
        in.downloadProgress = 0.42;
        card = HomeStatusCardPresentation::make(in);
        EXPECT_TRUE(card.showsEngine);
        EXPECT_EQ(card.showsDownloadBar, c.bar);
        EXPECT_TRUE(card.engineLine && !card.engineLine->empty());
    }
}

TEST(HomeStatusCard, AFailedRecordingShowsItsErrorAndLeadsToTheAudioSettings)
{
    HomeStatusCardPresentation::Inputs in;
    in.isWatching = true;
    in.workspaceName = "Personal";
    in.status = statusIn(TranscriberState::watching, "Recording error: disk full");
    auto card = HomeStatusCardPresentation::make(in);
    EXPECT_EQ(card.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(card.statusLine, "Recording failed");
    EXPECT_EQ(card.detail, "disk full");
    EXPECT_EQ(card.fixTitle, "Audio Settings\u2026");
    EXPECT_EQ(card.workspaceLine, "New recordings go to Personal");

    in.status->error.reset();
    card = HomeStatusCardPresentation::make(in);
    EXPECT_EQ(card.statusLine, "Ready to record calls");
    EXPECT_EQ(card.fixTitle, std::nullopt);
}

TEST(HomeStatusCard, NoLineRepeatsAnother)
{
    using Meeting = TranscriberStatus::MeetingInfo;
    struct Case {
        const char* name;
        TranscriberState state;
        std::string detail;
        std::optional<Meeting> meeting;
        std::optional<std::string> shownDetail;
        std::optional<std::string> meetingLine;
    };
    const Case cases[] = {
        {"watcher detail is the headline", TranscriberState::watching, "Ready to record calls", std::nullopt, std::nullopt,
         std::nullopt},
        {"detail of its own", TranscriberState::watching, "Watching Meet App and Slack", std::nullopt,
         "Watching Meet App and Slack", std::nullopt},
        {"call titled after its app", TranscriberState::recording, "", Meeting {"Meet App", "Meet App", 7}, std::nullopt,
         "Meet App"},
        {"no app name", TranscriberState::recording, "", Meeting {"", "Standup", 0}, std::nullopt, "Standup"},
        {"title and app differ", TranscriberState::recording, "", Meeting {"Meet App", "Standup", 7}, std::nullopt,
         "Standup \u00B7 Meet App"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeStatusCardPresentation::Inputs in;
        in.isWatching = true;
        in.status = withoutError(statusIn(c.state, c.detail));
        in.status->meeting = c.meeting;
        const auto card = HomeStatusCardPresentation::make(in);
        EXPECT_EQ(card.detail, c.shownDetail);
        EXPECT_EQ(card.meetingLine, c.meetingLine);
    }
}

TEST(HomePermissionSummary, HeadlinesAndRows)
{
    using P = PermissionStatus;
    struct Case {
        const char* name;
        std::optional<HealthCheckResult> health;
        bool requiresMicrophone;
        const char* headline;
        bool healthy;
        std::vector<std::string> rowIDs;
    };
    const Case cases[] = {
        {"not checked yet", std::nullopt, true, "Checking permissions\u2026", false, {}},
        {"both ready", HealthCheckResult {P::healthy, P::notDetermined}, true, "Microphone and System Audio ready", true, {}},
        {"system audio only", HealthCheckResult {P::healthy, P::denied}, false, "System Audio ready", true, {}},
        {"system audio not asked, mic required", HealthCheckResult {P::notDetermined, P::healthy}, true,
         "Microphone ready; System Audio is requested when recording starts", true, {}},
        {"system audio not asked", HealthCheckResult {P::notDetermined, P::broken}, false,
         "System Audio is requested when recording starts", true, {}},
        {"one problem", HealthCheckResult {P::healthy, P::denied}, true, "1 permission needs attention", false,
         {"blocking-Microphone"}},
        {"two problems, system audio first", HealthCheckResult {P::broken, P::denied}, true,
         "2 permissions need attention", false, {"blocking-System Audio Recording", "blocking-Microphone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto summary = HomePermissionSummary::make(c.health, c.requiresMicrophone);
        EXPECT_EQ(summary.headline, c.headline);
        EXPECT_EQ(summary.isHealthy, c.healthy);
        std::vector<std::string> ids;
        for (const auto& row : summary.blocking) ids.push_back(row.id);
        EXPECT_EQ(ids, c.rowIDs);
    }

    const auto rows = HomePermissionSummary::makeRows({PermissionProblem::systemAudioRecordingBroken,
                                                       PermissionProblem::microphoneDenied});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].warning);
    EXPECT_EQ(rows[0].settingsURL, "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture");
    EXPECT_EQ(rows[0].help, "Sound settings \u2192 check that the sound server is running");
    EXPECT_EQ(rows[0].detail, describe(PermissionProblem::systemAudioRecordingBroken));
    EXPECT_FALSE(rows[1].warning);
    EXPECT_FALSE(rows[1].granted);
    EXPECT_EQ(rows[1].settingsURL, "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    EXPECT_EQ(rows[1].help, "Sound settings \u2192 Input \u2192 choose a working microphone");
    EXPECT_EQ(rows[1].detail, "Microphone permission denied");
    // The same id whether denied or broken.
    EXPECT_EQ(HomePermissionSummary::makeRows({PermissionProblem::microphoneBroken})[0].id, rows[1].id);
}

}  // namespace
