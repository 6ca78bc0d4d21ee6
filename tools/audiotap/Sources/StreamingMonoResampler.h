#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct soxr;

namespace audiotap {

// Turns interleaved float buffers at any rate into 16 kHz mono, buffer after buffer, without
// seams: the converter's filter state runs on from call to call and the end of one call's input
// is never taken for the end of the stream. Used by one thread at a time.
class StreamingMonoResampler {
public:
    static constexpr int64_t outputRate = 16000;

    // `owner` names the capture path in the error lines ("App", "Mic").
    explicit StreamingMonoResampler(std::string_view owner = "App");
    ~StreamingMonoResampler();
    StreamingMonoResampler(StreamingMonoResampler&&) noexcept;
    StreamingMonoResampler& operator=(StreamingMonoResampler&&) noexcept;

    // Empty for empty input, a rate or channel count ≤ 0, or a converter that cannot be built.
    // A converter hands its output back in bursts, so one call may return nothing and the next
    // more than its share; over a run the count approaches input frames × 16000 ÷ rate. A change
    // of rate ends the previous converter's stream and puts its tail in front of the new output.
    std::vector<float> process(std::span<const float> samples, int64_t inputRate, int inputChannels);
    // Silence at the input rate, through the same converter so that the order of audio is kept.
    std::vector<float> processSilence(int64_t frames, int64_t inputRate);
    // Ends the current converter's stream and returns the audio it still held.
    std::vector<float> drain();

    // The rate the current converter was built for; 0 before the first buffer.
    int64_t inputRate() const noexcept { return m_inputRate; }
    // Whether `rate` needs a converter at all (16 kHz input is only downmixed).
    static bool converts(int64_t rate) noexcept { return rate != outputRate; }

private:
    struct SoxrDeleter {
        void operator()(soxr* converter) const noexcept;
    };

    bool ensureConverter(int64_t rate, std::vector<float>& output);
    void convert(std::span<const float> mono, std::vector<float>& output);

    std::string m_owner;
    std::unique_ptr<soxr, SoxrDeleter> m_converter;
    int64_t m_inputRate = 0;
};

}  // namespace audiotap
