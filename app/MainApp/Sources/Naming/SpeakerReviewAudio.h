#pragma once

#include "Meetings/Database/MeetingRows.h"
#include "Offload/OffloadError.h"
#include "Offload/ResolvedAudio.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

struct SpeakerReviewAudioPlan;

// Whether the voice samples of a finished meeting's speakers can be played, given that some
// of its recordings may have been moved to a storage destination.
struct SpeakerReviewAudio {
    enum class State { ready, downloading, needsDownload, downloadFailed, disconnected, missing, verificationFailed };
    State state = State::ready;
    std::optional<std::string> destinationName {};  // needsDownload, disconnected, missing

    friend bool operator==(const SpeakerReviewAudio&, const SpeakerReviewAudio&) = default;

    using Plan = SpeakerReviewAudioPlan;
    using Resolver = std::function<ResolvedAudio(const ArtifactRow&)>;

    // `sampleSources` are the files the speakers' samples play from (the naming data's playback
    // sources); only a missing one that is a moved file of the meeting counts.
    static Plan plan(std::span<const std::filesystem::path> sampleSources, std::span<const ArtifactRow> artifacts,
                     const std::filesystem::path& storeDir, const Resolver& resolve);
    static SpeakerReviewAudio afterFailedDownload(const std::optional<OffloadError>& error,
                                                  const std::optional<std::string>& destinationName);
};

struct SpeakerReviewAudioPlan {
    SpeakerReviewAudio audio;
    std::set<ArtifactKind> kinds;  // of the moved files the samples need
    bool autoDownload = false;     // every needed moved file can be fetched now
    std::optional<std::string> destinationName {};  // the first one met
    friend bool operator==(const SpeakerReviewAudioPlan&, const SpeakerReviewAudioPlan&) = default;
};

// What the review sheet says about the recording, and the one thing its button does.
struct SpeakerReviewAudioPresentation {
    enum class Action { download, recheck };
    struct Notice {
        std::string message;
        std::optional<Action> action;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    static std::optional<Notice> notice(const SpeakerReviewAudio& audio);
};
