#pragma once

#include "PocketTtsModelStore.h"
#include "PocketTtsNumerics.h"

#include <Vocalbrook/Shared/ClosableQueue.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vocalbrook {

// The producing side of a frame stream.
class PocketTtsFrameSink {
public:
    // False once the consumer has stopped or dropped the stream.
    bool yield(PocketTtsSynthesizer::AudioFrame frame);

private:
    friend class PocketTtsFrameStream;
    struct Channel {
        ClosableQueue<PocketTtsSynthesizer::AudioFrame> frames;
        std::mutex lock;
        std::optional<PocketTtsFailure> failure;
        bool failureReported = false;
    };
    explicit PocketTtsFrameSink(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) { }
    std::shared_ptr<Channel> m_channel;
};

// Frames of one request, produced on a thread of their own and buffered without bound. It ends
// once: normally, or with the first error. Stopping or dropping it cancels the generation, which
// then ends normally; the thread is joined before the stream goes.
class PocketTtsFrameStream {
public:
    using Work = std::function<std::expected<void, PocketTtsFailure>(std::stop_token, PocketTtsFrameSink&)>;
    static std::unique_ptr<PocketTtsFrameStream> start(Work work);

    PocketTtsFrameStream(const PocketTtsFrameStream&) = delete;
    PocketTtsFrameStream& operator=(const PocketTtsFrameStream&) = delete;
    ~PocketTtsFrameStream();

    // The next frame; none at the end; the failure that ended the stream, once.
    std::expected<std::optional<PocketTtsSynthesizer::AudioFrame>, PocketTtsFailure> next();
    void stop();

private:
    PocketTtsFrameStream() = default;
    std::shared_ptr<PocketTtsFrameSink::Channel> m_channel;
    std::jthread m_worker;
};

namespace PocketTtsSynthesizer {

// Chunks the text and generates it frame by frame on a thread of its own. Checks made before
// generation starts fail the call; later failures end the stream. The store is read once.
std::expected<std::unique_ptr<PocketTtsFrameStream>, PocketTtsFailure>
synthesizeStreaming(PocketTtsModelStore& store, std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                    std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
std::expected<std::unique_ptr<PocketTtsFrameStream>, PocketTtsFailure>
synthesizeStreaming(PocketTtsModelStore& store, std::string_view text, const std::string& voice, float temperature,
                    std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

struct SynthesisResult {
    std::vector<std::uint8_t> audio;  // a 16-bit mono WAV file at 24 kHz, peak-normalised
    std::vector<float> samples;
    std::int64_t frameCount = 0;
    std::optional<std::int64_t> eosStep;
};

// The whole text as one waveform, optionally with the rumble filter and the de-essing shelf.
std::expected<SynthesisResult, PocketTtsFailure> synthesize(PocketTtsModelStore& store, std::string_view text,
                                                            const PocketTtsVoiceData& voiceData, float temperature,
                                                            std::optional<std::uint64_t> seed, bool deEss,
                                                            std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
std::expected<SynthesisResult, PocketTtsFailure> synthesize(PocketTtsModelStore& store, std::string_view text, const std::string& voice,
                                                            float temperature, std::optional<std::uint64_t> seed, bool deEss,
                                                            std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

// The de-essing shelf, in place.
void deEssShelf(std::vector<float>& samples);

// A seed from the system's random source.
std::uint64_t freshSeed();

}  // namespace PocketTtsSynthesizer

}  // namespace vocalbrook
