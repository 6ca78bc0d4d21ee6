#include "Meetings/Playback/AudioSinkOutput.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// What the sink pulls the scheduled audio from. It is never at its end: Qt 6.4's PulseAudio sink
// answers a stream that ran dry with its source at the end (which a pushed-to sink's own source
// always is) by draining it, and the drain's answer calls back into the sink even after the sink
// was deleted.
class ScheduledAudioPullDevice final : public QIODevice {
public:
    explicit ScheduledAudioPullDevice(std::function<std::int64_t(char*, std::int64_t)> pull)
        : m_pull(std::move(pull))
    {
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }  // also asked on the sound server's thread
    // The sink stops reading when a read finds nothing and waits for this.
    void announce() { Q_EMIT readyRead(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override { return m_pull(data, maxSize); }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::function<std::int64_t(char*, std::int64_t)> m_pull;
};

}  // namespace

AudioSinkOutput::AudioSinkOutput(int sampleRate, int channels, QObject* parent)
    : QObject(parent)
    , m_rate(sampleRate)
    , m_channels(channels)
    , m_source(std::make_unique<ScheduledAudioPullDevice>(
          [this](char* data, std::int64_t maxSize) { return pull(data, maxSize); }))
    , m_timer(std::make_unique<QTimer>())
{
    m_source->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_timer->setInterval(10);
    connect(m_timer.get(), &QTimer::timeout, this, [this] {
        bool waiting = false;
        {
            std::lock_guard lock(m_mutex);
            waiting = !m_queued.empty();
        }
        if (waiting) {
            static_cast<ScheduledAudioPullDevice*>(m_source.get())->announce();
        }
        deliverHeard();
    });
}

AudioSinkOutput::~AudioSinkOutput()
{
    shutdown();
}

void AudioSinkOutput::schedule(const PlanarAudioBuffer& buffer, std::function<void()> playedBack)
{
    Pending pending;
    {
        std::lock_guard lock(m_mutex);
        if (!m_spare.empty()) {
            pending.bytes = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    const std::int64_t frames = buffer.frameLength();
    pending.bytes.resize(std::size_t(frames) * std::size_t(m_channels) * sizeof(float));
    auto* out = reinterpret_cast<float*>(pending.bytes.data());
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < m_channels; ++c) {
            const auto& plane = buffer.channels[std::size_t(std::min<int>(c, int(buffer.channels.size()) - 1))];
            out[f * m_channels + c] = plane[std::size_t(f)];
        }
    }
    pending.playedBack = std::move(playedBack);
    std::lock_guard lock(m_mutex);
    m_scheduledFrames += frames;
    pending.endFrame = m_scheduledFrames;
    m_queued.push_back(std::move(pending));
}

bool AudioSinkOutput::start()
{
    QAudioFormat format;
    format.setSampleRate(m_rate);
    format.setChannelCount(m_channels);
    format.setSampleFormat(QAudioFormat::Float);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    m_running = !device.isNull() && device.isFormatSupported(format);
    return m_running;
}

void AudioSinkOutput::play()
{
    if (!m_running && !start()) {
        return;
    }
    if (!m_sink) {
        // Made when playing starts, for the default output of that moment.
        QAudioFormat format;
        format.setSampleRate(m_rate);
        format.setChannelCount(m_channels);
        format.setSampleFormat(QAudioFormat::Float);
        m_sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
    }
    if (!m_playing) {
        m_sink->start(m_source.get());
        m_playing = m_sink->error() == QAudio::NoError && m_sink->state() != QAudio::StoppedState;
        m_timer->start();
    }
}

std::int64_t AudioSinkOutput::pull(char* data, std::int64_t maxSize)
{
    std::lock_guard lock(m_mutex);
    std::int64_t copied = 0;
    const std::int64_t frameBytes = std::int64_t(m_channels * sizeof(float));
    maxSize -= maxSize % frameBytes;
    while (copied < maxSize && !m_queued.empty()) {
        Pending& front = m_queued.front();
        const std::int64_t take = std::min<std::int64_t>(maxSize - copied, std::int64_t(front.bytes.size() - front.offset));
        std::memcpy(data + copied, front.bytes.data() + front.offset, std::size_t(take));
        front.offset += std::size_t(take);
        copied += take;
        m_writtenFrames += take / frameBytes;
        if (front.offset == front.bytes.size()) {
            if (m_spare.size() < 2) {  // enough for the next blocks; more would only hold memory
                m_spare.push_back(std::move(front.bytes));
            }
            front.bytes = {};
            m_written.push_back(std::move(front));
            m_queued.pop_front();
        }
    }
    if (copied > 0) {
        m_rendered = true;
    }
    // Nothing new to give while audio already given is unheard: give silence. After a run dry
    // the sound server holds back what it has until its buffer fills again, so without it the
    // last moments would never be played and the end never reached.
    if (copied < maxSize && m_queued.empty() && !m_written.empty()) {
        const std::int64_t frames = (maxSize - copied) / frameBytes;
        std::memset(data + copied, 0, std::size_t(frames * frameBytes));
        if (!m_silence.empty() && m_silence.back().first + m_silence.back().second == m_writtenFrames) {
            m_silence.back().second += frames;
        } else {
            m_silence.emplace_back(m_writtenFrames, frames);
        }
        m_writtenFrames += frames;
        copied += frames * frameBytes;
    }
    return copied;
}

std::int64_t AudioSinkOutput::consumedFrames() const
{
    if (!m_sink) {
        return 0;
    }
    // What went to the sink minus what it still holds. Qt 6.4's PulseAudio sink reports
    // processedUSecs() in units that do not follow the stream's rate, so it is not used.
    const std::int64_t held = std::int64_t(m_sink->bufferSize() - m_sink->bytesFree()) / std::int64_t(m_channels * sizeof(float));
    return std::max<std::int64_t>(0, m_writtenFrames - std::max<std::int64_t>(0, held));
}

std::int64_t AudioSinkOutput::heardFrames() const
{
    const std::int64_t consumed = consumedFrames();
    std::int64_t silence = m_silenceHeard;
    for (const auto& [first, length] : m_silence) {
        silence += std::clamp<std::int64_t>(consumed - first, 0, length);
    }
    return std::max<std::int64_t>(0, consumed - silence);
}

void AudioSinkOutput::deliverHeard()
{
    std::vector<std::function<void()>> heard;
    {
        std::lock_guard lock(m_mutex);
        const std::int64_t frames = heardFrames();
        const std::int64_t consumed = consumedFrames();
        while (!m_silence.empty() && m_silence.front().first + m_silence.front().second <= consumed) {
            m_silenceHeard += m_silence.front().second;
            m_silence.pop_front();
        }
        while (!m_written.empty() && m_written.front().endFrame <= frames) {
            heard.push_back(std::move(m_written.front().playedBack));
            m_written.pop_front();
        }
    }
    for (auto& callback : heard) {
        callback();
    }
}

void AudioSinkOutput::stop()
{
    m_timer->stop();
    if (m_sink) {
        m_sink->reset();  // drops what the sink holds and restarts its clock
    }
    m_playing = false;
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        for (auto* list : {&m_written, &m_queued}) {
            for (auto& pending : *list) {
                dropped.push_back(std::move(pending.playedBack));
            }
            list->clear();
        }
        m_scheduledFrames = 0;
        m_writtenFrames = 0;
        m_silence.clear();
        m_silenceHeard = 0;
        m_rendered = false;
    }
    for (auto& callback : dropped) {
        callback();  // stale by now: the session drops them by generation
    }
}

void AudioSinkOutput::shutdown()
{
    if (m_sink) {
        stop();
        m_sink.reset();
    }
    m_running = false;
}

std::optional<std::int64_t> AudioSinkOutput::playedFrames() const
{
    std::lock_guard lock(m_mutex);
    if (!m_rendered || !m_sink) {
        return std::nullopt;
    }
    return heardFrames();
}
