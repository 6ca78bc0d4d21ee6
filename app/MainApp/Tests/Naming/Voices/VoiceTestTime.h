#pragma once

#include "Naming/Voices/VoiceRecords.h"

#include <chrono>
#include <cstdint>

// The voice tests' instants, written as Unix seconds.
inline VoiceTimestamp at(std::int64_t unixSeconds)
{
    return VoiceTimestamp(std::chrono::seconds(unixSeconds));
}
