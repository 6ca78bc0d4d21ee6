// The asset-reader path of the mixer: any media file's first audio stream decoded by the FFmpeg
// libraries and converted to 16 kHz mono float by libswresample.
#include "Audio/AudioLog.h"
#include "Audio/AudioMixer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>

namespace AudioMixer {

namespace {

constexpr int outputRate = 16000;

struct FormatCloser {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct SwrFreer {
    void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};

std::string avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

AudioMixerError extractionFailed(std::string text)
{
    AudioMixerError error;
    error.kind = AudioMixerError::Kind::audioExtractionFailed;
    error.text = text.empty() ? "Unknown error" : std::move(text);
    return error;
}

struct DictionaryFreer {
    void operator()(AVDictionary* dictionary) const noexcept { av_dict_free(&dictionary); }
};

bool isPlaylistFormat(const AVInputFormat* format)
{
    if (!format || !format->name) return false;
    const std::string_view name(format->name);
    return name == "hls" || name == "applehttp" || name == "concat" || name == "dash";
}

AudioMixerError playlistRefused()
{
    return extractionFailed("Playlists are not imported");
}

// Opens a local file only: the "file" protocol alone, and no playlist demuxer, since a
// playlist names other files or remote streams the user never chose.
std::expected<std::unique_ptr<AVFormatContext, FormatCloser>, AudioMixerError> openLocalMedia(
    const std::filesystem::path& path)
{
    std::array<unsigned char, 4096 + AVPROBE_PADDING_SIZE> head{};
    int headBytes = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        headBytes = static_cast<int>(std::fread(head.data(), 1, 4096, file));
        std::fclose(file);
    }
    AVProbeData probe{};
    probe.filename = path.c_str();
    probe.buf = head.data();
    probe.buf_size = headBytes;
    const AVInputFormat* probed = headBytes > 0 ? av_probe_input_format(&probe, 1) : nullptr;
    if (isPlaylistFormat(probed)) return std::unexpected(playlistRefused());

    AVDictionary* rawOptions = nullptr;
    av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
    std::unique_ptr<AVDictionary, DictionaryFreer> options(rawOptions);
    AVFormatContext* rawFormat = nullptr;
    const std::string url = "file:" + path.string();  // never read as another protocol's address
    rawOptions = options.release();
    const int rc = avformat_open_input(&rawFormat, url.c_str(), probed, &rawOptions);
    options.reset(rawOptions);
    if (rc < 0) return std::unexpected(extractionFailed(avErrorText(rc)));
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (isPlaylistFormat(format->iformat)) return std::unexpected(playlistRefused());
    return format;
}

class Decoder {
public:
    std::expected<Track, AudioMixerError> run(const std::filesystem::path& url)
    {
        auto opened = openLocalMedia(url);
        if (!opened) return std::unexpected(opened.error());
        m_format = std::move(*opened);
        if (const int rc = avformat_find_stream_info(m_format.get(), nullptr); rc < 0)
            return std::unexpected(extractionFailed(avErrorText(rc)));

        const AVCodec* codec = nullptr;
        const int stream = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream == AVERROR_STREAM_NOT_FOUND) {
            AudioMixerError error;
            error.kind = AudioMixerError::Kind::noAudioTrack;
            return std::unexpected(error);
        }
        if (stream < 0 || !codec) return std::unexpected(extractionFailed(avErrorText(stream)));
        m_stream = stream;

        m_codec.reset(avcodec_alloc_context3(codec));
        if (!m_codec) return std::unexpected(extractionFailed("Unknown error"));
        if (const int rc = avcodec_parameters_to_context(m_codec.get(), m_format->streams[stream]->codecpar); rc < 0)
            return std::unexpected(extractionFailed(avErrorText(rc)));
        if (const int rc = avcodec_open2(m_codec.get(), codec, nullptr); rc < 0)
            return std::unexpected(extractionFailed(avErrorText(rc)));

        // Reserve the expected length up front to avoid regrowth.
        if (m_format->duration > 0) {
            const double seconds = static_cast<double>(m_format->duration) / AV_TIME_BASE;
            if (seconds >= 1.0 / outputRate && seconds < 6 * 3600.0)
                m_samples.reserve(static_cast<std::size_t>(seconds * outputRate));
        }

        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!packet || !m_frame) return std::unexpected(extractionFailed("Unknown error"));

