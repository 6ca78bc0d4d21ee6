#pragma once

#include "Capture/AudioProcessEvents.h"

#include <cstdint>
#include <optional>
#include <string>

namespace capturetest {

// One process's audio activity as the monitor's backend reports it.
inline AudioProcessActivity activity(uint32_t objectID, int32_t pid, bool input, bool output = false,
                                     std::optional<std::string> bundle = "org.example.call")
{
    return {.id = {objectID, pid},
            .bundleIdentifier = std::move(bundle),
            .inputRunning = input,
            .outputRunning = output,
            .isRunning = input || output};
}

}  // namespace capturetest
