#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Offload/ResolvedAudio.h"

#include <filesystem>
#include <optional>
#include <string>

// Times on the playback bar: "0:05", "1:05", "1:02:05"; anything not above zero is "0:00".
namespace PlaybackTimeFormatting {
std::string clock(double seconds);
}

// Without an offload resolver: the local mix file, or nothing.
ResolvedAudio localMixAudio(const MeetingRecord& record, const std::filesystem::path& storeDir);

// Which bar shows, and with what; `resolving` while where the audio is is still being asked.
struct PlaybackTransportPresentation {
    enum class Content { none, player, download, disconnected, downloading, resolving };
    Content content = Content::none;
    std::string message {};  // download: the destination's name; disconnected: why
    bool isPlaying = false;
    double currentTime = 0;
    double duration = 0;

    // `playerPlaysThis`, `playerTime` and `playerDuration` describe the window's player for this meeting.
    static PlaybackTransportPresentation make(const ResolvedAudio& resolved, bool isDownloading,
                                              std::optional<double> recordDuration, bool playerPlaysThis,
                                              double playerTime, double playerDuration);
    friend bool operator==(const PlaybackTransportPresentation&, const PlaybackTransportPresentation&) = default;
};
