#pragma once

namespace audiotap {

// Log subsystem of the audio tap library; its categories name the owning type.
inline constexpr const char* logSubsystem = "com.tallyhollow.audiotap";

}  // namespace audiotap
