#include "Meetings/Playback/MeetingAudioSource.h"

#include "Audio/Store/RecordingReader.h"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <span>
#include <string_view>

namespace {

using Error = MeetingAudioSourceError;
using Kind = MeetingAudioSourceError::Kind;

// What the library callbacks share: the reader, a position, and a reader failure parked for
// the source to report (the callbacks cannot throw across C code).
struct ReadContext {
    std::unique_ptr<RecordingReader> reader;
    std::uint64_t position = 0;
    std::optional<RecordingStoreError> lastError;

    std::uint64_t size() const { return reader->plaintextSize(); }

    // Bytes at the position; -1 when the reader failed (parked).
    std::int64_t readInto(void* buffer, std::uint64_t count)
    {
        if (position >= size()) {
            return 0;
        }
        count = std::min(count, size() - position);
        // Straight into the library's buffer: no allocation or extra copy per read.
        auto got = reader->readInto(position, std::span(static_cast<std::uint8_t*>(buffer), std::size_t(count)));
        if (!got) {
            lastError = got.error();
            return -1;
        }
        position += *got;
        return std::int64_t(*got);
    }
};

// Shapes `buffer` to `channels` planes of `frames` frames. Resizing within a plane's capacity
// neither allocates nor fills.
void shapePlanes(PlanarAudioBuffer& buffer, int channels, std::size_t frames)
{
    buffer.channels.resize(std::size_t(channels));
    for (auto& plane : buffer.channels) {
        plane.resize(frames);
    }
}

bool isRiffWave(ReadContext& context)
{
    std::array<std::uint8_t, 12> head {};
    context.position = 0;
    const auto got = context.readInto(head.data(), head.size());
    context.position = 0;
    return got == 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

}  // namespace

struct MeetingAudioSource::Decoder {
    explicit Decoder(std::unique_ptr<RecordingReader> reader) { context.reader = std::move(reader); }
    virtual ~Decoder() = default;
    // Frames read into `buffer`, 0 at the end.
    virtual std::expected<std::int64_t, Error> readInto(std::uint32_t frames, PlanarAudioBuffer& buffer) = 0;
    virtual std::expected<void, Error> seek(std::int64_t frame) = 0;
    virtual void closeDecoder() = 0;

    void close()
    {
        if (!closed) {
            closeDecoder();
            closed = true;
        }
        if (context.reader) {
            context.reader->close();  // gives the use lease back
        }
    }

    ReadContext context;
    int rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    bool closed = false;
};

namespace {

// ---- RIFF/WAVE through libsndfile's virtual I/O ------------------------------------------

sf_count_t sfLength(void* data)
{
    return sf_count_t(static_cast<ReadContext*>(data)->size());
}

sf_count_t sfSeek(sf_count_t offset, int whence, void* data)
{
    auto* context = static_cast<ReadContext*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = std::int64_t(context->position);
    } else if (whence == SEEK_END) {
        base = std::int64_t(context->size());
    }
    context->position = std::uint64_t(std::max<std::int64_t>(0, base + offset));
    return sf_count_t(context->position);
}

sf_count_t sfRead(void* buffer, sf_count_t count, void* data)
{
    const auto got = static_cast<ReadContext*>(data)->readInto(buffer, std::uint64_t(std::max<sf_count_t>(0, count)));
    return got < 0 ? 0 : got;
}

sf_count_t sfWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sfTell(void* data)
{
    return sf_count_t(static_cast<ReadContext*>(data)->position);
}

struct SndfileDecoder final : MeetingAudioSource::Decoder {
    using Decoder::Decoder;
    ~SndfileDecoder() override { close(); }

    std::optional<Error> open()
    {
        io = SF_VIRTUAL_IO {sfLength, sfSeek, sfRead, sfWrite, sfTell};
        SF_INFO info {};
        file = sf_open_virtual(&io, SFM_READ, &info, &context);
        if (!file) {
            if (context.lastError) {
                return Error::fromReader(*context.lastError);
            }
            return Error::of(Kind::openFailed, sf_error(nullptr));
        }
        rate = info.samplerate;
        channels = info.channels;
        frames = info.frames;
        if (rate <= 0 || channels <= 0) {
            return Error::of(Kind::formatUnsupported, sf_error(file));
        }
        if (frames <= 0) {
            return Error::empty();
        }
        return std::nullopt;
    }

