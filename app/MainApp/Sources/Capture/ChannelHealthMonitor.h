#pragma once

#include "Capture/RecordingResult.h"

#include <iosfwd>
#include <optional>
#include <string_view>

enum class AudioChannel { mic, app };

std::string_view toString(AudioChannel channel) noexcept;
std::ostream& operator<<(std::ostream& os, AudioChannel channel);

// One channel went silent while the other carried speech for long enough, or came back.
struct ChannelHealthEvent {
    enum class Kind { started, recovered };
    Kind kind = Kind::started;
    AudioChannel channel = AudioChannel::mic;
    std::optional<CaptureDate> quietSince;  // started: when the silence began

    static ChannelHealthEvent started(AudioChannel channel, CaptureDate quietSince) { return {Kind::started, channel, quietSince}; }
    static ChannelHealthEvent recovered(AudioChannel channel) { return {Kind::recovered, channel, std::nullopt}; }
    friend bool operator==(const ChannelHealthEvent&, const ChannelHealthEvent&) = default;
};

std::ostream& operator<<(std::ostream& os, const ChannelHealthEvent& event);

// Turns one tick's two levels into at most one per-channel silence event. A channel is silent at
// or below −60 dBFS while the other is at or above −50 dBFS (the speech threshold).
struct ChannelHealthMonitor {
    struct Episode {
        AudioChannel channel = AudioChannel::mic;
        CaptureDate quietSince;
        bool started = false;
        friend bool operator==(const Episode&, const Episode&) = default;
    };

    double silenceThresholdDBFS = -60.0;
    double speechThresholdDBFS = -50.0;
    double debounceSeconds = 90.0;
    std::optional<Episode> episode;

    std::optional<ChannelHealthEvent> update(double micDBFS, double appDBFS, CaptureDate now);

    friend bool operator==(const ChannelHealthMonitor&, const ChannelHealthMonitor&) = default;
};

// Both channels silent since `silenceSince` for at least the debounce time, or back.
struct SilentRecordingEvent {
    enum class Kind { started, recovered };
    Kind kind = Kind::started;
    std::optional<CaptureDate> silenceSince;

    static SilentRecordingEvent started(CaptureDate since) { return {Kind::started, since}; }
    static SilentRecordingEvent recovered() { return {Kind::recovered, std::nullopt}; }
    friend bool operator==(const SilentRecordingEvent&, const SilentRecordingEvent&) = default;
};

std::ostream& operator<<(std::ostream& os, const SilentRecordingEvent& event);

// Decides, tick by tick, when the whole recording has gone silent and when it comes back.
struct SilentRecordingMonitor {
    struct Episode {
        CaptureDate silenceSince;
        bool started = false;
        friend bool operator==(const Episode&, const Episode&) = default;
    };

    double silenceThresholdDBFS = -60.0;
    double speechThresholdDBFS = -50.0;
    double debounceSeconds = 90.0;
    std::optional<Episode> episode;

    std::optional<SilentRecordingEvent> update(double micDBFS, double appDBFS, CaptureDate now);

    friend bool operator==(const SilentRecordingMonitor&, const SilentRecordingMonitor&) = default;

private:
    std::optional<SilentRecordingEvent> handleBothSilent(CaptureDate now);
};
