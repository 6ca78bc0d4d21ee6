#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vocalbrook {

// Band-limited resampling of one channel of 32-bit floats with libsoxr at its very-high quality.
// Input goes in pieces; `drain` flushes what the filter still holds once the input has ended.
// Move-only; one thread at a time.
class SampleRateConverter {
public:
    static std::expected<SampleRateConverter, std::string> make(double inputRate, double outputRate);

    SampleRateConverter(SampleRateConverter&&) noexcept;
    SampleRateConverter& operator=(SampleRateConverter&&) noexcept;
    ~SampleRateConverter();

    double inputRate() const noexcept { return m_inputRate; }
    double outputRate() const noexcept { return m_outputRate; }

    // Takes all of `input` and appends every sample the filter gives out to `output`,
    // at most `outputPiece` samples per filter call.
    std::expected<void, std::string> process(std::span<const float> input, std::vector<float>& output,
                                             std::size_t outputPiece);

    // After the last input: one flush call into at most `piece` samples. Appends what it gives
    // and returns how many; zero means the filter is empty.
    std::expected<std::size_t, std::string> drain(std::vector<float>& output, std::size_t piece);

private:
    struct Handle;
    SampleRateConverter(std::unique_ptr<Handle> handle, double inputRate, double outputRate);
    std::unique_ptr<Handle> m_handle;
    double m_inputRate = 0.0;
    double m_outputRate = 0.0;
};

}  // namespace vocalbrook