    std::expected<std::int64_t, Error> readInto(std::uint32_t count, PlanarAudioBuffer& buffer) override
    {
        if (!file) {
            return 0;
        }
        // Grows only: a short read at the end must not make the next full one allocate again.
        const std::size_t wanted = std::size_t(count) * std::size_t(channels);
        if (interleaved.size() < wanted) {
            interleaved.resize(wanted);
        }
        context.lastError.reset();
        const sf_count_t got = sf_readf_float(file, interleaved.data(), sf_count_t(count));
        if (context.lastError) {
            return std::unexpected(Error::fromReader(*context.lastError));
        }
        if (const int status = sf_error(file); status != SF_ERR_NO_ERROR) {
            return std::unexpected(Error::of(Kind::readFailed, status));
        }
        if (got <= 0) {
            return 0;
        }
        shapePlanes(buffer, channels, std::size_t(got));
        // Plain pointers: this loop touches every sample of an hour-long recording.
        const float* source = interleaved.data();
        for (int c = 0; c < channels; ++c) {
            float* target = buffer.channels[std::size_t(c)].data();
            const float* from = source + c;
            for (sf_count_t f = 0; f < got; ++f, from += channels) {
                target[f] = *from;
            }
        }
        return std::int64_t(got);
    }

    std::expected<void, Error> seek(std::int64_t frame) override
    {
        if (!file) {
            return {};
        }
        if (sf_seek(file, std::clamp<std::int64_t>(frame, 0, frames), SEEK_SET) < 0) {
            return std::unexpected(Error::of(Kind::seekFailed, sf_error(file)));
        }
        return {};
    }

    void closeDecoder() override
    {
        if (file) {
            sf_close(file);
            file = nullptr;
        }
    }

