#pragma once

#include "Naming/Voices/VoiceRecords.h"

#include <span>
#include <string>
#include <vector>

// Which saved voices nobody used or confirmed for too long.
struct SpeakerProfileExpiry {
    // A voice expires when the latest of its last use, its newest confirmation and its
    // baseline's last use is before `cutoff`, or when it has none of them. List order.
    static std::vector<std::string> expiredNames(std::span<const StoredSpeaker> speakers, VoiceTimestamp cutoff);
};
