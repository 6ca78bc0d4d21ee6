#pragma once

#include "MenuBar/JobRowPresentation.h"
#include "Meetings/Database/ProcessingHold.h"
#include "Meetings/Database/Workspace.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Pipeline/Queue/PipelineRecords.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <QUuid>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The banner above the queue's rows while processing is held and meetings wait here.
struct HomeHoldBannerPresentation {
    std::string symbol;
    std::string title;
    std::string body;
    bool offersWriteUpAll = false;  // never for a locked vault

    // None without a hold or without a waiting meeting.
    static std::optional<HomeHoldBannerPresentation> make(const std::optional<ProcessingHold>& hold, int heldCount);
    friend bool operator==(const HomeHoldBannerPresentation&, const HomeHoldBannerPresentation&) = default;
};

// How far the Ask indexer has come, in meetings.
struct HomeAskIndexProgress {
    int completed = 0;
    int total = 0;
    friend bool operator==(const HomeAskIndexProgress&, const HomeAskIndexProgress&) = default;
};

namespace HomeAskIndexRow {
// "Indexing for Ask · 12 of 40"; none while the indexer reports no progress.
std::optional<std::string> text(const std::optional<HomeAskIndexProgress>& progress);
}

// The "Processing" card: rows of this workspace's jobs with the buttons that apply now.
struct HomeQueueCardPresentation {
    // What the card reads of the queue at one moment.
    struct Facts {
        std::vector<PipelineJob> jobs;
        std::vector<PipelineJob> heldJobs;
        std::optional<ProcessingHold> hold;
        double activeJobElapsed = 0;
        std::set<QUuid> heldJobIDs;     // the queue's isHeld
        std::set<QUuid> movableJobIDs;  // the queue's canMoveJob
        std::map<QUuid, double> jobAudioSeconds;
        std::optional<std::string> activeEngineTag;
        std::map<QUuid, DiarizerMode> usedDiarizerModes;
        std::map<QUuid, std::string> summaryProviders;
        std::map<StageConfig, double> stageAverageByConfig;
        // The stored meetings' titles by slug: a meeting renamed while its job is queued shows its new title.
        std::map<std::string, std::string> meetingTitles;
        friend bool operator==(const Facts&, const Facts&) = default;
    };

    struct Button {
        enum class Kind { open, reviewSpeakers, writeUpNow, moveToWorkspace, cancel, dismiss };
        Kind kind = Kind::open;
        std::string title;
        std::string objectName;  // empty where the button has none
        friend bool operator==(const Button&, const Button&) = default;
    };

    struct MoveTarget {
        WorkspaceID id;
        std::string name;
        friend bool operator==(const MoveTarget&, const MoveTarget&) = default;
    };

    struct Row {
        QUuid id;
        std::string title;
        JobRowPresentation::DotColor dot = JobRowPresentation::DotColor::gray;
        JobRowPresentation::Detail detail;
        std::vector<Button> buttons;          // in display order; the move menu among them
        std::vector<MoveTarget> moveTargets;  // the move menu's entries
        std::optional<std::string> openSlug;
        friend bool operator==(const Row&, const Row&) = default;
    };

    std::optional<HomeHoldBannerPresentation> banner;
    std::vector<Row> rows;
    std::optional<std::string> elsewhereLine;
    std::optional<std::string> askIndexLine;
    std::vector<QUuid> heldHere;  // what "Write Up All Now" writes up, in order

    static HomeQueueCardPresentation make(const Facts& facts, const WorkspaceID& activeWorkspace,
                                          const std::vector<WorkspaceRecord>& workspaces,
                                          const std::optional<HomeAskIndexProgress>& askProgress);
    // The stage's usual seconds for a running stage, when on record.
    static std::optional<double> stageAverage(const PipelineJob& job, const Facts& facts);
    friend bool operator==(const HomeQueueCardPresentation&, const HomeQueueCardPresentation&) = default;
};
