#include "Meetings/Detail/MeetingDocumentTabs.h"

#include "Meetings/Presentation/ProcessingHoldPresentation.h"

#include <gtest/gtest.h>

namespace {

using S = MeetingStageStatus;
using Stage = MeetingStage;
using P = MeetingDocumentPlaceholder;
using A = MeetingDocumentPlaceholder::Action;

MeetingRecord tabsRecord(std::vector<std::pair<Stage, S>> steps, bool hasTranscript = false, bool hasProtocol = false)
{
    MeetingRecord r;
    r.slug = "m";
    r.hasTranscript = hasTranscript;
    r.hasProtocol = hasProtocol;
    for (auto& [stage, status] : steps) {
        r.ladder.steps.push_back({stage, status});
    }
    return r;
}

const std::string notYet = "This recording hasn't been transcribed yet.";
const A transcribe {"Transcribe", Stage::transcript};

TEST(MeetingDocumentTabs, TranscriptPlaceholders)
{
    const auto battery = ProcessingHold::lowBattery(12);
    struct Case {
        const char* name;
        MeetingRecord record;
        std::optional<P> placeholder;
    };
    MeetingRecord recordOnlyOff = tabsRecord({{Stage::transcript, S::off()}});
    recordOnlyOff.recordedUnderRecordOnly = true;
    MeetingRecord recordOnlyAvailable = tabsRecord({{Stage::transcript, S::available()}});
    recordOnlyAvailable.recordedUnderRecordOnly = true;
    const std::string recordOnly = "This meeting was recorded while Processing was Record only.";
    const Case cases[] = {
        {"has a transcript whatever the ladder", tabsRecord({{Stage::transcript, S::failed(MeetingStageFailure::unknown)}}, true),
         std::nullopt},
        {"first running step names the sentence",
         tabsRecord({{Stage::recording, S::running()}, {Stage::transcript, S::running()}}),
         P {"Transcript Not Ready", "waveform",
            "The audio is being saved. The transcript appears here when that step finishes.", std::nullopt}},
        {"speakers running", tabsRecord({{Stage::speakers, S::running()}}),
         P {"Transcript Not Ready", "waveform",
            "Speakers are being identified. The transcript appears here when that step finishes.", std::nullopt}},
        {"held by low battery", tabsRecord({{Stage::recording, S::done()}, {Stage::transcript, S::held(battery)}}),
         P {"Transcript Not Ready", "battery.25percent", ProcessingHoldPresentation::ladderDetail(battery), transcribe}},
        {"held by a locked vault", tabsRecord({{Stage::transcript, S::held(ProcessingHold::vaultLocked())}}),
         P {"Transcript Not Ready", "lock.fill", ProcessingHoldPresentation::ladderDetail(ProcessingHold::vaultLocked()),
            std::nullopt}},
        {"import incomplete",
         tabsRecord({{Stage::recording, S::failed(MeetingStageFailure::importIncomplete)}, {Stage::transcript, S::waiting()}}),
         P {"Import Incomplete", "exclamationmark.triangle",
            "Part of the file didn't reach Tallyhollow. Restore access to the original files, then retry the import.",
            A {"Retry Import", Stage::recording}}},
        {"no transcript step", tabsRecord({{Stage::recording, S::done()}}), P {"Not Transcribed", "waveform", notYet, transcribe}},
        {"available", tabsRecord({{Stage::transcript, S::available()}}), P {"Not Transcribed", "waveform", notYet, transcribe}},
        {"waiting", tabsRecord({{Stage::transcript, S::waiting()}}), P {"Not Transcribed", "waveform", notYet, transcribe}},
        {"stale", tabsRecord({{Stage::transcript, S::stale()}}), P {"Not Transcribed", "waveform", notYet, transcribe}},
        {"record only, off", recordOnlyOff, P {"Not Transcribed", "waveform", recordOnly, std::nullopt}},
        {"record only, available", recordOnlyAvailable, P {"Not Transcribed", "waveform", recordOnly, transcribe}},
        {"expired", tabsRecord({{Stage::transcript, S::expired(std::nullopt)}}),
         P {"No Transcript", "text.page.slash", "The recording was deleted before it was transcribed.", std::nullopt}},
        {"no speech", tabsRecord({{Stage::transcript, S::failed(MeetingStageFailure::emptyTranscript)}}),
         P {"No Speech Detected", "waveform.slash", "No speech was recognized in this recording.", transcribe}},
        {"other failure", tabsRecord({{Stage::transcript, S::failed(MeetingStageFailure::interrupted)}}),
         P {"Transcription Failed", "exclamationmark.triangle", "The transcript couldn't be made. You can try again.",
            transcribe}},
        {"done without a stored transcript", tabsRecord({{Stage::transcript, S::done()}}),
         P {"Transcript Not Ready", "waveform", "The transcript appears here when processing finishes.", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingDocumentTabs::transcriptPlaceholder(c.record), c.placeholder);
    }
}

TEST(MeetingDocumentTabs, HoldSymbolsAndButtons)
{
    const std::tuple<ProcessingHold, const char*, bool> holds[] = {
        {ProcessingHold::lowBattery(12), "battery.25percent", true},
        {ProcessingHold::onBattery(), "powerplug", true},
        {ProcessingHold::lowPowerMode(), "battery.100percent.bolt", true},
        {ProcessingHold::thermal(), "thermometer.high", true},
        {ProcessingHold::vaultLocked(), "lock.fill", false},
    };
    for (const auto& [hold, symbol, hasButton] : holds) {
        SCOPED_TRACE(symbol);
        const auto summary = MeetingDocumentTabs::summaryPlaceholder(
            tabsRecord({{Stage::speakers, S::done()}, {Stage::protocolDoc, S::held(hold)}}, true), "Standard");
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->title, "Summary Not Ready");
        EXPECT_EQ(summary->systemImage, symbol);
        EXPECT_EQ(summary->message, ProcessingHoldPresentation::ladderDetail(hold));
        EXPECT_EQ(summary->action, hasButton ? std::optional(A {"Write Up Now", Stage::protocolDoc}) : std::nullopt);
    }
}

TEST(MeetingDocumentTabs, SummaryPlaceholders)
{
    const auto withTranscript = [](std::vector<std::pair<Stage, S>> steps) { return tabsRecord(std::move(steps), true); };
    MeetingRecord awaitingNames = withTranscript({{Stage::speakers, S::done()}});
    awaitingNames.awaitingSpeakerNames = true;
    MeetingRecord noModel = withTranscript({{Stage::protocolDoc, S::failed(MeetingStageFailure::unknown)}});
    noModel.warnings = {"Summary generation failed, but the transcript is saved", "Summary not generated: no local model"};
    MeetingRecord failedOnce = withTranscript({{Stage::protocolDoc, S::available()}});
    failedOnce.warnings = {"Summary generation failed, but the transcript is saved"};
    const A generate {"Generate", Stage::protocolDoc};
    const std::string notReady = "Summary Not Ready";
    struct Case {
        const char* name;
        MeetingRecord record;
        std::string templateName;
        std::optional<P> placeholder;
    };
    const Case cases[] = {
        {"has a summary", tabsRecord({{Stage::protocolDoc, S::failed(MeetingStageFailure::unknown)}}, false, true), "x",
         std::nullopt},
        {"summary running", tabsRecord({{Stage::protocolDoc, S::running()}}), "x",
         P {notReady, "waveform", "The summary is being generated. It appears here when that step finishes.", std::nullopt}},
        {"no transcript, recording gone", tabsRecord({{Stage::transcript, S::expired(std::nullopt)}}), "x",
         P {"No Summary", "text.page.slash",
            "A summary needs a transcript, and the recording was deleted before it was transcribed.", std::nullopt}},
        {"no transcript yet", tabsRecord({{Stage::transcript, S::waiting()}}), "x",
         P {notReady, "text.document", "Written once the transcript is ready.", std::nullopt}},
        {"waiting for names, speakers done", awaitingNames, "x",
         P {notReady, "text.document", "Written once the speakers are named.", std::nullopt}},
        {"speakers failed", withTranscript({{Stage::speakers, S::failed(MeetingStageFailure::unknown)}}), "x",
         P {notReady, "text.document", "Written once the speakers are identified.", std::nullopt}},
        {"speakers stale", withTranscript({{Stage::speakers, S::stale()}}), "x",
         P {notReady, "text.document", "Written once the speakers are identified.", std::nullopt}},
        {"summary off", withTranscript({{Stage::speakers, S::off()}, {Stage::protocolDoc, S::off()}}), "x",
         P {"No Summary", "text.page.slash", "Summaries are turned off in Settings \xE2\x86\x92 General.", std::nullopt}},
        {"both warnings: no model wins", noModel, "x",
         P {"No Summary Yet", "text.document", "The summary model isn't downloaded yet.", generate}},
        {"generation failed", failedOnce, "x",
         P {"No Summary Yet", "text.document", "Couldn't generate the summary. The transcript is saved.", generate}},
        {"template named", withTranscript({{Stage::speakers, S::expired(std::nullopt)}}), "Action items",
         P {"No Summary Yet", "text.document",
            "The transcript is ready. The summary is written with the Action items template.", generate}},
        {"empty template name", withTranscript({}), "",
         P {"No Summary Yet", "text.document", "The transcript is ready. The summary is written with the  template.",
            generate}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingDocumentTabs::summaryPlaceholder(c.record, c.templateName), c.placeholder);
    }
}

}  // namespace
