#include "SampleRateConverter.h"

#include <soxr.h>

#include <cmath>
#include <utility>

namespace vocalbrook {

struct SampleRateConverter::Handle {
    soxr_t soxr = nullptr;
    ~Handle()
    {
        if (soxr) soxr_delete(soxr);
    }
};

SampleRateConverter::SampleRateConverter(std::unique_ptr<Handle> handle, double inputRate, double outputRate)
    : m_handle(std::move(handle)), m_inputRate(inputRate), m_outputRate(outputRate)
{
}

SampleRateConverter::SampleRateConverter(SampleRateConverter&&) noexcept = default;
SampleRateConverter& SampleRateConverter::operator=(SampleRateConverter&&) noexcept = default;
SampleRateConverter::~SampleRateConverter() = default;

std::expected<SampleRateConverter, std::string> SampleRateConverter::make(double inputRate, double outputRate)
{
    if (!std::isfinite(inputRate) || !std::isfinite(outputRate) || inputRate <= 0.0 || outputRate <= 0.0) {
        return std::unexpected(std::string("sample rates must be positive"));
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread: callers already run conversions in parallel where they want to.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    auto handle = std::make_unique<Handle>();
    handle->soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    if (error || !handle->soxr) return std::unexpected(std::string(error ? error : "soxr_create failed"));
    return SampleRateConverter(std::move(handle), inputRate, outputRate);
}

std::expected<void, std::string> SampleRateConverter::process(std::span<const float> input, std::vector<float>& output,
                                                              std::size_t outputPiece)
{
    std::size_t consumed = 0;
    // soxr reads input as far as its own buffers allow; loop until it has taken all of it.
    do {
        const std::size_t start = output.size();
        output.resize(start + outputPiece);
        std::size_t taken = 0;
        std::size_t given = 0;
        const soxr_error_t error = soxr_process(m_handle->soxr, input.data() + consumed, input.size() - consumed,
                                                &taken, output.data() + start, outputPiece, &given);
        output.resize(start + given);
        if (error) return std::unexpected(std::string(error));
        consumed += taken;
        if (taken == 0 && given == 0 && consumed < input.size()) {
            return std::unexpected(std::string("the resampler stopped taking input"));
        }
    } while (consumed < input.size());
    return {};
}

std::expected<std::size_t, std::string> SampleRateConverter::drain(std::vector<float>& output, std::size_t piece)
{
    const std::size_t start = output.size();
    output.resize(start + piece);
    std::size_t given = 0;
    // A null input tells soxr the input has ended, so it flushes its filter tail.
    const soxr_error_t error = soxr_process(m_handle->soxr, nullptr, 0, nullptr, output.data() + start, piece, &given);
    output.resize(start + given);
    if (error) return std::unexpected(std::string(error));
    return given;
}

}  // namespace vocalbrook
