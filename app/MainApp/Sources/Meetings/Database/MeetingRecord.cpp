#include "Meetings/Database/MeetingRecord.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, const MeetingAudioLocation& location)
{
    switch (location.kind()) {
    case MeetingAudioLocation::Kind::absent:
        return os << "absent";
    case MeetingAudioLocation::Kind::local:
        return os << "local";
    case MeetingAudioLocation::Kind::offloaded:
        return os << "offloaded(" << location.destinationID() << ", " << location.remoteKey() << ')';
    }
    return os;
}

bool MeetingRecord::protocolTemplateChanged() const
{
    return hasProtocol && protocolTemplateID != protocolTemplateAppliedID;
}

bool MeetingRecord::protocolLanguageChanged() const
{
    return hasProtocol && protocolLanguage && protocolLanguage != protocolLanguageApplied;
}

MeetingStageInputs MeetingRecord::stageInputs() const
{
    return MeetingStageInputs {
        .hasAudio = hasAudio,
        .importIncomplete = importIncomplete,
        .audioPurgedAt = audioPurgedAt,
        .hasTranscript = hasTranscript,
        .hasSpeakers = hasSpeakers,
        .awaitingSpeakerNames = awaitingSpeakerNames,
        .hasProtocol = hasProtocol,
        .protocolIsStale = protocolIsStale,
        .protocolTemplateChanged = protocolTemplateChanged(),
        .protocolLanguageChanged = protocolLanguageChanged(),
        .speakersReviewedElsewhere = speakersReviewedElsewhere,
        .speakersNamedFromSavedVoices = speakersNamedFromSavedVoices,
        .liveStage = liveStage,
        .liveHold = liveHold,
        .liveAwaitingNames = liveAwaitingNames,
    };
}
