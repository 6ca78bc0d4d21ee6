#pragma once

#include "AudioUtilities.h"
#include "ASR/LiveCaptionInterfaces.h"
#include "Support/SingleFlight.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// One channel's way from the capture thread to its caption pipeline: the sink only queues the
// buffer under a lock (keeping the newest 1024), and a GUI-thread task drains the queue into the
// pipeline, one buffer at a time. Buffers arriving while no pipeline is bound are dropped.
class CaptionChannelFeed {
public:
    using Transform = std::function<std::optional<audiotap::LiveAudioBuffer>(const audiotap::LiveAudioBuffer&)>;
    static constexpr std::size_t capacity = 1024;

    CaptionChannelFeed();
    ~CaptionChannelFeed();
    CaptionChannelFeed(const CaptionChannelFeed&) = delete;
    CaptionChannelFeed& operator=(const CaptionChannelFeed&) = delete;

    // Callable from any thread, for as long as anyone holds it.
    audiotap::LiveSink sink() const;
    // Retires the current binding, then feeds `pipeline` through a transform made once.
    QCoro::Task<> bind(std::shared_ptr<LiveCaptionPipeline> pipeline, std::function<Transform()> makeTransform);
    // Stops taking buffers and returns once every queued buffer has been ingested.
    QCoro::Task<> retire();

    bool isBound() const;
    std::size_t droppedBuffers() const;

private:
    struct Stream;
    static QCoro::Task<> consume(std::shared_ptr<Stream> stream, std::shared_ptr<LiveCaptionPipeline> pipeline,
                                 std::function<Transform()> makeTransform, std::shared_ptr<TaskCompletion> done);

    std::shared_ptr<Stream> m_stream;
    std::shared_ptr<TaskCompletion> m_consumerDone;
};
