#include "LiveCaptions/CaptionChannelFeed.h"

#include <QCoreApplication>
#include <QMetaObject>

struct CaptionChannelFeed::Stream {
    mutable std::mutex lock;
    std::deque<audiotap::LiveAudioBuffer> buffers;
    bool open = false;
    bool wakePosted = false;
    std::size_t dropped = 0;
    std::shared_ptr<TaskCompletion> waiter;  // GUI thread only

    // From any thread: the consumer resumes on the GUI thread.
    void postWake(const std::shared_ptr<Stream>& self)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = std::weak_ptr<Stream>(self)] {
                if (const auto stream = weak.lock()) {
                    if (auto waiting = std::exchange(stream->waiter, nullptr)) waiting->finish();
                }
            },
            Qt::QueuedConnection);
    }
};

CaptionChannelFeed::CaptionChannelFeed() : m_stream(std::make_shared<Stream>()) { }

CaptionChannelFeed::~CaptionChannelFeed()
{
    {
        const std::lock_guard lock(m_stream->lock);
        m_stream->open = false;
        m_stream->buffers.clear();
    }
    // The consumer ends at its next wake.
    if (auto waiting = std::exchange(m_stream->waiter, nullptr)) waiting->finish();
}

audiotap::LiveSink CaptionChannelFeed::sink() const
{
    return [stream = m_stream](const audiotap::LiveAudioBuffer& buffer) {
        bool post = false;
        {
            const std::lock_guard lock(stream->lock);
            if (!stream->open) return;
            stream->buffers.push_back(buffer);
            if (stream->buffers.size() > capacity) {
                stream->buffers.pop_front();
                ++stream->dropped;
            }
            post = !std::exchange(stream->wakePosted, true);
        }
        if (post) stream->postWake(stream);
    };
}

bool CaptionChannelFeed::isBound() const
{
    const std::lock_guard lock(m_stream->lock);
    return m_stream->open;
}

std::size_t CaptionChannelFeed::droppedBuffers() const
{
    const std::lock_guard lock(m_stream->lock);
    return m_stream->dropped;
}

QCoro::Task<> CaptionChannelFeed::bind(std::shared_ptr<LiveCaptionPipeline> pipeline, std::function<Transform()> makeTransform)
{
    auto retiring = retire();
    co_await std::move(retiring);
    {
        const std::lock_guard lock(m_stream->lock);
        m_stream->buffers.clear();
        m_stream->open = true;
        m_stream->wakePosted = false;
    }
    m_consumerDone = std::make_shared<TaskCompletion>();
    consume(m_stream, std::move(pipeline), std::move(makeTransform), m_consumerDone);
}

QCoro::Task<> CaptionChannelFeed::retire()
{
    const auto done = m_consumerDone;
    {
        const std::lock_guard lock(m_stream->lock);
        m_stream->open = false;
    }
    if (auto waiting = std::exchange(m_stream->waiter, nullptr)) waiting->finish();
    if (done) co_await done->wait();
    if (m_consumerDone == done) m_consumerDone.reset();
}

QCoro::Task<> CaptionChannelFeed::consume(std::shared_ptr<Stream> stream, std::shared_ptr<LiveCaptionPipeline> pipeline,
                                          std::function<Transform()> makeTransform, std::shared_ptr<TaskCompletion> done)
{
    Transform transform = makeTransform ? makeTransform() : Transform{};
    for (;;) {
        std::deque<audiotap::LiveAudioBuffer> taken;
        bool open = false;
        {
            const std::lock_guard lock(stream->lock);
            taken.swap(stream->buffers);
            open = stream->open;
            if (taken.empty()) stream->wakePosted = false;
        }
        if (taken.empty()) {
            if (!open) break;
            auto waiting = std::make_shared<TaskCompletion>();
            stream->waiter = waiting;
            co_await waiting->wait();
            continue;
        }
        for (auto& buffer : taken) {
            std::optional<audiotap::LiveAudioBuffer> converted = transform ? transform(buffer) : std::optional(std::move(buffer));
            if (!converted) continue;
            auto ingesting = pipeline->ingest(std::move(*converted));
            co_await std::move(ingesting);
        }
    }
    done->finish();
}
