#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/MeetingStageLadder.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

class MeetingsStore;
class NotificationBus;

// Why reprocessing a stored meeting did not start.
enum class MeetingReprocessRefusal { audioMissing, alreadyQueued };

// Why a stage run did not start; logs carry the case name.
enum class MeetingStageRunRefusal { audioMissing, alreadyQueued, notRunnable, alreadyRunning };
std::string_view toString(MeetingStageRunRefusal refusal);
std::ostream& operator<<(std::ostream& os, MeetingStageRunRefusal refusal);

struct MeetingStageRunOutcome {
    enum class Kind { refused, started, speakerReviewStarted };
    Kind kind = Kind::refused;
    MeetingStageRunRefusal refusal = MeetingStageRunRefusal::notRunnable;  // refused

    static MeetingStageRunOutcome refused(MeetingStageRunRefusal why) { return {Kind::refused, why}; }
    friend bool operator==(const MeetingStageRunOutcome&, const MeetingStageRunOutcome&) = default;
};

// Runs one stage of a stored meeting, or continues it from its ladder's headline, by handing
// the work to the service that owns the stage. GUI thread only. A service this build does
// not have (an empty function) makes its stage a refusal, never a start.
struct MeetingStageRunner {
    std::function<std::optional<MeetingReprocessRefusal>(const MeetingRecord&)> reprocess {};
    std::function<void(const std::string& slug)> startSpeakerReview {};
    // Brings up the naming of the processing job that waits for this meeting's speaker names;
    // false when no job waits for them. While one waits, only its naming ends the wait, so every
    // way into the meeting's speakers leads there instead of to a review of the stored meeting.
    std::function<bool(const std::string& slug)> nameWaitingSpeakers {};
    std::function<bool(const std::string& slug)> startProtocolRegeneration {};  // false: one is running
    std::function<void(const std::string& slug)> clearProtocolRegenerationFailure {};
    std::function<ProcessingDepth()> depthProvider {};
    std::function<bool(const std::string& slug)> releaseHold {};  // writes the held job up now
    std::function<bool(const std::string& slug)> retryImport {};

    MeetingStageLadder ladder(const MeetingRecord& record, const MeetingStageRuntimes& runtime) const;
    // Also false while this build lacks the stage's service: nothing offers a run that would be refused.
    bool canRun(MeetingStage stage, const MeetingRecord& record) const;
    bool hasService(MeetingStage stage) const;
    MeetingStageRunOutcome run(MeetingStage stage, const MeetingRecord& record, const MeetingStageRuntimes& runtime) const;
    MeetingStageRunOutcome resume(const MeetingRecord& record) const;
    // True when a processing job waits for the meeting's names and its naming was brought up.
    bool namesWaitingJob(const std::string& slug) const { return nameWaitingSpeakers && nameWaitingSpeakers(slug); }
    // For "continueMeetingProcessing": waits for the list, finds the meeting, resumes it; a
    // started speaker review asks the application to show speaker naming.
    QCoro::Task<> resume(std::string slug, MeetingsStore& store, NotificationBus* notifications) const;
};
