#include "Meetings/UI/PlaybackTransport.h"

#include <cmath>
#include <cstdio>

std::string PlaybackTimeFormatting::clock(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0) {
        return "0:00";
    }
    const long long s = std::llround(seconds);  // halves away from zero
    char text[48];
    if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", (s % 3600) / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    }
    return text;
}

ResolvedAudio ResolvedAudio::local(const MeetingRecord& record, const std::filesystem::path& storeDir)
{
    if (!record.mixURL) {
        return {};
    }
    return playable(*record.mixURL, storeDir);
}

PlaybackTransportPresentation PlaybackTransportPresentation::make(const ResolvedAudio& resolved, bool isDownloading,
                                                                  std::optional<double> recordDuration,
                                                                  bool playerPlaysThis, double playerTime,
                                                                  double playerDuration)
{
    using Content = PlaybackTransportPresentation::Content;
    if (isDownloading) {
        return {Content::downloading};
    }
    const double stored = recordDuration.value_or(0);
    switch (resolved.kind) {
    case ResolvedAudio::Kind::playable:
        // Before the first play the record's length lets the bar show a slider already.
        return {Content::player, {}, playerPlaysThis, playerTime, playerDuration > 0 ? playerDuration : stored};
    case ResolvedAudio::Kind::needsDownload:
        return {Content::download, resolved.destinationName, false, 0, stored};
    case ResolvedAudio::Kind::disconnected:
        return {Content::disconnected, "Connect " + resolved.destinationName + " to play", false, 0, stored};
    case ResolvedAudio::Kind::missing:
        return {Content::disconnected, "Recording not found in " + resolved.destinationName, false, 0, stored};
    case ResolvedAudio::Kind::verificationFailed:
        return {Content::disconnected, "Recording failed its integrity check", false, 0, stored};
    case ResolvedAudio::Kind::unavailable:
        break;
    }
    return {};
}
