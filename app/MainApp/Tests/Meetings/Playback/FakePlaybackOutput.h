#pragma once

#include "Meetings/Playback/PlaybackOutput.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A device that plays nothing: the test decides when a buffer has been heard and how far the
// play head is.
class FakeOutput final : public PlaybackOutput {
public:
    struct Shared {
        std::mutex mutex;
        std::deque<std::pair<std::int64_t, std::function<void()>>> scheduled;  // frames, playedBack
        std::int64_t scheduledFrames = 0;
        std::optional<std::int64_t> heard;
        std::atomic<bool> running = false, playing = false, shutDown = false;
        int stops = 0;
    };

    explicit FakeOutput(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }

    void schedule(const PlanarAudioBuffer& buffer, std::function<void()> playedBack) override
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->scheduledFrames += buffer.frameLength();
        m_shared->scheduled.emplace_back(buffer.frameLength(), std::move(playedBack));
    }
    bool start() override
    {
        m_shared->running = true;
        return true;
    }
    bool isRunning() const override { return m_shared->running; }
    void play() override { m_shared->playing = true; }
    bool isPlaying() const override { return m_shared->playing; }
    void stop() override
    {
        std::deque<std::pair<std::int64_t, std::function<void()>>> dropped;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->playing = false;
            m_shared->heard.reset();
            ++m_shared->stops;
            dropped.swap(m_shared->scheduled);
        }
        for (auto& [frames, playedBack] : dropped) {
            playedBack();  // as a device does: discarded buffers still report, late
        }
    }
    void shutdown() override
    {
        m_shared->shutDown = true;
        m_shared->running = false;
    }
    std::optional<std::int64_t> playedFrames() const override
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->heard;
    }

private:
    std::shared_ptr<Shared> m_shared;
};