    SF_VIRTUAL_IO io {};
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;
};

// ---- Every other container through FFmpeg over a custom AVIOContext ----------------------

int avRead(void* opaque, std::uint8_t* buffer, int size)
{
    const auto got = static_cast<ReadContext*>(opaque)->readInto(buffer, std::uint64_t(std::max(0, size)));
    if (got < 0) {
        return AVERROR(EIO);
    }
    return got == 0 ? AVERROR_EOF : int(got);
}

std::int64_t avSeek(void* opaque, std::int64_t offset, int whence)
{
    auto* context = static_cast<ReadContext*>(opaque);
    if (whence & AVSEEK_SIZE) {
        return std::int64_t(context->size());
    }
    return sfSeek(offset, whence & ~AVSEEK_FORCE, opaque);
}

// Formats that open further files by name: a stored recording must never reach beyond itself.
bool isPlaylistFormat(std::string_view name)
{
    for (const std::string_view refused : {"hls", "applehttp", "concat", "ffconcat", "m3u8", "dash", "webm_dash_manifest"}) {
        if (name.find(refused) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

struct FFmpegDecoder final : MeetingAudioSource::Decoder {
    using Decoder::Decoder;
    ~FFmpegDecoder() override { close(); }

    std::optional<Error> open()
    {
        constexpr int bufferSize = 64 * 1024;
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
        if (!buffer) {
            return Error::of(Kind::openFailed, AVERROR(ENOMEM));
        }
        io = avio_alloc_context(buffer, bufferSize, 0, &context, avRead, nullptr, avSeek);
        if (!io) {
            av_free(buffer);
            return Error::of(Kind::openFailed, AVERROR(ENOMEM));
        }
        const AVInputFormat* input = nullptr;
        int status = av_probe_input_buffer2(io, &input, "", nullptr, 0, 0);
        if (status < 0 || !input) {
            return context.lastError ? Error::fromReader(*context.lastError) : Error::of(Kind::openFailed, status);
        }
        if (isPlaylistFormat(input->name)) {
            return Error::of(Kind::openFailed, AVERROR_INVALIDDATA);
        }
        format = avformat_alloc_context();
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        status = avformat_open_input(&format, nullptr, input, nullptr);
        if (status < 0) {
            format = nullptr;  // freed by the failed open
            return context.lastError ? Error::fromReader(*context.lastError) : Error::of(Kind::openFailed, status);
        }
        if ((status = avformat_find_stream_info(format, nullptr)) < 0) {
            return context.lastError ? Error::fromReader(*context.lastError) : Error::of(Kind::openFailed, status);
        }
        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || !codec) {
            return Error::of(Kind::formatUnsupported, streamIndex < 0 ? streamIndex : AVERROR_DECODER_NOT_FOUND);
        }
        AVStream* stream = format->streams[streamIndex];
        decoder = avcodec_alloc_context3(codec);
        if (!decoder || (status = avcodec_parameters_to_context(decoder, stream->codecpar)) < 0
            || (status = avcodec_open2(decoder, codec, nullptr)) < 0) {
            return Error::of(Kind::formatUnsupported, decoder ? status : AVERROR(ENOMEM));
        }
        rate = decoder->sample_rate;
        channels = decoder->ch_layout.nb_channels;
        if (rate <= 0 || channels <= 0) {
            return Error::of(Kind::formatUnsupported, AVERROR_INVALIDDATA);
        }
        AVChannelLayout layout {};
        av_channel_layout_copy(&layout, &decoder->ch_layout);
        status = swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLTP, rate, &layout, decoder->sample_fmt,
                                     rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (status < 0 || (status = swr_init(resampler)) < 0) {
            return Error::of(Kind::formatUnsupported, status);
        }
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            frames = av_rescale_q(stream->duration, stream->time_base, AVRational {1, rate});
        } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            frames = av_rescale(format->duration, rate, AV_TIME_BASE);
        }
        if (frames <= 0) {
            return Error::empty();
        }
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        pending.assign(std::size_t(channels), {});
        if (stream->start_time != AV_NOPTS_VALUE) {
            startOffset = av_rescale_q(stream->start_time, stream->time_base, AVRational {1, rate});
        }
        return std::nullopt;
    }

    // Decodes until `wanted` frames wait or the stream ends.
    std::optional<Error> fill(std::size_t wanted)
    {
        while (pending.front().size() - consumed < wanted && !ended) {
            int status = avcodec_receive_frame(decoder, frame);
            if (status == 0) {
                append();
                av_frame_unref(frame);
                continue;
            }
            if (status == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (status != AVERROR(EAGAIN)) {
                return Error::of(Kind::readFailed, status);
            }
            status = av_read_frame(format, packet);
            if (context.lastError) {
                return Error::fromReader(*context.lastError);
            }
            if (status == AVERROR_EOF) {
                avcodec_send_packet(decoder, nullptr);  // drain
                continue;
            }
            if (status < 0) {
                return Error::of(Kind::readFailed, status);
            }
            if (packet->stream_index == streamIndex) {
                status = avcodec_send_packet(decoder, packet);
                // A damaged packet is skipped as players do; only the reader's failures stop us.
                (void)status;
            }
            av_packet_unref(packet);
        }
        return std::nullopt;
    }

    void append()
    {
        const AVStream* stream = format->streams[streamIndex];
        const std::int64_t pts = frame->best_effort_timestamp;
        std::int64_t first = nextSample;
        if (pts != AV_NOPTS_VALUE) {
            first = av_rescale_q(pts, stream->time_base, AVRational {1, rate}) - startOffset;
        }
        // Kept between frames: a decoder hands out thousands of them per minute.
        if (converted.size() < std::size_t(frame->nb_samples) * std::size_t(channels)) {
            converted.resize(std::size_t(frame->nb_samples) * std::size_t(channels));
        }
        float* const planes = converted.data();
        convertedPlanes.resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c) {
            convertedPlanes[std::size_t(c)] = reinterpret_cast<std::uint8_t*>(planes + std::size_t(c) * std::size_t(frame->nb_samples));
        }
        const int got = swr_convert(resampler, convertedPlanes.data(), frame->nb_samples,
                                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got <= 0) {
            return;
        }
        // After a seek the decoder starts before the target: drop what lies before it.
        const std::int64_t skip = std::clamp<std::int64_t>(skipUntil - first, 0, got);
        for (int c = 0; c < channels; ++c) {
            const float* plane = planes + std::size_t(c) * std::size_t(frame->nb_samples);
            pending[std::size_t(c)].insert(pending[std::size_t(c)].end(), plane + skip, plane + got);
        }
        nextSample = first + got;
    }

    std::expected<std::int64_t, Error> readInto(std::uint32_t count, PlanarAudioBuffer& buffer) override
    {
        if (!decoder) {
            return 0;
        }
        context.lastError.reset();
        if (auto failed = fill(count)) {
            return std::unexpected(*failed);
        }
        const std::size_t available = std::min<std::size_t>(count, pending.front().size() - consumed);
        if (available == 0) {
            return 0;
        }
        buffer.channels.resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c) {
            auto& plane = pending[std::size_t(c)];
            buffer.channels[std::size_t(c)].assign(plane.begin() + std::ptrdiff_t(consumed),
                                                    plane.begin() + std::ptrdiff_t(consumed + available));
        }
        consumed += available;
        if (consumed > 1 << 20) {  // keep the queue short without moving memory on every read
            for (auto& plane : pending) {
                plane.erase(plane.begin(), plane.begin() + std::ptrdiff_t(consumed));
            }
            consumed = 0;
        }
        return std::int64_t(available);
    }

