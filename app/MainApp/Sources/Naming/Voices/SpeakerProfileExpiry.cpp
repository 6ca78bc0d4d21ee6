#include "Naming/Voices/SpeakerProfileExpiry.h"

#include <algorithm>
#include <optional>

std::vector<std::string> SpeakerProfileExpiry::expiredNames(std::span<const StoredSpeaker> speakers,
                                                            VoiceTimestamp cutoff)
{
    std::vector<std::string> names;
    for (const StoredSpeaker& speaker : speakers) {
        std::optional<VoiceTimestamp> latest = speaker.lastUsed;
        const auto consider = [&](const std::optional<VoiceTimestamp>& date) {
            if (date && (!latest || *date > *latest)) {
                latest = date;
            }
        };
        for (const SpeakerConfirmation& confirmation : speaker.confirmations) {
            consider(confirmation.createdAt);
        }
        if (speaker.legacyBaseline) {
            consider(speaker.legacyBaseline->lastUsed);
        }
        if (!latest || *latest < cutoff) {
            names.push_back(speaker.name);
        }
    }
    return names;
}
