#include "Meetings/UI/PlaybackTransport.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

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

ResolvedAudio localMixAudio(const MeetingRecord& record, const std::filesystem::path& storeDir)
{
    if (!record.mixURL) {
        return resolvedaudio::Unavailable {};
    }
    return resolvedaudio::Playable {*record.mixURL, storeDir, {}};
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
    return std::visit(
        [&](const auto& where) -> PlaybackTransportPresentation {
            using T = std::decay_t<decltype(where)>;
            if constexpr (std::is_same_v<T, resolvedaudio::Playable>) {
                // Before the first play the record's length lets the bar show a slider already.
                return {Content::player, {}, playerPlaysThis, playerTime, playerDuration > 0 ? playerDuration : stored};
            } else if constexpr (std::is_same_v<T, resolvedaudio::NeedsDownload>) {
                return {Content::download, where.destinationName, false, 0, stored};
            } else if constexpr (std::is_same_v<T, resolvedaudio::Disconnected>) {
                return {Content::disconnected, "Connect " + where.destinationName + " to play", false, 0, stored};
            } else if constexpr (std::is_same_v<T, resolvedaudio::Missing>) {
                return {Content::disconnected, "Recording not found in " + where.destinationName, false, 0, stored};
            } else if constexpr (std::is_same_v<T, resolvedaudio::VerificationFailed>) {
                return {Content::disconnected, "Recording failed its integrity check", false, 0, stored};
            } else {
                return {};
            }
        },
        resolved);
}
