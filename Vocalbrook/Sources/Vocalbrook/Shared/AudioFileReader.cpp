#include "AudioFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace vocalbrook {

namespace {

struct FormatContextClose {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};

using FormatContext = std::unique_ptr<AVFormatContext, FormatContextClose>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

std::string describe(int code)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

// One decoded sample of any FFmpeg sample format as a float in -1 … 1.
float sampleOf(const AVFrame& frame, AVSampleFormat format, int channel, int index, int channels)
{
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int plane = planar ? channel : 0;
    const int position = planar ? index : index * channels + channel;
    const std::uint8_t* data = frame.extended_data[plane];
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (static_cast<float>(data[position]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: return static_cast<float>(reinterpret_cast<const std::int16_t*>(data)[position]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
        return static_cast<float>(reinterpret_cast<const std::int32_t*>(data)[position] / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
        return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int64_t*>(data)[position])
                                  / 9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(data)[position];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(data)[position]);
    default: return 0.0f;
    }
}

bool isKnownSampleFormat(AVSampleFormat format)
{
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL: return true;
    default: return false;
    }
}

}  // namespace

std::string_view toString(AudioFileError::Kind kind) noexcept
{
    switch (kind) {
    case AudioFileError::Kind::openFailed: return "openFailed";
    case AudioFileError::Kind::noAudioStream: return "noAudioStream";
    case AudioFileError::Kind::decoderUnavailable: return "decoderUnavailable";
    case AudioFileError::Kind::readFailed: return "readFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AudioFileError::Kind kind)
{
    return os << toString(kind);
}

std::string AudioFileError::userMessage() const
{
    const std::string suffix = detail.empty() ? std::string() : " (" + detail + ")";
    switch (kind) {
    case Kind::openFailed: return "The audio file couldn't be opened" + suffix + ".";
    case Kind::noAudioStream: return "The file has no audio track.";
    case Kind::decoderUnavailable: return "The file's audio format isn't supported" + suffix + ".";
    case Kind::readFailed: return "The audio file couldn't be read" + suffix + ".";
    }
    return "The audio file couldn't be read.";
}

struct AudioFileReader::Impl {
    FormatContext format;
    CodecContext codec;
    Packet packet{av_packet_alloc()};
    Frame frame{av_frame_alloc()};
    int streamIndex = -1;
    AudioFormat processingFormat;
    std::int64_t length = 0;
    std::int64_t position = 0;

    // Decoded frames not yet handed out: per channel, from `pendingHead` on.
    std::vector<std::vector<float>> pending;
    std::size_t pendingHead = 0;
    bool inputEnded = false;  // the container has no more packets; the decoder is being drained
    bool decoderEnded = false;  // the decoder has given its last frame
    bool decodedAny = false;
    std::optional<AudioFileError> deferredError;  // raised once the pending frames are gone
    std::string lastInvalidData;

    std::size_t pendingFrames() const { return pending.empty() ? 0 : pending.front().size() - pendingHead; }

    void consume(std::size_t frames)
    {
        pendingHead += frames;
        if (pendingHead == 0 || pendingHead * 2 < pending.front().size()) return;
        // Drop what was handed out once it is the larger part, so memory stays at a few reads.
        for (auto& channel : pending)
            channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(pendingHead));
        pendingHead = 0;
    }

    // Decodes until at least `wanted` frames are pending, the stream ends, or it fails.
    void decodeUntil(std::size_t wanted)
    {
        while (pendingFrames() < wanted && !decoderEnded && !deferredError) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) {
                if (!takeFrame()) return;
                continue;
            }
            if (received == AVERROR_EOF) {
                decoderEnded = true;
                if (!decodedAny && !lastInvalidData.empty()) {
                    deferredError = AudioFileError{AudioFileError::Kind::readFailed, lastInvalidData};
                }
                return;
            }
            if (received != AVERROR(EAGAIN)) {
                deferredError = AudioFileError{AudioFileError::Kind::readFailed, describe(received)};
                return;
            }
            if (inputEnded) {
                decoderEnded = true;
                return;
            }
            feedOnePacket();
        }
    }

    void feedOnePacket()
    {
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF) {
            inputEnded = true;
            avcodec_send_packet(codec.get(), nullptr);  // enter draining
            return;
        }
        if (read < 0) {
            deferredError = AudioFileError{AudioFileError::Kind::readFailed, describe(read)};
            return;
        }
        if (packet->stream_index == streamIndex) {
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            // A damaged packet is skipped, as a player would; only a file with nothing but
            // damage counts as unreadable.
            if (sent == AVERROR_INVALIDDATA) {
                lastInvalidData = describe(sent);
            } else if (sent < 0 && sent != AVERROR(EAGAIN)) {
                deferredError = AudioFileError{AudioFileError::Kind::readFailed, describe(sent)};
            }
        }
        av_packet_unref(packet.get());
    }

    bool takeFrame()
    {
        const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
        const int channels = frame->ch_layout.nb_channels;
        if (channels != static_cast<int>(processingFormat.channelCount) || !isKnownSampleFormat(sampleFormat)) {
            deferredError = AudioFileError{AudioFileError::Kind::readFailed, "the audio format changed mid-stream"};
            av_frame_unref(frame.get());
            return false;
        }
        const int count = frame->nb_samples;
        for (int channel = 0; channel < channels; ++channel) {
            auto& samples = pending[static_cast<std::size_t>(channel)];
            const std::size_t start = samples.size();
            samples.resize(start + static_cast<std::size_t>(count));
            float* out = samples.data() + start;
            if (sampleFormat == AV_SAMPLE_FMT_FLTP) {
                std::copy_n(reinterpret_cast<const float*>(frame->extended_data[channel]), count, out);
            } else {
                for (int index = 0; index < count; ++index)
                    out[index] = sampleOf(*frame, sampleFormat, channel, index, channels);
            }
        }
        decodedAny = decodedAny || frame->nb_samples > 0;
        av_frame_unref(frame.get());
        return true;
    }
};

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;
AudioFileReader::~AudioFileReader() = default;

