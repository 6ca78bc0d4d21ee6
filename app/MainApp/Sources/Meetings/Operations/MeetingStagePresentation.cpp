#include "Meetings/Operations/MeetingStagePresentation.h"


#include <memory>
#include <ostream>

namespace MeetingStagePresentation {

namespace {

using Kind = MeetingStageStatus::Kind;

std::string lowercased(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string expiredDetail(MeetingStage stage, const std::optional<jsonenc::Timestamp>& deletedAt)
{
    if (stage != MeetingStage::recording) {
        return "Needs the recording, which is no longer here";
    }
    if (!deletedAt) {
        return "No longer on this computer";
    }
    return "Deleted on " + MeetingsListFormatting::day(*deletedAt);
}

// The stage whose result an `inputUnavailable` step needed: the one before it (the pipeline
// records this failure when the transcript is gone, which the speakers and summary need).
MeetingStage neededStage(MeetingStage stage)
{
    switch (stage) {
    case MeetingStage::recording:
    case MeetingStage::transcript:
        return MeetingStage::recording;
    case MeetingStage::speakers:
    case MeetingStage::protocolDoc:
        return MeetingStage::transcript;
    }
    return MeetingStage::recording;
}

// Details are joined with ", so nothing after it can run".
std::string withoutFinalStop(std::string text)
{
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string failureDetail(MeetingStage stage, MeetingStageFailure failure)
{
    switch (failure) {
    case MeetingStageFailure::interrupted:
        return "Interrupted: the app closed during this step";
    case MeetingStageFailure::emptyTranscript:
        return "No speech was recognized in this recording";
    case MeetingStageFailure::inputUnavailable:
        return "The " + lowercased(displayName(neededStage(stage))) + " this step needed was gone";
    case MeetingStageFailure::importIncomplete:
        return "Import incomplete. Restore access to the original files, then retry import";
    case MeetingStageFailure::unknown:
        return "This step didn't finish";
    case MeetingStageFailure::modelServerUnreachable:
    case MeetingStageFailure::modelServerError:
    case MeetingStageFailure::modelDiskFull:
    case MeetingStageFailure::modelCorruptDownload:
    case MeetingStageFailure::modelDownloadFailed:
    case MeetingStageFailure::modelDamaged:
    case MeetingStageFailure::modelLoadFailed:
        return withoutFinalStop(ModelFailureText::userMessage(*modelFailure(failure)));
    }
    return "This step didn't finish";
}

std::string staleDetail(SummaryStaleReasons reasons)
{
    switch (reasons.rawValue) {
    case SummaryStaleReasons::otherTemplate:
        return "Written with another template";
    case SummaryStaleReasons::otherLanguage:
        return "Written in another language";
    case SummaryStaleReasons::otherTemplate | SummaryStaleReasons::otherLanguage:
        return "Written with another template and language";
    default:
        return "Generated from an older transcript";
    }
}

}  // namespace

std::string_view toString(SegmentStyle style)
{
    switch (style) {
    case SegmentStyle::complete:
        return "complete";
    case SegmentStyle::active:
        return "active";
    case SegmentStyle::paused:
        return "paused";
    case SegmentStyle::attention:
        return "attention";
    case SegmentStyle::failure:
        return "failure";
    case SegmentStyle::pending:
        return "pending";
    case SegmentStyle::skipped:
        return "skipped";
    case SegmentStyle::gone:
        return "gone";
    }
    return "pending";
}

std::ostream& operator<<(std::ostream& os, SegmentStyle style)
{
    return os << toString(style);
}

std::string displayName(MeetingStage stage)
{
    switch (stage) {
    case MeetingStage::recording:
        return "Recording";
    case MeetingStage::transcript:
        return "Transcript";
    case MeetingStage::speakers:
        return "Speakers";
    case MeetingStage::protocolDoc:
        return "Summary";
    }
    return "Recording";
}

std::string title(MeetingStage stage)
{
    const auto position = std::ranges::find(allMeetingStages, stage) - allMeetingStages.begin();
    return std::to_string(position + 1) + " \xC2\xB7 " + displayName(stage);
}

std::optional<std::string> actionTitle(const MeetingStageLadder::Step& step)
{
    const Kind kind = step.status.kind();
    if (step.stage == MeetingStage::recording) {
        if (kind == Kind::failed && step.status.failure() == MeetingStageFailure::importIncomplete) {
            return "Retry Import";
        }
        return std::nullopt;
    }
    switch (kind) {
    case Kind::done:
    case Kind::running:
    case Kind::waiting:
    case Kind::off:
    case Kind::expired:
        return std::nullopt;
    case Kind::failed:
    case Kind::available:
    case Kind::stale:
        if (step.stage == MeetingStage::transcript) {
            return kind == Kind::failed && modelFailure(step.status.failure()) ? "Retry" : "Transcribe";
        }
        if (step.stage == MeetingStage::speakers) {
            return "Review Speakers";
        }
        return kind == Kind::stale ? "Update" : "Generate";
    case Kind::held:
        if (step.status.hold()->kind() == ProcessingHold::Kind::vaultLocked) {
            return std::nullopt;
        }
        return step.stage == MeetingStage::transcript ? "Transcribe" : "Write Up Now";
    }
    return std::nullopt;
}

std::optional<std::string> detail(const MeetingStageLadder::Step& step, bool blocksLaterSteps)
{
    switch (step.status.kind()) {
    case Kind::held:
        return ProcessingHoldPresentation::ladderDetail(*step.status.hold());
    case Kind::expired:
        return expiredDetail(step.stage, step.status.expiredAt());
    case Kind::failed:
        return failureDetail(step.stage, step.status.failure()) + (blocksLaterSteps ? ", so nothing after it can run" : "");
    case Kind::done:
        return step.fromSavedVoices ? std::optional<std::string>("Named from your saved voices") : std::nullopt;
    case Kind::running:
    case Kind::waiting:
        return std::nullopt;
    case Kind::available:
        return step.stage == MeetingStage::speakers ? "Waiting for names" : "Ready to run";
    case Kind::off:
        return "Turned off in Settings";
    case Kind::stale:
        if (step.stage == MeetingStage::speakers) {
            return "Reviewed in another workspace. Review the speakers again.";
        }
        return staleDetail(step.summaryStaleReasons);
    }
    return std::nullopt;
}

std::string symbol(const MeetingStageStatus& status)
{
    switch (status.kind()) {
    case Kind::held:
        return "pause";
    case Kind::failed:
        return "exclamationmark.triangle";
    case Kind::done:
        return "checkmark";
    case Kind::available:
        return "exclamationmark";
    case Kind::stale:
        return "arrow.triangle.2.circlepath";
    case Kind::expired:
    case Kind::running:
    case Kind::waiting:
    case Kind::off:
        return {};
    }
    return {};
}

SegmentStyle segmentStyle(const MeetingStageStatus& status)
{
    switch (status.kind()) {
    case Kind::done:
        return SegmentStyle::complete;
    case Kind::running:
        return SegmentStyle::active;
    case Kind::held:
        return SegmentStyle::paused;
    case Kind::available:
    case Kind::stale:
        return SegmentStyle::attention;
    case Kind::failed:
        return SegmentStyle::failure;
    case Kind::waiting:
        return SegmentStyle::pending;
    case Kind::off:
        return SegmentStyle::skipped;
    case Kind::expired:
        return SegmentStyle::gone;
    }
    return SegmentStyle::pending;
}

}  // namespace MeetingStagePresentation
