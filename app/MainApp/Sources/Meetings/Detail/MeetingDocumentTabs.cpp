#include "Meetings/Detail/MeetingDocumentTabs.h"

#include "Meetings/Presentation/ProcessingHoldPresentation.h"

#include <algorithm>
#include <ostream>

namespace MeetingDocumentTabs {

namespace {

using Kind = MeetingStageStatus::Kind;
using Placeholder = MeetingDocumentPlaceholder;

std::optional<MeetingStageLadder::Step> firstStep(const MeetingStageLadder& ladder, Kind kind)
{
    const auto found = std::ranges::find_if(ladder.steps, [&](const auto& step) { return step.status.kind() == kind; });
    if (found == ladder.steps.end()) {
        return std::nullopt;
    }
    return *found;
}

Placeholder held(std::string title, const ProcessingHold& hold, MeetingStage stage)
{
    std::string symbol;
    switch (hold.kind()) {
    case ProcessingHold::Kind::lowBattery:
        symbol = "battery.25percent";
        break;
    case ProcessingHold::Kind::onBattery:
        symbol = "powerplug";
        break;
    case ProcessingHold::Kind::lowPowerMode:
        symbol = "battery.100percent.bolt";
        break;
    case ProcessingHold::Kind::thermal:
        symbol = "thermometer.high";
        break;
    case ProcessingHold::Kind::vaultLocked:
        symbol = "lock.fill";
        break;
    }
    std::optional<Placeholder::Action> action;
    if (hold.kind() != ProcessingHold::Kind::vaultLocked) {
        action = Placeholder::Action {stage == MeetingStage::transcript ? "Transcribe" : "Write Up Now", stage};
    }
    return {std::move(title), std::move(symbol), ProcessingHoldPresentation::ladderDetail(hold), std::move(action)};
}

std::string runningSentence(MeetingStage stage)
{
    switch (stage) {
    case MeetingStage::recording:
        return "The audio is being saved.";
    case MeetingStage::transcript:
        return "The recording is being transcribed.";
    case MeetingStage::speakers:
        return "Speakers are being identified.";
    case MeetingStage::protocolDoc:
        return "The summary is being generated.";
    }
    return {};
}

}  // namespace

std::optional<MeetingDocumentPlaceholder> transcriptPlaceholder(const MeetingRecord& record)
{
    if (record.hasTranscript) {
        return std::nullopt;
    }
    const MeetingStageLadder& ladder = record.ladder;
    if (const auto running = firstStep(ladder, Kind::running)) {
        return Placeholder {"Transcript Not Ready", "waveform",
                            runningSentence(running->stage) + " The transcript appears here when that step finishes.",
                            std::nullopt};
    }
    if (const auto parked = firstStep(ladder, Kind::held)) {
        return held("Transcript Not Ready", parked->status.hold().value_or(ProcessingHold::onBattery()), parked->stage);
    }
    if (const auto recording = ladder.status(MeetingStage::recording);
        recording && recording->kind() == Kind::failed && recording->failure() == MeetingStageFailure::importIncomplete) {
        return Placeholder {"Import Incomplete", "exclamationmark.triangle",
                            "Part of the file didn't reach Tallyhollow. Restore access to the original files, then "
                            "retry the import.",
                            Placeholder::Action {"Retry Import", MeetingStage::recording}};
    }
    const std::string recordOnly = record.recordedUnderRecordOnly
        ? "This meeting was recorded while Processing was Record only."
        : "This recording hasn't been transcribed yet.";
    const Placeholder::Action transcribe {"Transcribe", MeetingStage::transcript};
    const auto step = ladder.status(MeetingStage::transcript);
    if (!step) {
        return Placeholder {"Not Transcribed", "waveform", recordOnly, transcribe};
    }
    switch (step->kind()) {
    case Kind::held:
    case Kind::available:
    case Kind::waiting:
    case Kind::stale:
        return Placeholder {"Not Transcribed", "waveform", recordOnly, transcribe};
    case Kind::off:
        return Placeholder {"Not Transcribed", "waveform", recordOnly, std::nullopt};
    case Kind::expired:
        return Placeholder {"No Transcript", "text.page.slash", "The recording was deleted before it was transcribed.",
                            std::nullopt};
    case Kind::failed:
        if (step->failure() == MeetingStageFailure::emptyTranscript) {
            return Placeholder {"No Speech Detected", "waveform.slash", "No speech was recognized in this recording.",
                                transcribe};
        }
        return Placeholder {"Transcription Failed", "exclamationmark.triangle",
                            "The transcript couldn't be made. You can try again.", transcribe};
    case Kind::done:
    case Kind::running:
        break;
    }
    return Placeholder {"Transcript Not Ready", "waveform", "The transcript appears here when processing finishes.",
                        std::nullopt};
}

std::optional<MeetingDocumentPlaceholder> summaryPlaceholder(const MeetingRecord& record, std::string_view templateName)
{
    if (record.hasProtocol) {
        return std::nullopt;
    }
    const MeetingStageLadder& ladder = record.ladder;
    const auto summary = ladder.status(MeetingStage::protocolDoc);
    const auto is = [](const std::optional<MeetingStageStatus>& status, Kind kind) {
        return status && status->kind() == kind;
    };
    if (is(summary, Kind::running)) {
        return Placeholder {"Summary Not Ready", "waveform",
                            "The summary is being generated. It appears here when that step finishes.", std::nullopt};
    }
    if (!record.hasTranscript) {
        if (is(ladder.status(MeetingStage::transcript), Kind::expired)) {
            return Placeholder {"No Summary", "text.page.slash",
                                "A summary needs a transcript, and the recording was deleted before it was "
                                "transcribed.",
                                std::nullopt};
        }
        return Placeholder {"Summary Not Ready", "text.document", "Written once the transcript is ready.", std::nullopt};
    }
    if (record.awaitingSpeakerNames) {
        return Placeholder {"Summary Not Ready", "text.document", "Written once the speakers are named.", std::nullopt};
    }
    if (const auto speakers = ladder.status(MeetingStage::speakers); speakers && !speakers->isSettled()) {
        return Placeholder {"Summary Not Ready", "text.document", "Written once the speakers are identified.",
                            std::nullopt};
    }
    if (is(summary, Kind::held)) {
        return held("Summary Not Ready", summary->hold().value_or(ProcessingHold::onBattery()), MeetingStage::protocolDoc);
    }
    if (is(summary, Kind::off)) {
        return Placeholder {"No Summary", "text.page.slash",
                            "Summaries are turned off in Settings \xE2\x86\x92 General.", std::nullopt};
    }
    const auto warned = [&](std::string_view warning) {
        return std::ranges::find(record.warnings, warning) != record.warnings.end();
    };
    std::string message;
    if (warned("Summary not generated: no local model")) {
        message = "The summary model isn't downloaded yet.";
    } else if (warned("Summary generation failed, but the transcript is saved")) {
        message = "Couldn't generate the summary. The transcript is saved.";
    } else {
        message = "The transcript is ready. The summary is written with the " + std::string(templateName) + " template.";
    }
    return Placeholder {"No Summary Yet", "text.document", std::move(message),
                        Placeholder::Action {"Generate", MeetingStage::protocolDoc}};
}

}  // namespace MeetingDocumentTabs

std::ostream& operator<<(std::ostream& os, const MeetingDocumentPlaceholder& placeholder)
{
    os << placeholder.title << " [" << placeholder.systemImage << "] " << placeholder.message;
    if (placeholder.action) {
        os << " {" << placeholder.action->title << " -> " << toString(placeholder.action->stage) << '}';
    }
    return os;
}