    std::expected<void, Error> seek(std::int64_t target) override
    {
        if (!decoder) {
            return {};
        }
        target = std::clamp<std::int64_t>(target, 0, frames);
        const AVStream* stream = format->streams[streamIndex];
        // Land a little early: codecs with a bit reservoir (MP3) decode silence for the first
        // frames after a jump, which the skip to the target then drops.
        const std::int64_t preroll = rate / 5;
        std::int64_t timestamp = av_rescale_q(std::max<std::int64_t>(0, target - preroll), AVRational {1, rate},
                                              stream->time_base);
        timestamp += av_rescale_q(startOffset, AVRational {1, rate}, stream->time_base);
        context.lastError.reset();
        const int status = av_seek_frame(format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
        if (context.lastError) {
            return std::unexpected(Error::fromReader(*context.lastError));
        }
        if (status < 0) {
            return std::unexpected(Error::of(Kind::seekFailed, status));
        }
        avcodec_flush_buffers(decoder);
        for (auto& plane : pending) {
            plane.clear();
        }
        consumed = 0;
        ended = false;
        skipUntil = target;
        nextSample = target;
        return {};
    }

    void closeDecoder() override
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    std::vector<std::vector<float>> pending;
    std::vector<float> converted;                 // one decoded frame, planar
    std::vector<std::uint8_t*> convertedPlanes;   // where swr_convert writes each plane
    std::size_t consumed = 0;
    std::int64_t nextSample = 0;
    std::int64_t skipUntil = 0;
    std::int64_t startOffset = 0;  // the stream's start time, in samples
    bool ended = false;
};

}  // namespace

std::string MeetingAudioSourceError::userMessage() const
{
    switch (kind) {
    case Kind::openFailed:
        return "The recording could not be opened.";
    case Kind::formatUnsupported:
        return "The recording's audio format cannot be played.";
    case Kind::readFailed:
        return "The recording could not be read.";
    case Kind::seekFailed:
        return "Could not jump to that point of the recording.";
    case Kind::reader:
        return readerError ? readerError->userMessage() : "The recording could not be read.";
    case Kind::emptyFile:
        return "The recording holds no audio.";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const MeetingAudioSourceError& error)
{
    constexpr std::array names {"openFailed", "formatUnsupported", "readFailed", "seekFailed", "reader", "emptyFile"};
    os << names[std::size_t(error.kind)];
    if (error.kind == Kind::reader && error.readerError) {
        return os << '(' << *error.readerError << ')';
    }
    return os << '(' << error.status << ')';
}

std::expected<std::unique_ptr<MeetingAudioSource>, MeetingAudioSourceError> MeetingAudioSource::open(
    std::unique_ptr<RecordingReader> reader)
{
    ReadContext probe;
    probe.reader = std::move(reader);
    const bool wave = isRiffWave(probe);
    if (probe.lastError) {
        probe.reader->close();
        return std::unexpected(Error::fromReader(*probe.lastError));
    }
    std::unique_ptr<Decoder> decoder;
    std::optional<Error> failure;
    if (wave) {
        auto sndfile = std::make_unique<SndfileDecoder>(std::move(probe.reader));
        failure = sndfile->open();
        decoder = std::move(sndfile);
    } else {
        auto ffmpeg = std::make_unique<FFmpegDecoder>(std::move(probe.reader));
        failure = ffmpeg->open();
        decoder = std::move(ffmpeg);
    }
    if (failure) {
        decoder->close();
        return std::unexpected(*failure);
    }
    return std::make_unique<MeetingAudioSource>(Passkey {}, std::move(decoder));
}

MeetingAudioSource::MeetingAudioSource(Passkey, std::unique_ptr<Decoder> decoder)
    : m_decoder(std::move(decoder))
{
}

MeetingAudioSource::~MeetingAudioSource()
{
    close();
}

int MeetingAudioSource::sampleRate() const noexcept
{
    return m_decoder->rate;
}

int MeetingAudioSource::channelCount() const noexcept
{
    return m_decoder->channels;
}

std::int64_t MeetingAudioSource::frameCount() const noexcept
{
    return m_decoder->frames;
}

std::expected<std::int64_t, MeetingAudioSourceError> MeetingAudioSource::readInto(std::uint32_t frames,
                                                                                 PlanarAudioBuffer& buffer)
{
    auto got = m_decoder->closed ? std::expected<std::int64_t, Error>(0) : m_decoder->readInto(frames, buffer);
    if (!got || *got == 0) {
        shapePlanes(buffer, m_decoder->channels, 0);  // capacity kept
    }
    return got;
}

std::expected<std::optional<PlanarAudioBuffer>, MeetingAudioSourceError> MeetingAudioSource::read(std::uint32_t frames)
{
    PlanarAudioBuffer buffer;
    auto got = readInto(frames, buffer);
    if (!got) {
        return std::unexpected(got.error());
    }
    if (*got == 0) {
        return std::nullopt;
    }
    return buffer;
}

std::expected<void, MeetingAudioSourceError> MeetingAudioSource::seek(std::int64_t frame)
{
    if (m_decoder->closed) {
        return {};
    }
    return m_decoder->seek(frame);
}

void MeetingAudioSource::close()
{
    m_decoder->close();
}
