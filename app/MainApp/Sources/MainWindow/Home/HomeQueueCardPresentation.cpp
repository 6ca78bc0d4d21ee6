#include "MainWindow/Home/HomeQueueCardPresentation.h"

#include "Meetings/Presentation/ProcessingHoldPresentation.h"

std::optional<HomeHoldBannerPresentation> HomeHoldBannerPresentation::make(const std::optional<ProcessingHold>& hold,
                                                                           int heldCount)
{
    if (!hold || heldCount < 1) {
        return std::nullopt;
    }
    HomeHoldBannerPresentation out;
    switch (hold->kind()) {
    case ProcessingHold::Kind::lowBattery: out.symbol = "battery.25percent"; break;
    case ProcessingHold::Kind::onBattery: out.symbol = "powerplug"; break;
    case ProcessingHold::Kind::lowPowerMode: out.symbol = "battery.100percent.bolt"; break;
    case ProcessingHold::Kind::thermal: out.symbol = "thermometer.high"; break;
    case ProcessingHold::Kind::vaultLocked: out.symbol = "lock.fill"; break;
    }
    out.title = ProcessingHoldPresentation::bannerTitle(*hold);
    out.body = ProcessingHoldPresentation::bannerBody(*hold, heldCount);
    out.offersWriteUpAll = hold->kind() != ProcessingHold::Kind::vaultLocked;
    return out;
}

std::optional<std::string> HomeAskIndexRow::text(const std::optional<HomeAskIndexProgress>& progress)
{
    if (!progress) {
        return std::nullopt;
    }
    return "Indexing for Ask \xC2\xB7 " + std::to_string(progress->completed) + " of " + std::to_string(progress->total);
}

std::optional<double> HomeQueueCardPresentation::stageAverage(const PipelineJob& job, const Facts& facts)
{
    StageConfig key;
    switch (job.state) {
    case JobState::transcribing: key.stage = StageKind::transcribing; break;
    case JobState::diarizing: key.stage = StageKind::diarizing; break;
    case JobState::generatingProtocol: key.stage = StageKind::generatingProtocol; break;
    default: return std::nullopt;
    }
    if (key.stage == StageKind::generatingProtocol) {
        // Summary timings are kept under the provider that writes them.
        const auto provider = facts.summaryProviders.find(job.id);
        key.engine = provider == facts.summaryProviders.end() ? std::nullopt : std::optional(provider->second);
        const auto found = facts.stageAverageByConfig.find(key);
        return found == facts.stageAverageByConfig.end() ? std::nullopt : std::optional(found->second);
    }
    key.engine = facts.activeEngineTag;
    if (const auto mode = facts.usedDiarizerModes.find(job.id); mode != facts.usedDiarizerModes.end()) {
        key.diarizerMode = mode->second == DiarizerMode::sortformer ? "sortformer" : "offline";
    }
    const auto found = facts.stageAverageByConfig.find(key);
    if (found == facts.stageAverageByConfig.end()) {
        return std::nullopt;
    }
    return found->second;
}

HomeQueueCardPresentation HomeQueueCardPresentation::make(const Facts& facts, const WorkspaceID& active,
                                                          const std::vector<WorkspaceRecord>& workspaces,
                                                          const std::optional<HomeAskIndexProgress>& askProgress)
{
    using Kind = Button::Kind;
    HomeQueueCardPresentation out;
    std::map<WorkspaceID, std::string> names;
    for (const auto& workspace : workspaces) names.emplace(workspace.id, workspace.name);

    for (const auto& job : QueueScopePresentation::mine(facts.heldJobs, active)) out.heldHere.push_back(job.id);
    out.banner = HomeHoldBannerPresentation::make(facts.hold, static_cast<int>(out.heldHere.size()));

    for (const auto& job : QueueScopePresentation::mine(facts.jobs, active)) {
        Row row;
        row.id = job.id;
        row.title = job.meetingTitle;
        if (job.namingSlug) {
            if (const auto stored = facts.meetingTitles.find(*job.namingSlug); stored != facts.meetingTitles.end()) {
                row.title = stored->second;
            }
        }
        row.dot = JobRowPresentation::color(job);
        const bool isHeld = facts.heldJobIDs.contains(job.id);
        const auto audio = facts.jobAudioSeconds.find(job.id);
        row.detail = JobRowPresentation::detail(job, facts.activeJobElapsed, stageAverage(job, facts), isHeld,
                                                audio == facts.jobAudioSeconds.end() ? std::nullopt
                                                                                     : std::optional<double>(audio->second));
        if (job.state == JobState::done && job.namingSlug) {
            row.buttons.push_back({Kind::open, "Open", {}});
            row.openSlug = job.namingSlug;
        } else if (job.state == JobState::speakerNamingPending) {
            row.buttons.push_back({Kind::reviewSpeakers, "Review Speakers", {}});
        }
        if (isHeld && facts.hold && facts.hold->kind() != ProcessingHold::Kind::vaultLocked) {
            row.buttons.push_back({Kind::writeUpNow, "Write Up Now",
                                   "home-write-up-now-" + job.id.toString(QUuid::WithoutBraces).toUpper().toStdString()});
        }
        for (const auto& workspace : workspaces) {
            if (!job.workspaceID || workspace.id != *job.workspaceID) row.moveTargets.push_back({workspace.id, workspace.name});
        }
        if (job.state != JobState::waiting || !facts.movableJobIDs.contains(job.id)) row.moveTargets.clear();
        if (!row.moveTargets.empty()) {
            row.buttons.push_back({Kind::moveToWorkspace, "Move to Workspace", "home-move-job"});
        }
        switch (job.state) {
        case JobState::waiting:
        case JobState::transcribing:
        case JobState::diarizing:
        case JobState::generatingProtocol: row.buttons.push_back({Kind::cancel, "Cancel", {}}); break;
        case JobState::speakerNamingPending:
        case JobState::done:
        case JobState::error: row.buttons.push_back({Kind::dismiss, "Dismiss", {}}); break;
        case JobState::storing: break;
        }
        out.rows.push_back(std::move(row));
    }
    out.elsewhereLine = QueueScopePresentation::elsewhereLine(facts.jobs, active, names);
    out.askIndexLine = HomeAskIndexRow::text(askProgress);
    return out;
}
