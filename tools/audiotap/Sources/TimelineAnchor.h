#pragma once

#include <cstdint>
#include <optional>

namespace audiotap {

// Ties the frames of one output file to the host clock: before each buffer it says how many
// silent frames keep the file aligned after a gap (a device restart, an idle stream).
struct TimelineAnchor {
    int64_t rate = 16000;
    std::optional<double> anchorHostSeconds;
    int64_t framesWritten = 0;  // frames accounted for since the anchor, silence included
    // Gaps up to this many frames are left alone: host times estimated from a stream's timing
    // information wobble by a few milliseconds, and filling every wobble would put tiny runs of
    // silence inside continuous audio. Real gaps (and drift that has added up) are still filled.
    int64_t jitterToleranceFrames = 0;

    // The first call only sets the anchor. Later calls answer the frames missing between what
    // was written and where `hostSeconds` puts this buffer (never negative: an early buffer is
    // written right after the previous one), and count the gap and the buffer as written.
    // Every gap is answered in full, however long: both tracks of a recording must stay on one
    // clock, so the caller writes long gaps in pieces (`maxSilencePieceFrames`).
    int64_t silenceFramesBefore(double hostSeconds, int64_t frameCount) noexcept;

    friend bool operator==(const TimelineAnchor&, const TimelineAnchor&) = default;
};

// Largest run of silence written at once: one second at 16 kHz.
inline constexpr int64_t maxSilencePieceFrames = 16000;

}  // namespace audiotap
