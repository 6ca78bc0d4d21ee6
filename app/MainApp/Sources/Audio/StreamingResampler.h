#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct soxr;

// Converts one mono track from one rate to another in pieces, so a track of any length passes
// through bounded memory: a band-limited converter (libsoxr, very high quality), or linear
// interpolation when the converter cannot be made. Either way the whole output holds
// floor(input count × to / from) samples, and linear interpolation gives exactly what the
// whole-array form gives.
class StreamingResampler {
public:
    enum class Method { bandLimited, linear };

    // Non-positive rates give a resampler that outputs nothing.
    StreamingResampler(int from, int to);
    ~StreamingResampler();
    StreamingResampler(const StreamingResampler&) = delete;
    StreamingResampler& operator=(const StreamingResampler&) = delete;

    Method method() const noexcept { return m_method; }

    // Appends the output that `input` makes available to `output`.
    void process(std::span<const float> input, std::vector<float>& output);
    // Appends the rest of the output; the resampler takes no more input afterwards.
    void finish(std::vector<float>& output);

private:
    struct SoxrDeleter {
        void operator()(soxr* resampler) const noexcept;
    };

    std::uint64_t allowedOutput() const noexcept;  // floor(consumed × to / from)
    void emitLinear(std::vector<float>& output, bool final);

    int m_from;
    int m_to;
    Method m_method = Method::bandLimited;
    bool m_valid = true;
    std::unique_ptr<soxr, SoxrDeleter> m_soxr;
    std::uint64_t m_consumed = 0;
    std::uint64_t m_emitted = 0;
    std::vector<float> m_buffer;  // soxr output scratch

    // Linear interpolation: the input samples from m_windowStart on that later outputs still need.
    std::vector<float> m_window;
    std::uint64_t m_windowStart = 0;
};