std::expected<AudioFileReader, AudioFileError> AudioFileReader::open(const std::filesystem::path& path)
{
    using Kind = AudioFileError::Kind;
    auto impl = std::make_unique<Impl>();
    if (!impl->packet || !impl->frame) return std::unexpected(AudioFileError{Kind::openFailed, "out of memory"});

    // The "file:" protocol keeps a path from being read as another protocol's address, and the
    // whitelist keeps a media file from reaching out to the network.
    const std::string url = "file:" + std::filesystem::absolute(path).string();
    AVDictionary* rawOptions = nullptr;
    av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
    const std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> options(&rawOptions, av_dict_free);
    AVFormatContext* rawFormat = nullptr;
    const int opened = avformat_open_input(&rawFormat, url.c_str(), nullptr, &rawOptions);
    impl->format.reset(rawFormat);
    if (opened < 0) return std::unexpected(AudioFileError{Kind::openFailed, describe(opened)});
    // Playlists and concatenation lists are not audio: they would open other files named inside them.
    static constexpr std::array<std::string_view, 4> indirectFormats = {"hls", "concat", "dash", "webm_dash_manifest"};
    const std::string_view formatName = impl->format->iformat->name;
    if (std::find(indirectFormats.begin(), indirectFormats.end(), formatName) != indirectFormats.end()) {
        return std::unexpected(AudioFileError{Kind::openFailed, "a playlist is not an audio file"});
    }
    const int probed = avformat_find_stream_info(impl->format.get(), nullptr);
    if (probed < 0) return std::unexpected(AudioFileError{Kind::openFailed, describe(probed)});

    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(impl->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream == AVERROR_STREAM_NOT_FOUND) return std::unexpected(AudioFileError{Kind::noAudioStream, {}});
    if (stream < 0 || decoder == nullptr) {
        return std::unexpected(
            AudioFileError{Kind::decoderUnavailable, describe(stream < 0 ? stream : AVERROR_DECODER_NOT_FOUND)});
    }
    impl->streamIndex = stream;
    const AVStream* audio = impl->format->streams[stream];

    impl->codec.reset(avcodec_alloc_context3(decoder));
    if (!impl->codec) return std::unexpected(AudioFileError{Kind::openFailed, "out of memory"});
    if (const int copied = avcodec_parameters_to_context(impl->codec.get(), audio->codecpar); copied < 0) {
        return std::unexpected(AudioFileError{Kind::decoderUnavailable, describe(copied)});
    }
    if (const int started = avcodec_open2(impl->codec.get(), decoder, nullptr); started < 0) {
        return std::unexpected(AudioFileError{Kind::decoderUnavailable, describe(started)});
    }

    const int channels = impl->codec->ch_layout.nb_channels;
    const auto format
        = AudioFormat::make(impl->codec->sample_rate, channels > 0 ? static_cast<std::uint32_t>(channels) : 0);
    if (!format)
        return std::unexpected(AudioFileError{Kind::openFailed, "the audio track has no sample rate or channels"});
    impl->processingFormat = *format;
    impl->pending.resize(format->channelCount);

    if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0) {
        impl->length = av_rescale_q(audio->duration, audio->time_base, AVRational{1, impl->codec->sample_rate});
    } else if (impl->format->duration != AV_NOPTS_VALUE && impl->format->duration > 0) {
        impl->length = av_rescale(impl->format->duration, impl->codec->sample_rate, AV_TIME_BASE);
    }
    return AudioFileReader(std::move(impl));
}

const AudioFormat& AudioFileReader::processingFormat() const noexcept
{
    return m_impl->processingFormat;
}

std::int64_t AudioFileReader::length() const noexcept
{
    return m_impl->length;
}

std::int64_t AudioFileReader::framePosition() const noexcept
{
    return m_impl->position;
}

std::expected<std::uint32_t, AudioFileError> AudioFileReader::read(AudioPCMBuffer& buffer, std::uint32_t frames)
{
    Impl& impl = *m_impl;
    if (buffer.format() != impl.processingFormat) {
        return std::unexpected(
            AudioFileError{AudioFileError::Kind::readFailed, "the buffer is not in the file's processing format"});
    }
    const std::uint32_t wanted = std::min(frames, buffer.frameCapacity());
    impl.decodeUntil(wanted);
    const auto available = static_cast<std::uint32_t>(std::min<std::size_t>(impl.pendingFrames(), wanted));
    if (available == 0 && impl.deferredError) {
        buffer.setFrameLength(0);
        return std::unexpected(*impl.deferredError);
    }
    for (std::uint32_t channel = 0; channel < impl.processingFormat.channelCount; ++channel) {
        std::copy_n(impl.pending[channel].begin() + static_cast<std::ptrdiff_t>(impl.pendingHead), available,
                    buffer.floatChannelData(channel));
    }
    impl.consume(available);
    buffer.setFrameLength(available);
    impl.position += available;
    return available;
}

}  // namespace vocalbrook
