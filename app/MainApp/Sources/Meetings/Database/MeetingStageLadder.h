#pragma once

// Where each of a meeting's four processing stages stands, computed from facts about the
// meeting, the processing depth and the stage states the operations journal holds. Pure
// values; the meetings list computes one ladder per meeting on every load.

#include "Meetings/Database/ProcessingHold.h"
#include "Ops/MeetingStage.h"
#include "Settings/Store/SettingsValueTypes.h"
#include "Support/JsonEncoding.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <vector>

inline constexpr std::array<MeetingStage, 4> allMeetingStages = {MeetingStage::recording, MeetingStage::transcript,
                                                                 MeetingStage::speakers, MeetingStage::protocolDoc};

class MeetingStageStatus {
public:
    enum class Kind { done, running, available, waiting, off, held, stale, expired, failed };

    static MeetingStageStatus done() { return MeetingStageStatus(Kind::done); }
    static MeetingStageStatus running() { return MeetingStageStatus(Kind::running); }
    static MeetingStageStatus available() { return MeetingStageStatus(Kind::available); }
    static MeetingStageStatus waiting() { return MeetingStageStatus(Kind::waiting); }
    static MeetingStageStatus off() { return MeetingStageStatus(Kind::off); }
    static MeetingStageStatus stale() { return MeetingStageStatus(Kind::stale); }
    static MeetingStageStatus held(ProcessingHold hold);
    static MeetingStageStatus expired(std::optional<jsonenc::Timestamp> deletedAt);
    static MeetingStageStatus failed(MeetingStageFailure failure);

    Kind kind() const noexcept { return m_kind; }
    // The payloads; each only for its own case.
    const std::optional<ProcessingHold>& hold() const noexcept { return m_hold; }
    const std::optional<jsonenc::Timestamp>& expiredAt() const noexcept { return m_expiredAt; }
    MeetingStageFailure failure() const noexcept { return m_failure; }

    // done, off and expired let the steps after them go on.
    bool isSettled() const noexcept { return m_kind == Kind::done || m_kind == Kind::off || m_kind == Kind::expired; }

    friend bool operator==(const MeetingStageStatus&, const MeetingStageStatus&) = default;

private:
    explicit MeetingStageStatus(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    std::optional<ProcessingHold> m_hold;
    std::optional<jsonenc::Timestamp> m_expiredAt;
    MeetingStageFailure m_failure = MeetingStageFailure::unknown;
};

std::string_view toString(MeetingStageStatus::Kind kind);
std::ostream& operator<<(std::ostream& os, const MeetingStageStatus& status);

// Why a summary is out of date, as bits: 1 older transcript, 2 other template, 4 other language.
struct SummaryStaleReasons {
    static constexpr std::int64_t olderTranscript = 1;
    static constexpr std::int64_t otherTemplate = 2;
    static constexpr std::int64_t otherLanguage = 4;

    std::int64_t rawValue = 0;

    bool contains(std::int64_t flag) const noexcept { return (rawValue & flag) == flag; }
    friend bool operator==(const SummaryStaleReasons&, const SummaryStaleReasons&) = default;
};

struct MeetingStageLadder {
    struct Step {
        MeetingStage stage = MeetingStage::recording;
        MeetingStageStatus status = MeetingStageStatus::waiting();
        bool fromSavedVoices = false;
        SummaryStaleReasons summaryStaleReasons {};

        friend bool operator==(const Step&, const Step&) = default;
    };

    std::vector<Step> steps;

    // The status of the first step of that stage, none when the ladder has none.
    std::optional<MeetingStageStatus> status(MeetingStage stage) const;
    // The first step that is not settled: where attention is needed or processing resumes.
    std::optional<Step> headline() const;
    // The last stage whose result is stored (done or stale).
    std::optional<MeetingStage> deepestCompleted() const;
    friend bool operator==(const MeetingStageLadder&, const MeetingStageLadder&) = default;
};

std::ostream& operator<<(std::ostream& os, const MeetingStageLadder& ladder);

// The facts about one meeting the ladder is computed from.
struct MeetingStageInputs {
    bool hasAudio = false;
    bool importIncomplete = false;
    std::optional<jsonenc::Timestamp> audioPurgedAt {};
    bool hasTranscript = false;
    bool hasSpeakers = false;
    bool awaitingSpeakerNames = false;
    bool hasProtocol = false;
    bool protocolIsStale = false;
    bool protocolTemplateChanged = false;
    bool protocolLanguageChanged = false;
    bool speakersReviewedElsewhere = false;
    bool speakersNamedFromSavedVoices = false;
    std::optional<MeetingStage> liveStage {};
    std::optional<ProcessingHold> liveHold {};
    bool liveAwaitingNames = false;

    friend bool operator==(const MeetingStageInputs&, const MeetingStageInputs&) = default;
};

using MeetingStageRuntimes = std::map<MeetingStage, MeetingStageRuntime>;

namespace MeetingStageState {

// Four steps, one per stage in stage order.
MeetingStageLadder ladder(const MeetingStageInputs& inputs, ProcessingDepth depth, const MeetingStageRuntimes& runtime);

}  // namespace MeetingStageState
