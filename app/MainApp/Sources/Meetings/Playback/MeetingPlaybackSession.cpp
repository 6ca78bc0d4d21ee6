#include "Meetings/Playback/MeetingPlaybackSession.h"

#include "Audio/Store/RecordingReader.h"
#include "Support/SerialQueue.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

namespace {
Q_LOGGING_CATEGORY(playbackLog, "com.tallyhollow.MeetingPlaybackSession")
}

std::uint32_t MeetingPlaybackSession::blockFrames(int sampleRate)
{
    return std::max<std::uint32_t>(1, std::uint32_t(double(sampleRate) * 0.5));
}

std::expected<std::shared_ptr<MeetingPlaybackSession>, MeetingAudioSourceError> MeetingPlaybackSession::open(
    std::unique_ptr<RecordingReader> reader, const OutputFactory& makeOutput, Callbacks callbacks)
{
    auto source = MeetingAudioSource::open(std::move(reader));
    if (!source) {
        return std::unexpected(source.error());
    }
    auto output = makeOutput((*source)->sampleRate(), (*source)->channelCount());
    auto session =
        std::make_shared<MeetingPlaybackSession>(Passkey {}, std::move(*source), std::move(output), std::move(callbacks));
    auto prefilled = session->m_queue->sync([&] { return session->prefill(0); });
    if (prefilled && !session->m_output->start()) {
        prefilled = std::unexpected(MeetingAudioSourceError::of(MeetingAudioSourceError::Kind::openFailed, -1));
    }
    if (!prefilled) {
        session->stop();
        session->m_queue->sync([] {});  // the source is closed before the error goes up
        return std::unexpected(prefilled.error());
    }
    return session;
}

MeetingPlaybackSession::MeetingPlaybackSession(Passkey, std::unique_ptr<MeetingAudioSource> source,
                                               std::unique_ptr<PlaybackOutput> output, Callbacks callbacks)
    : m_source(std::shared_ptr<MeetingAudioSource>(std::move(source)))
    , m_output(std::move(output))
    , m_callbacks(std::move(callbacks))
    , m_queue(std::make_unique<SerialQueue>("com.tallyhollow.meeting-audio-source"))
{
    m_sampleRate = double(m_source->sampleRate());
    m_duration = double(m_source->frameCount()) / m_sampleRate;
    m_blockFrames = blockFrames(m_source->sampleRate());
}

MeetingPlaybackSession::~MeetingPlaybackSession()
{
    if (m_queue->isCurrent()) {
        // The last owner let go inside a queue task: the worker cannot join itself, so another
        // thread waits for what is still queued and then ends it.
        std::thread([queue = std::move(m_queue)]() mutable { queue.reset(); }).detach();
        // A device belongs to the main thread; so does its end.
        if (m_callbacks.postToMain) {
            m_callbacks.postToMain([output = std::shared_ptr<PlaybackOutput>(std::move(m_output))] {});
        }
        return;
    }
    m_queue.reset();  // runs what is queued (a close, say) and joins
}

std::uint64_t MeetingPlaybackSession::generation() const
{
    std::lock_guard lock(m_generationMutex);
    return m_generation;
}

