#include "StreamingMonoResampler.h"

#include "AudioTapLog.h"
#include "AudioUtilities.h"

#include <soxr.h>

namespace audiotap {

namespace {

constexpr Logger resamplerLogger{"StreamingMonoResampler"};

}  // namespace

void StreamingMonoResampler::SoxrDeleter::operator()(soxr* converter) const noexcept { soxr_delete(converter); }

StreamingMonoResampler::StreamingMonoResampler(std::string_view owner) : m_owner(owner) {}
StreamingMonoResampler::~StreamingMonoResampler() = default;
StreamingMonoResampler::StreamingMonoResampler(StreamingMonoResampler&&) noexcept = default;
StreamingMonoResampler& StreamingMonoResampler::operator=(StreamingMonoResampler&&) noexcept = default;

bool StreamingMonoResampler::ensureConverter(int64_t rate, std::vector<float>& output) {
    if (rate == m_inputRate && (m_converter || !converts(rate))) return true;
    if (m_converter) {
        auto tail = drain();
        output.insert(output.end(), tail.begin(), tail.end());
    }
    if (!converts(rate)) {
        m_converter.reset();
        m_inputRate = rate;
        return true;
    }
    // Very-high quality: a band-limited filter well above what speech needs, cheap at these rates.
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr* created = soxr_create(static_cast<double>(rate), static_cast<double>(outputRate), 1, &error, &io, &quality,
                                nullptr);
    if (error || !created) {
        if (created) soxr_delete(created);
        resamplerLogger.error("Failed to build resampler for " + std::to_string(rate) + " Hz");
        return false;
    }
    m_converter.reset(created);
    m_inputRate = rate;
    return true;
}

void StreamingMonoResampler::convert(std::span<const float> mono, std::vector<float>& output) {
    if (!m_converter) {
        output.insert(output.end(), mono.begin(), mono.end());
        return;
    }
    // The converter releases output in blocks, sometimes more than this buffer's share: keep
    // asking until it has taken all input and filled less than the space offered.
    const std::size_t chunk =
        static_cast<std::size_t>(static_cast<double>(mono.size()) * outputRate / static_cast<double>(m_inputRate)) + 16;
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t start = output.size();
        output.resize(start + chunk);
        std::size_t inputDone = 0;
        std::size_t outputDone = 0;
        const soxr_error_t error = soxr_process(m_converter.get(), mono.data() + consumed, mono.size() - consumed,
                                                &inputDone, output.data() + start, chunk, &outputDone);
        output.resize(start + outputDone);
        if (error) {
            resamplerLogger.error(m_owner + " resample error: " + error);
            return;
        }
        consumed += inputDone;
        if (consumed >= mono.size() && outputDone < chunk) return;
        if (inputDone == 0 && outputDone == 0) return;
    }
}

std::vector<float> StreamingMonoResampler::process(std::span<const float> samples, int64_t inputRate, int inputChannels) {
    std::vector<float> output;
    if (samples.empty() || inputRate <= 0 || inputChannels <= 0) return output;
    const std::vector<float> mono = downmixToMono(samples, inputChannels);
    if (mono.empty()) return output;
    if (!ensureConverter(inputRate, output)) return output;
    convert(mono, output);
    return output;
}

std::vector<float> StreamingMonoResampler::processSilence(int64_t frames, int64_t inputRate) {
    std::vector<float> output;
    if (frames <= 0 || inputRate <= 0) return output;
    if (!ensureConverter(inputRate, output)) return output;
    const std::vector<float> zeros(static_cast<std::size_t>(frames), 0.0f);
    convert(zeros, output);
    return output;
}

std::vector<float> StreamingMonoResampler::drain() {
    std::vector<float> output;
    if (!m_converter) return output;
    std::vector<float> block(4096);
    for (;;) {
        std::size_t outputDone = 0;
        const soxr_error_t error = soxr_process(m_converter.get(), nullptr, 0, nullptr, block.data(), block.size(), &outputDone);
        if (error || outputDone == 0) break;
        output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(outputDone));
    }
    // A drained converter has ended its stream; the next buffer starts a new one.
    m_converter.reset();
    m_inputRate = 0;
    return output;
}

}  // namespace audiotap
