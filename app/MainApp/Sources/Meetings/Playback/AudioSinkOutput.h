#pragma once

#include "Meetings/Playback/PlaybackOutput.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class QAudioSink;
class QIODevice;
class QTimer;

// The default audio output through QAudioSink, which pulls the scheduled audio as it needs it. A
// buffer counts as heard once its last frame went to the sink and the sink no longer holds it.
// Lives on the main thread; schedule() may be called from any thread.
class AudioSinkOutput final : public QObject, public PlaybackOutput {
    Q_OBJECT
public:
    AudioSinkOutput(int sampleRate, int channels, QObject* parent = nullptr);
    ~AudioSinkOutput() override;

    void schedule(const PlanarAudioBuffer& buffer, std::function<void()> playedBack) override;
    bool start() override;
    bool isRunning() const override { return m_running; }
    void play() override;
    bool isPlaying() const override { return m_playing; }
    void stop() override;
    void shutdown() override;
    std::optional<std::int64_t> playedFrames() const override;

private:
    // Takes up to maxSize bytes of scheduled audio; the sink's reads end here.
    std::int64_t pull(char* data, std::int64_t maxSize);
    struct Pending {
        std::vector<char> bytes;  // interleaved float
        std::size_t offset = 0;
        std::int64_t endFrame = 0;  // frames written to the sink once this buffer is through
        std::function<void()> playedBack;
    };

    void deliverHeard();
    // Frames of scheduled audio the sink has played, not counting the silence it was given.
    std::int64_t heardFrames() const;
    // Frames the sink has taken and no longer holds, silence included.
    std::int64_t consumedFrames() const;

    int m_rate;
    int m_channels;
    std::unique_ptr<QIODevice> m_source;  // what the sink reads; outlives the sink
    std::unique_ptr<QAudioSink> m_sink;
    std::unique_ptr<QTimer> m_timer;
    mutable std::mutex m_mutex;
    std::deque<Pending> m_queued;   // not yet all written
    std::deque<Pending> m_written;  // written, waiting to be heard
    std::vector<std::vector<char>> m_spare;  // storage of blocks written through, for the next ones
    std::int64_t m_scheduledFrames = 0;
    std::int64_t m_writtenFrames = 0;  // silence included
    // Silence given to the sink while audio it took was still unheard, as (first frame, length)
    // in written frames; the runs the sink has played are folded into m_silenceHeard.
    std::deque<std::pair<std::int64_t, std::int64_t>> m_silence;
    std::int64_t m_silenceHeard = 0;
    bool m_running = false;
    bool m_playing = false;
    bool m_rendered = false;
};
