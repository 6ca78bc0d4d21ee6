#pragma once

#include "Capture/CaptureEvidence.h"
#include "Meetings/Database/MeetingStageLadder.h"
#include "Meetings/Database/ProcessingHold.h"
#include "Meetings/Database/Workspace.h"
#include "Support/JsonEncoding.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// What the pipeline is doing with one meeting right now.
struct MeetingLiveState {
    MeetingStage stage = MeetingStage::recording;
    std::optional<ProcessingHold> hold {};
    bool awaitingNames = false;

    friend bool operator==(const MeetingLiveState&, const MeetingLiveState&) = default;
};

// Where a meeting's mix recording is.
class MeetingAudioLocation {
public:
    enum class Kind { absent, local, offloaded };

    static MeetingAudioLocation absent() { return MeetingAudioLocation(Kind::absent, {}, {}); }
    static MeetingAudioLocation local() { return MeetingAudioLocation(Kind::local, {}, {}); }
    static MeetingAudioLocation offloaded(std::string destinationID, std::string remoteKey)
    {
        return MeetingAudioLocation(Kind::offloaded, std::move(destinationID), std::move(remoteKey));
    }

    Kind kind() const noexcept { return m_kind; }
    // Only for offloaded.
    const std::string& destinationID() const noexcept { return m_destinationID; }
    const std::string& remoteKey() const noexcept { return m_remoteKey; }

    friend bool operator==(const MeetingAudioLocation&, const MeetingAudioLocation&) = default;

private:
    MeetingAudioLocation(Kind kind, std::string destinationID, std::string remoteKey)
        : m_kind(kind)
        , m_destinationID(std::move(destinationID))
        , m_remoteKey(std::move(remoteKey))
    {
    }

    Kind m_kind;
    std::string m_destinationID;
    std::string m_remoteKey;
};

std::ostream& operator<<(std::ostream& os, const MeetingAudioLocation& location);

// One stored meeting as the interface sees it: the row, facts from other tables and, filled
// in by the meetings list, the stage ladder and the pipeline's live state. A plain value;
// two records are equal only when every field is.
struct MeetingRecord {
    std::string slug;  // also the record's identity
    WorkspaceID workspaceID;
    std::string title;
    std::optional<std::string> autoTitle {};  // the title an undo of the AI title brings back
    std::optional<std::string> appName {};
    jsonenc::Timestamp startedAt {};
    std::optional<double> durationSeconds {};
    std::optional<std::vector<std::string>> languages {};
    std::vector<std::string> warnings;
    std::optional<CaptureEvidence> captureEvidence {};
    bool hasTranscript = false;
    bool hasProtocol = false;
    bool hasAudio = false;
    bool importIncomplete = false;
    std::optional<jsonenc::Timestamp> audioPurgedAt {};
    bool hasSpeakers = false;
    bool awaitingSpeakerNames = false;
    bool protocolIsStale = false;
    bool speakersReviewedElsewhere = false;
    bool speakersNamedFromSavedVoices = false;
    bool recordedUnderRecordOnly = false;
    std::optional<std::string> protocolTemplateID {};
    std::optional<std::string> protocolTemplateAppliedID {};
    std::optional<std::string> protocolLanguage {};
    std::optional<std::string> protocolLanguageApplied {};
    MeetingStageLadder ladder {};
    std::optional<MeetingStage> liveStage {};
    std::optional<ProcessingHold> liveHold {};
    bool liveAwaitingNames = false;
    bool summaryUpdateRunning = false;
    std::optional<std::filesystem::path> mixURL {};  // the local mix file, when there is one
    MeetingAudioLocation audioLocation = MeetingAudioLocation::absent();
    jsonenc::Timestamp updatedAt {};

    const std::string& id() const noexcept { return slug; }

    // A summary exists and the chosen template is not the one it was written with (an absent
    // choice differs from a present one).
    bool protocolTemplateChanged() const;
    // A summary exists, a language is chosen and it is not the one the summary is in. No
    // choice is never a change.
    bool protocolLanguageChanged() const;
    // What the stage ladder is computed from.
    MeetingStageInputs stageInputs() const;

    friend bool operator==(const MeetingRecord&, const MeetingRecord&) = default;
};
