#include "MenuBar/JobRowPresentation.h"

#include "Meetings/Presentation/MeetingsListFormatting.h"
#include "MenuBar/MenuBarPanelPresentation.h"
#include "Pipeline/Queue/PipelineRules.h"

#include <set>

namespace JobRowPresentation {

namespace {

constexpr std::string_view dot = " \xC2\xB7 ";

std::string progressText(const PipelineJob& job, double elapsed, std::optional<double> average)
{
    std::string text = std::string(MenuBarTexts::stageLabel(job.state)) + " " + MenuBarTexts::formattedTime(elapsed);
    if (!average || *average <= 0) {
        return text;
    }
    if (elapsed > 1.5 * *average && elapsed - *average >= 30) {
        return text + std::string(dot) + "longer than usual (\xC3\x98 " + MenuBarTexts::formattedTime(*average) + ")";
    }
    return text + std::string(dot) + "\xC3\x98 " + MenuBarTexts::formattedTime(*average);
}

std::string warningsText(const std::vector<std::string>& warnings)
{
    std::string joined;
    for (const std::string& stored : warnings) {
        std::string shown = PipelineUserCopy::warning(stored);
        if (!shown.empty() && shown.back() == '.') {
            shown.pop_back();
        }
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += shown;
    }
    return joined;
}

}  // namespace

std::string_view toString(DotColor color) noexcept
{
    switch (color) {
    case DotColor::gray: return "gray";
    case DotColor::blue: return "blue";
    case DotColor::purple: return "purple";
    case DotColor::orange: return "orange";
    case DotColor::yellow: return "yellow";
    case DotColor::green: return "green";
    case DotColor::red: return "red";
    }
    return "gray";
}

DotColor color(const PipelineJob& job)
{
    switch (job.state) {
    case JobState::storing:
    case JobState::waiting:
        return DotColor::gray;
    case JobState::transcribing:
        return DotColor::blue;
    case JobState::diarizing:
    case JobState::speakerNamingPending:
        return DotColor::purple;
    case JobState::generatingProtocol:
        return DotColor::orange;
    case JobState::done:
        return job.warnings.empty() ? DotColor::green : DotColor::yellow;
    case JobState::error:
        return DotColor::red;
    }
    return DotColor::gray;
}

Detail detail(const PipelineJob& job, double elapsed, std::optional<double> average, bool isHeld,
              std::optional<double> audioSeconds)
{
    using K = Detail::Kind;
    switch (job.state) {
    case JobState::transcribing:
    case JobState::diarizing:
    case JobState::generatingProtocol:
        return {K::progress, progressText(job, elapsed, average)};
    case JobState::storing:
        if (job.error) {
            return {K::warning, *job.error};  // waits for what it says (room on the disk)
        }
        return {K::plain, "Saving audio\xE2\x80\xA6"};
    case JobState::waiting:
        if (job.error) {
            return {K::warning, *job.error};
        }
        if (!isHeld) {
            return {K::plain, "Waiting\xE2\x80\xA6"};
        }
        if (audioSeconds && *audioSeconds > 0) {
            return {K::plain, "Saved" + std::string(dot) + MeetingsListFormatting::durationLabel(*audioSeconds)};
        }
        return {K::plain, "Saved"};
    case JobState::speakerNamingPending:
        return {K::plain, "Waiting for names"};
    case JobState::error:
        if (!job.error) {
            return {K::plain, "Error"};
        }
        if (*job.error == "Empty transcript") {
            return {K::failure, "No speech detected"};
        }
        if (*job.error == "Transcript unavailable. Reprocess this recording") {
            return {K::failure, "Transcript unavailable. Transcribe this recording again."};
        }
        return {K::failure, *job.error};
    case JobState::done:
        if (!job.warnings.empty()) {
            return {K::warning, warningsText(job.warnings)};
        }
        return {K::plain, "Done"};
    }
    return {K::plain, {}};
}

}  // namespace JobRowPresentation

namespace QueueScopePresentation {

bool isUnfinished(JobState state) noexcept
{
    switch (state) {
    case JobState::waiting:
    case JobState::transcribing:
    case JobState::diarizing:
    case JobState::generatingProtocol:
    case JobState::speakerNamingPending:
        return true;
    case JobState::storing:
    case JobState::done:
    case JobState::error:
        return false;
    }
    return false;
}

std::vector<PipelineJob> mine(const std::vector<PipelineJob>& jobs, const WorkspaceID& active)
{
    std::vector<PipelineJob> kept;
    for (const PipelineJob& job : jobs) {
        if (!job.workspaceID || *job.workspaceID == active) {
            kept.push_back(job);
        }
    }
    return kept;
}

std::optional<std::string> elsewhereLine(const std::vector<PipelineJob>& jobs, const WorkspaceID& active,
                                         const std::map<WorkspaceID, std::string>& names)
{
    std::size_t count = 0;
    std::set<WorkspaceID> places;
    for (const PipelineJob& job : jobs) {
        if (job.workspaceID && *job.workspaceID != active && isUnfinished(job.state)) {
            ++count;
            places.insert(*job.workspaceID);
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    std::string place = "other workspaces";
    if (places.size() == 1) {
        if (const auto named = names.find(*places.begin()); named != names.end()) {
            place = named->second;
        }
    }
    return std::to_string(count) + " more waiting in " + place;
}

}  // namespace QueueScopePresentation
