#include "Audio/LiveAudioResampler.h"

#include "HostClock.h"
#include "Support/Logging.h"

#include <soxr.h>

#include <cmath>
#include <cstdio>

TALLYHOLLOW_LOG(liveResamplerLog, "LiveAudioResampler")

namespace {

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    return text;
}

}  // namespace

// --- SampleRateDriftDetector -----------------------------------------------------------------

std::optional<SampleRateDriftDetector::Report> SampleRateDriftDetector::observe(const audiotap::LiveAudioBuffer& buffer,
                                                                               Clock::time_point now)
{
    const auto frames = static_cast<std::int64_t>(buffer.samples.size()) / std::max(buffer.channelCount, 1);
    if (frames <= 0) return std::nullopt;
    entries.push_back({buffer.hostTime, frames, buffer.sampleRate});
    prune();
    return checkDrift(now);
}

void SampleRateDriftDetector::prune()
{
    const std::uint64_t newest = entries.back().hostTime;
    const std::uint64_t window = audiotap::secondsToMachTicks(windowSeconds);
    const std::uint64_t cutoff = newest < window ? 0 : newest - window;
    std::erase_if(entries, [cutoff](const Entry& entry) { return entry.hostTime < cutoff; });
}

std::optional<SampleRateDriftDetector::Report> SampleRateDriftDetector::checkDrift(Clock::time_point now)
{
    if (entries.size() < entriesNeeded) return std::nullopt;
    const double span =
        audiotap::hostTicksToSeconds(entries.back().hostTime) - audiotap::hostTicksToSeconds(entries.front().hostTime);
    if (span < spanNeededSeconds) return std::nullopt;
    std::int64_t total = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) total += entries[i].frames;
    const double claimed = static_cast<double>(entries.back().claimedRate);
    if (!(claimed > 0)) return std::nullopt;
    const double observed = static_cast<double>(total) / span;
    const double drift = std::abs(observed - claimed) / claimed;
    if (!(drift > driftThreshold)) return std::nullopt;
    if (lastWarningAt != Clock::time_point::min() && !(now - lastWarningAt > leastTimeBetweenReports)) return std::nullopt;
    lastWarningAt = now;
    return Report{claimed, observed, drift};
}

// --- LiveAudioResampler ----------------------------------------------------------------------

void LiveAudioResampler::SoxrDeleter::operator()(soxr* resampler) const noexcept
{
    if (resampler) soxr_delete(resampler);
}

LiveAudioResampler::LiveAudioResampler() = default;
LiveAudioResampler::~LiveAudioResampler() = default;

std::optional<audiotap::LiveAudioBuffer> LiveAudioResampler::resample(const audiotap::LiveAudioBuffer& buffer)
{
    return resample(buffer, SampleRateDriftDetector::Clock::now());
}

std::optional<audiotap::LiveAudioBuffer> LiveAudioResampler::resample(const audiotap::LiveAudioBuffer& buffer,
                                                                      SampleRateDriftDetector::Clock::time_point now)
{
    if (buffer.samples.empty()) return std::nullopt;
    if (const auto report = m_driftDetector.observe(buffer, now)) {
        qCWarning(liveResamplerLog).noquote() << QString::fromStdString(
            "Sample-rate drift detected: claimed=" + fixed(report->claimedRate, 0) +
            " Hz observed=" + fixed(report->observedRate, 0) + " Hz drift=" + fixed(report->drift * 100, 1) + "%");
    }
    if (buffer.channelCount == 1 && buffer.sampleRate == outputRate) return buffer;

    soxr* converter = ensureConverter(buffer);
    if (!converter) return std::nullopt;
    const std::size_t frames = buffer.samples.size() / static_cast<std::size_t>(buffer.channelCount);
    if (frames == 0) return std::nullopt;

    m_mono = audiotap::downmixToMono(std::span<const float>(buffer.samples).first(frames * std::size_t(buffer.channelCount)),
                                     buffer.channelCount);
    m_pending.insert(m_pending.end(), m_mono.begin(), m_mono.end());

    const auto capacity =
        static_cast<std::size_t>(static_cast<double>(outputRate) * static_cast<double>(frames) / buffer.sampleRate + 8);
    audiotap::LiveAudioBuffer output;
    output.samples.resize(capacity);
    std::size_t used = 0;
    std::size_t made = 0;
    // Whatever the converter does not take now stays for the next buffer, like the state it keeps.
    if (const soxr_error_t error = soxr_process(converter, m_pending.data(), m_pending.size(), &used,
                                                output.samples.data(), capacity, &made)) {
        qCWarning(liveResamplerLog).noquote() << QStringLiteral("Resample error: %1").arg(QString::fromUtf8(error));
        m_pending.clear();
        return std::nullopt;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (made == 0) return std::nullopt;
    output.samples.resize(made);
    output.channelCount = 1;
    output.sampleRate = outputRate;
    output.hostTime = buffer.hostTime;
    return output;
}

soxr* LiveAudioResampler::ensureConverter(const audiotap::LiveAudioBuffer& buffer)
{
    if (m_inputFormat) {
        if (m_inputFormat->sampleRate == buffer.sampleRate && m_inputFormat->channels == buffer.channelCount) {
            if (m_converter) return m_converter.get();
        } else {
            qCWarning(liveResamplerLog).noquote() << QString::fromStdString(
                "Live resampler input format changed (" + fixed(m_inputFormat->sampleRate, 6) + "→" +
                std::to_string(buffer.sampleRate) + " Hz, " + std::to_string(m_inputFormat->channels) + "→" +
                std::to_string(buffer.channelCount) + " ch) — rebuilding converter");
        }
    } else if (m_converter) {
        return m_converter.get();
    }

    soxr_t created = nullptr;
    if (buffer.sampleRate > 0 && buffer.channelCount > 0) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        created = soxr_create(buffer.sampleRate, outputRate, 1, &error, &io, &quality, nullptr);
        if (error && created) {
            soxr_delete(created);
            created = nullptr;
        }
    }
    if (!created) {
        qCWarning(liveResamplerLog).noquote()
            << QStringLiteral("Failed to build resampler for %1 Hz × %2ch").arg(buffer.sampleRate).arg(buffer.channelCount);
        return nullptr;
    }
    m_converter.reset(created);
    m_inputFormat = Format{buffer.sampleRate, buffer.channelCount};
    m_pending.clear();  // leftovers of the old format would play at the wrong rate
    return m_converter.get();
}
