#pragma once

#include "Meetings/Playback/MeetingAudioSource.h"
#include "Meetings/Playback/PlaybackOutput.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

class RecordingReader;
class SerialQueue;

// Plays one stored recording once, from any position: half-second blocks read on the session's
// own serial queue, three kept ahead of the play head. Every seek and stop starts a new
// generation; buffers and callbacks of an older one are dropped. No pause: the owner stops the
// session and opens a new one at the saved position.
class MeetingPlaybackSession : public std::enable_shared_from_this<MeetingPlaybackSession> {
public:
    struct Callbacks {
        std::function<void(std::uint64_t generation)> onEnded;
        std::function<void(std::uint64_t generation, MeetingAudioSourceError error)> onFailed;
        // Runs a function on the main thread; the owner's callbacks only ever run through it.
        std::function<void(std::function<void()>)> postToMain;
    };

    static constexpr int blocksAhead = 3;
    // Makes the output for the recording's rate and channel count.
    using OutputFactory = std::function<std::unique_ptr<PlaybackOutput>(int sampleRate, int channels)>;

    // Prepared: the output runs, up to three blocks are scheduled from frame 0, nothing plays.
    [[nodiscard]] static std::expected<std::shared_ptr<MeetingPlaybackSession>, MeetingAudioSourceError> open(
        std::unique_ptr<RecordingReader> reader, const OutputFactory& makeOutput, Callbacks callbacks);

    ~MeetingPlaybackSession();

    double duration() const noexcept { return m_duration; }
    std::uint32_t blockFrames() const noexcept { return m_blockFrames; }
    std::uint64_t generation() const;
    // Seconds from the start of the recording, not clamped to the duration.
    double positionSeconds();
    void play();
    [[nodiscard]] std::expected<void, MeetingAudioSourceError> seek(double seconds);
    void stop();
    // The default output changed: continue from where playback was, if it was playing.
    void handleRouteChange();

    // Frames per block: half a second, at least one.
    static std::uint32_t blockFrames(int sampleRate);

    struct Passkey {
        explicit Passkey() = default;
    };
    MeetingPlaybackSession(Passkey, std::unique_ptr<MeetingAudioSource> source, std::unique_ptr<PlaybackOutput> output,
                           Callbacks callbacks);

private:
    std::expected<void, MeetingAudioSourceError> prefill(std::uint64_t generation);
    std::expected<void, MeetingAudioSourceError> pumpOne(std::uint64_t generation);
    void scheduleBlock(const PlanarAudioBuffer& buffer, std::uint64_t generation);
    void bufferPlayedBack(std::uint64_t generation);
    void report(MeetingAudioSourceError error, std::uint64_t generation);
    void toMain(std::function<void(MeetingPlaybackSession&)> work);

    std::shared_ptr<MeetingAudioSource> m_source;  // queue only; a queued close keeps it alive
    std::unique_ptr<PlaybackOutput> m_output;
    Callbacks m_callbacks;
    std::unique_ptr<SerialQueue> m_queue;
    double m_duration = 0;
    double m_sampleRate = 0;
    std::uint32_t m_blockFrames = 1;

    mutable std::mutex m_generationMutex;
    std::uint64_t m_generation = 0;
    mutable std::mutex m_originMutex;
    std::int64_t m_originFrames = 0;
    mutable std::mutex m_positionMutex;
    double m_lastPosition = 0;

    PlanarAudioBuffer m_block;  // queue only: every block is read into the same storage
    int m_pendingBuffers = 0;  // queue only
    bool m_reachedEnd = false;  // queue only
    bool m_stopped = false;
};