void MeetingPlaybackSession::toMain(std::function<void(MeetingPlaybackSession&)> work)
{
    if (!m_callbacks.postToMain) {
        return;
    }
    m_callbacks.postToMain([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void MeetingPlaybackSession::scheduleBlock(const PlanarAudioBuffer& buffer, std::uint64_t generation)
{
    ++m_pendingBuffers;
    m_output->schedule(buffer, [weak = weak_from_this(), generation] {
        if (const auto self = weak.lock()) {
            self->bufferPlayedBack(generation);
        }
    });
}

std::expected<void, MeetingAudioSourceError> MeetingPlaybackSession::prefill(std::uint64_t generation)
{
    for (int i = 0; i < blocksAhead && !m_reachedEnd; ++i) {
        if (auto pumped = pumpOne(generation); !pumped) {
            return pumped;
        }
    }
    return {};
}

std::expected<void, MeetingAudioSourceError> MeetingPlaybackSession::pumpOne(std::uint64_t generation)
{
    if (m_reachedEnd) {
        return {};
    }
    const auto frames = m_source->readInto(m_blockFrames, m_block);
    if (!frames) {
        return std::unexpected(frames.error());
    }
    if (*frames == 0) {
        m_reachedEnd = true;
    } else {
        scheduleBlock(m_block, generation);
    }
    return {};
}

void MeetingPlaybackSession::bufferPlayedBack(std::uint64_t generation)
{
    // Called on the device's thread: only hop to the queue there.
    m_queue->post([weak = weak_from_this(), generation] {
        const auto self = weak.lock();
        if (!self || generation != self->generation()) {
            return;  // a seek or stop replaced that schedule
        }
        self->m_pendingBuffers = std::max(0, self->m_pendingBuffers - 1);
        if (auto pumped = self->pumpOne(generation); !pumped) {
            self->report(pumped.error(), generation);
            return;
        }
        if (self->m_reachedEnd && self->m_pendingBuffers == 0) {
            self->toMain([generation](MeetingPlaybackSession& session) {
                if (session.m_callbacks.onEnded) {
                    session.m_callbacks.onEnded(generation);
                }
            });
        }
    });
}

void MeetingPlaybackSession::report(MeetingAudioSourceError error, std::uint64_t generation)
{
    std::ostringstream description;
    description << error;
    qCWarning(playbackLog).noquote() << "playback_stream_failed:" << QString::fromStdString(description.str());
    toMain([error = std::move(error), generation](MeetingPlaybackSession& session) {
        if (session.m_callbacks.onFailed) {
            session.m_callbacks.onFailed(generation, error);
        }
    });
}

double MeetingPlaybackSession::positionSeconds()
{
    if (const auto played = m_output->playedFrames()) {
        std::int64_t origin = 0;
        {
            std::lock_guard lock(m_originMutex);
            origin = m_originFrames;
        }
        double position = double(origin + *played) / m_sampleRate;
        if (!std::isfinite(position) || position < 0) {
            position = 0;
        }
        std::lock_guard lock(m_positionMutex);
        m_lastPosition = position;
        return position;
    }
    std::lock_guard lock(m_positionMutex);
    return m_lastPosition;
}

void MeetingPlaybackSession::play()
{
    if (!m_output->isRunning()) {
        (void)m_output->start();  // the output is told to play regardless
    }
    m_output->play();
}

std::expected<void, MeetingAudioSourceError> MeetingPlaybackSession::seek(double target)
{
    const double seconds = std::max(0.0, std::min(m_duration, std::isnan(target) ? 0.0 : target));
    const auto frames = std::int64_t(m_sampleRate * seconds);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_generationMutex);
        generation = ++m_generation;
    }
    m_output->stop();
    auto atEnd = m_queue->sync([&]() -> std::expected<bool, MeetingAudioSourceError> {
        m_pendingBuffers = 0;
        m_reachedEnd = false;
        if (auto sought = m_source->seek(frames); !sought) {
            return std::unexpected(sought.error());
        }
        if (auto filled = prefill(generation); !filled) {
            return std::unexpected(filled.error());
        }
        return m_reachedEnd && m_pendingBuffers == 0;
    });
    if (!atEnd) {
        return std::unexpected(atEnd.error());
    }
    {
        std::lock_guard lock(m_originMutex);
        m_originFrames = frames;
    }
    {
        std::lock_guard lock(m_positionMutex);
        m_lastPosition = double(frames) / m_sampleRate;
    }
    if (*atEnd) {
        toMain([generation](MeetingPlaybackSession& session) {
            if (session.m_callbacks.onEnded) {
                session.m_callbacks.onEnded(generation);
            }
        });
    } else {
        play();
    }
    return {};
}

void MeetingPlaybackSession::stop()
{
    {
        std::lock_guard lock(m_generationMutex);
        ++m_generation;
    }
    m_output->stop();
    m_output->shutdown();
    m_stopped = true;
    // After any block read already queued there.
    m_queue->post([source = m_source] { source->close(); });
}

void MeetingPlaybackSession::handleRouteChange()
{
    if (m_stopped || !m_output->isPlaying()) {
        return;
    }
    const double position = positionSeconds();
    const std::uint64_t before = generation();
    if (auto sought = seek(position); !sought) {
        stop();
        report(sought.error(), before);
    }
}
