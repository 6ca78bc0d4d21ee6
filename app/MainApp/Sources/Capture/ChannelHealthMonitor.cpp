#include "Capture/ChannelHealthMonitor.h"

#include <ostream>

namespace {

double secondsBetween(CaptureDate earlier, CaptureDate later)
{
    return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

std::string_view toString(AudioChannel channel) noexcept
{
    switch (channel) {
    case AudioChannel::mic:
        return "mic";
    case AudioChannel::app:
        return "app";
    }
    return "mic";
}

std::ostream& operator<<(std::ostream& os, AudioChannel channel) { return os << toString(channel); }

std::ostream& operator<<(std::ostream& os, const ChannelHealthEvent& event)
{
    return os << (event.kind == ChannelHealthEvent::Kind::started ? "started(" : "recovered(") << event.channel << ')';
}

std::ostream& operator<<(std::ostream& os, const SilentRecordingEvent& event)
{
    return os << (event.kind == SilentRecordingEvent::Kind::started ? "started" : "recovered");
}

std::optional<ChannelHealthEvent> ChannelHealthMonitor::update(double micDBFS, double appDBFS, CaptureDate now)
{
    const double S = silenceThresholdDBFS;
    const double P = speechThresholdDBFS;
    std::optional<AudioChannel> silent;
    if (micDBFS <= S && appDBFS >= P) {
        silent = AudioChannel::mic;
    } else if (appDBFS <= S && micDBFS >= P) {
        silent = AudioChannel::app;
    }

    if (silent) {
        if (!episode || episode->channel != *silent) {
            std::optional<ChannelHealthEvent> event;
            if (episode && episode->started) event = ChannelHealthEvent::recovered(episode->channel);
            episode = Episode{*silent, now, false};
            return event;
        }
        if (!episode->started && secondsBetween(episode->quietSince, now) >= debounceSeconds) {
            episode->started = true;
            return ChannelHealthEvent::started(*silent, episode->quietSince);
        }
        return std::nullopt;
    }

    // Neither side silent against the other's speech: the episode ends only when its own channel
    // speaks again; in between it keeps counting from its first silent tick.
    if (episode) {
        const double own = episode->channel == AudioChannel::mic ? micDBFS : appDBFS;
        if (own >= P) {
            const Episode ended = *episode;
            episode.reset();
            if (ended.started) return ChannelHealthEvent::recovered(ended.channel);
        }
    }
    return std::nullopt;
}

std::optional<SilentRecordingEvent> SilentRecordingMonitor::update(double micDBFS, double appDBFS, CaptureDate now)
{
    if (micDBFS <= silenceThresholdDBFS && appDBFS <= silenceThresholdDBFS) return handleBothSilent(now);
    if (micDBFS >= speechThresholdDBFS || appDBFS >= speechThresholdDBFS) {
        if (!episode) return std::nullopt;
        const bool started = episode->started;
        episode.reset();
        if (started) return SilentRecordingEvent::recovered();
    }
    return std::nullopt;
}

std::optional<SilentRecordingEvent> SilentRecordingMonitor::handleBothSilent(CaptureDate now)
{
    if (!episode) {
        episode = Episode{now, false};
        return std::nullopt;
    }
    if (!episode->started && secondsBetween(episode->silenceSince, now) >= debounceSeconds) {
        episode->started = true;
        return SilentRecordingEvent::started(episode->silenceSince);
    }
    return std::nullopt;
}
