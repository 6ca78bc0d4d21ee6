#pragma once

#include "Meetings/Playback/MeetingAudioSource.h"

#include <cstdint>
#include <functional>
#include <optional>

// Where a playback session's frames go: an audio device, or a stand-in in tests. Buffers
// play in the order scheduled; schedule() copies what it keeps, so the caller reuses its buffer; `playedBack` fires once a buffer has actually been heard, on
// any thread, and also (late, harmlessly) for buffers that stop() discarded.
class PlaybackOutput {
public:
    virtual ~PlaybackOutput() = default;

    virtual void schedule(const PlanarAudioBuffer& buffer, std::function<void()> playedBack) = 0;
    // False when the device cannot start.
    virtual bool start() = 0;
    virtual bool isRunning() const = 0;
    virtual void play() = 0;
    virtual bool isPlaying() const = 0;
    // Stops playing and discards what was scheduled; the play head goes back to 0.
    virtual void stop() = 0;
    // Stops the device for good.
    virtual void shutdown() = 0;
    // Frames heard since the last stop(); none before the device has rendered anything.
    virtual std::optional<std::int64_t> playedFrames() const = 0;
};
