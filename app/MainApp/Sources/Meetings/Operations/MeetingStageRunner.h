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
    // For "continueMeetingProcessing": waits for the list, finds the meeting, resumes it; a
    // started speaker review asks the application to show speaker naming.
    QCoro::Task<> resume(std::string slug, MeetingsStore& store, NotificationBus* notifications) const;
};
