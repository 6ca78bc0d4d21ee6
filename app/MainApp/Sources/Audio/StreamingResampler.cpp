#include "Audio/StreamingResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

void StreamingResampler::SoxrDeleter::operator()(soxr* resampler) const noexcept
{
    if (resampler) soxr_delete(resampler);
}

StreamingResampler::StreamingResampler(int from, int to) : m_from(from), m_to(to)
{
    if (from <= 0 || to <= 0) {
        m_valid = false;
        return;
    }
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_t created = soxr_create(static_cast<double>(from), static_cast<double>(to), 1, &error, &io, &quality, nullptr);
    if (error || !created) {
        if (created) soxr_delete(created);
        m_method = Method::linear;
        return;
    }
    m_soxr.reset(created);
}

StreamingResampler::~StreamingResampler() = default;

std::uint64_t StreamingResampler::allowedOutput() const noexcept
{
    // Exact integer arithmetic: floor(consumed × to / from).
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = static_cast<Wide>(m_consumed) * static_cast<unsigned>(m_to);
    return static_cast<std::uint64_t>(product / static_cast<unsigned>(m_from));
}

void StreamingResampler::process(std::span<const float> input, std::vector<float>& output)
{
    if (!m_valid || input.empty()) return;
    if (m_method == Method::linear) {
        m_window.insert(m_window.end(), input.begin(), input.end());
        m_consumed += input.size();
        emitLinear(output, false);
        return;
    }
    m_consumed += input.size();
    const std::size_t capacity =
        static_cast<std::size_t>(std::ceil(static_cast<double>(input.size()) * m_to / m_from)) + 64;
    m_buffer.resize(capacity);
    std::size_t offset = 0;
    while (offset < input.size()) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error = soxr_process(m_soxr.get(), input.data() + offset, input.size() - offset, &used,
                                                m_buffer.data(), m_buffer.size(), &made);
        if (error) break;
        const std::uint64_t room = allowedOutput() - std::min(allowedOutput(), m_emitted);
        const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(made, room));
        output.insert(output.end(), m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(kept));
        m_emitted += kept;
        offset += used;
        if (used == 0 && made == 0) break;
    }
}

void StreamingResampler::finish(std::vector<float>& output)
{
    if (!m_valid) return;
    if (m_method == Method::linear) {
        emitLinear(output, true);
        m_valid = false;
        return;
    }
    m_buffer.resize(4096);
    while (m_emitted < allowedOutput()) {
        std::size_t made = 0;
        const soxr_error_t error = soxr_process(m_soxr.get(), nullptr, 0, nullptr, m_buffer.data(), m_buffer.size(), &made);
        if (error || made == 0) break;
        const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(made, allowedOutput() - m_emitted));
        output.insert(output.end(), m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(kept));
        m_emitted += kept;
    }
    // The converter's flush can fall a sample short of the exact length; the end is silence.
    if (m_emitted < allowedOutput()) {
        output.insert(output.end(), static_cast<std::size_t>(allowedOutput() - m_emitted), 0.0f);
        m_emitted = allowedOutput();
    }
    m_valid = false;
}

void StreamingResampler::emitLinear(std::vector<float>& output, bool final)
{
    // Output i reads x[k] and x[min(k + 1, count − 1)] with t = i / ratio, k = floor(t).
    const double ratio = static_cast<double>(m_to) / static_cast<double>(m_from);
    const std::uint64_t total = final ? static_cast<std::uint64_t>(ratio * static_cast<double>(m_consumed)) : 0;
    for (;;) {
        if (final && m_emitted >= total) break;
        const double t = static_cast<double>(m_emitted) / ratio;
        const auto k = static_cast<std::uint64_t>(t);
        if (!final && k + 1 >= m_consumed) break;  // x[k + 1] has not arrived yet
        if (k >= m_consumed) break;
        const double f = t - static_cast<double>(k);
        const std::uint64_t next = std::min<std::uint64_t>(k + 1, m_consumed - 1);
        const float a = m_window[static_cast<std::size_t>(k - m_windowStart)];
        const float b = m_window[static_cast<std::size_t>(next - m_windowStart)];
        output.push_back(static_cast<float>((1.0 - f) * a + f * b));
        ++m_emitted;
    }
    // Keep only what the next output still reads.
    const auto nextK = static_cast<std::uint64_t>(static_cast<double>(m_emitted) / ratio);
    if (nextK > m_windowStart) {
        const std::uint64_t drop = std::min<std::uint64_t>(nextK - m_windowStart, m_window.size());
        m_window.erase(m_window.begin(), m_window.begin() + static_cast<std::ptrdiff_t>(drop));
        m_windowStart += drop;
    }
}
