#pragma once

#include "AudioUtilities.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

struct soxr;

// Compares the rate live buffers claim with the rate at which their frames arrive on the host
// clock, over the last 5 s, and reports a drift above 5 % at most once every 30 s.
struct SampleRateDriftDetector {
    using Clock = std::chrono::system_clock;

    struct Entry {
        std::uint64_t hostTime = 0;
        std::int64_t frames = 0;
        std::int64_t claimedRate = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Report {
        double claimedRate = 0;
        double observedRate = 0;
        double drift = 0;  // |observed − claimed| / claimed
        friend bool operator==(const Report&, const Report&) = default;
    };

    static constexpr double windowSeconds = 5.0;
    static constexpr std::size_t entriesNeeded = 4;
    static constexpr double spanNeededSeconds = 1.0;
    static constexpr double driftThreshold = 0.05;
    static constexpr std::chrono::seconds leastTimeBetweenReports{30};

    std::deque<Entry> entries;
    Clock::time_point lastWarningAt = Clock::time_point::min();

    std::optional<Report> observe(const audiotap::LiveAudioBuffer& buffer, Clock::time_point now);

private:
    void prune();
    std::optional<Report> checkDrift(Clock::time_point now);
};

// Turns one live feed's buffers into 16 kHz mono for the live recognisers, keeping the
// converter's state from buffer to buffer and rebuilding it when the feed's format changes.
// Not synchronised: one feed, one resampler, one buffer at a time.
class LiveAudioResampler {
public:
    static constexpr int outputRate = 16000;

    LiveAudioResampler();
    ~LiveAudioResampler();
    LiveAudioResampler(const LiveAudioResampler&) = delete;
    LiveAudioResampler& operator=(const LiveAudioResampler&) = delete;

    // The buffer at 16 kHz mono with the same host time, or none when it must be dropped.
    // 16 kHz mono buffers come back as they are.
    std::optional<audiotap::LiveAudioBuffer> resample(const audiotap::LiveAudioBuffer& buffer);
    std::optional<audiotap::LiveAudioBuffer> resample(const audiotap::LiveAudioBuffer& buffer,
                                                      SampleRateDriftDetector::Clock::time_point now);

    const SampleRateDriftDetector& driftDetector() const noexcept { return m_driftDetector; }

private:
    struct Format {
        int sampleRate = 0;
        int channels = 0;
    };
    struct SoxrDeleter {
        void operator()(soxr* resampler) const noexcept;
    };

    soxr* ensureConverter(const audiotap::LiveAudioBuffer& buffer);

    std::unique_ptr<soxr, SoxrDeleter> m_converter;
    std::optional<Format> m_inputFormat;
    SampleRateDriftDetector m_driftDetector;
    std::vector<float> m_pending;  // mono input the converter has not taken yet
    std::vector<float> m_mono;
};