        for (;;) {
            const int rc = av_read_frame(m_format.get(), packet.get());
            if (rc == AVERROR_EOF) break;
            if (rc < 0) return std::unexpected(extractionFailed(avErrorText(rc)));
            if (packet->stream_index == m_stream) {
                const int sent = avcodec_send_packet(m_codec.get(), packet.get());
                av_packet_unref(packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN)) return std::unexpected(extractionFailed(avErrorText(sent)));
                if (auto drained = drain(); !drained) return std::unexpected(drained.error());
            } else {
                av_packet_unref(packet.get());
            }
        }
        (void)avcodec_send_packet(m_codec.get(), nullptr);
        if (auto drained = drain(); !drained) return std::unexpected(drained.error());
        if (auto flushed = convert(nullptr); !flushed) return std::unexpected(flushed.error());
        return std::move(m_samples);
    }

private:
    std::expected<void, AudioMixerError> drain()
    {
        for (;;) {
            const int rc = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return std::unexpected(extractionFailed(avErrorText(rc)));
            auto converted = convert(m_frame.get());
            av_frame_unref(m_frame.get());
            if (!converted) return converted;
        }
    }

    std::expected<void, AudioMixerError> convert(const AVFrame* frame)
    {
        if (!m_swr) {
            if (!frame) return {};
            SwrContext* raw = nullptr;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            AVChannelLayout input{};
            if (frame->ch_layout.nb_channels > 0) {
                av_channel_layout_copy(&input, &frame->ch_layout);
            } else {
                av_channel_layout_default(&input, std::max(m_codec->ch_layout.nb_channels, 1));
            }
            const int rc = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, outputRate, &input,
                                               static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&input);
            m_swr.reset(raw);
            if (rc < 0 || !m_swr) return std::unexpected(extractionFailed(avErrorText(rc)));
            if (const int init = swr_init(m_swr.get()); init < 0)
                return std::unexpected(extractionFailed(avErrorText(init)));
        }
        const int inputFrames = frame ? frame->nb_samples : 0;
        const int capacity = swr_get_out_samples(m_swr.get(), inputFrames) + 32;
        if (capacity <= 0) return {};
        const std::size_t before = m_samples.size();
        m_samples.resize(before + static_cast<std::size_t>(capacity));
        auto* out = reinterpret_cast<std::uint8_t*>(m_samples.data() + before);
        const int made = swr_convert(m_swr.get(), &out, capacity,
                                     frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                     inputFrames);
        if (made < 0) {
            m_samples.resize(before);
            return std::unexpected(extractionFailed(avErrorText(made)));
        }
        m_samples.resize(before + static_cast<std::size_t>(made));
        return {};
    }

    std::unique_ptr<AVFormatContext, FormatCloser> m_format;
    std::unique_ptr<AVCodecContext, CodecFreer> m_codec;
    std::unique_ptr<AVFrame, FrameFreer> m_frame;
    std::unique_ptr<SwrContext, SwrFreer> m_swr;
    int m_stream = -1;
    Track m_samples;
};

}  // namespace

std::expected<LoadedAudio, AudioMixerError> loadAudioFromAVAsset(const std::filesystem::path& url)
{
    Decoder decoder;
    auto samples = decoder.run(url);
    if (!samples) return std::unexpected(samples.error());
    qCInfo(audioMixerLog).noquote() << QStringLiteral("AVAsset audio extracted: %1 samples at %2Hz")
                                           .arg(qulonglong(samples->size()))
                                           .arg(outputRate);
    return LoadedAudio{std::move(*samples), outputRate};
}

bool isPlaylist(const std::filesystem::path& url)
{
    const auto opened = openLocalMedia(url);
    return !opened && opened.error() == playlistRefused();
}

bool isReadableWithMediaLibraries(const std::filesystem::path& url)
{
    auto format = openLocalMedia(url);
    if (!format) return false;
    if (avformat_find_stream_info(format->get(), nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format->get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return false;
    std::unique_ptr<AVCodecContext, CodecFreer> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), (*format)->streams[stream]->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0)
        return false;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame) return false;
    // Readable means at least one decoded frame with samples at a positive rate.
    for (bool flushed = false; !flushed;) {
        const int rc = av_read_frame(format->get(), packet.get());
        if (rc < 0) {
            avcodec_send_packet(context.get(), nullptr);
            flushed = true;
        } else {
            const bool ours = packet->stream_index == stream;
            if (ours) avcodec_send_packet(context.get(), packet.get());
            av_packet_unref(packet.get());
            if (!ours) continue;
        }
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            const bool usable = frame->nb_samples > 0 && frame->sample_rate > 0;
            av_frame_unref(frame.get());
            if (usable) return true;
        }
    }
    return false;
}

}  // namespace AudioMixer
