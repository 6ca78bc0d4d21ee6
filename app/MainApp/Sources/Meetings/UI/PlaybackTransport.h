#pragma once

#include "Meetings/Database/MeetingRecord.h"

#include <filesystem>
#include <optional>
#include <string>

// Times on the playback bar: "0:05", "1:05", "1:02:05"; anything not above zero is "0:00".
namespace PlaybackTimeFormatting {
std::string clock(double seconds);
}

// Where the recording to play is and whether it can be played now.
struct ResolvedAudio {
    enum class Kind { playable, needsDownload, disconnected, missing, verificationFailed, unavailable };
    Kind kind = Kind::unavailable;
    std::filesystem::path url {};  // playable
    std::filesystem::path scope {};  // playable
    std::string destinationName {};  // needsDownload, disconnected, missing

    static ResolvedAudio playable(std::filesystem::path url, std::filesystem::path scope)
    {
        return {Kind::playable, std::move(url), std::move(scope)};
    }
    static ResolvedAudio at(Kind kind, std::string destination) { return {kind, {}, {}, std::move(destination)}; }
    friend bool operator==(const ResolvedAudio&, const ResolvedAudio&) = default;

    // Without an offload resolver: the local mix file, or nothing.
    static ResolvedAudio local(const MeetingRecord& record, const std::filesystem::path& storeDir);
};

// Which of the four bars shows, and with what.
struct PlaybackTransportPresentation {
    enum class Content { none, player, download, disconnected, downloading };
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
