#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

// How a moved recording can be reached.
namespace resolvedaudio {

struct Playable {
    std::filesystem::path url;
    std::filesystem::path scope;  // the folder whose access covers the file
    std::optional<std::string> atDestination {};  // the destination's name when read there
    friend bool operator==(const Playable&, const Playable&) = default;
};
struct NeedsDownload {
    std::string destinationName;
    friend bool operator==(const NeedsDownload&, const NeedsDownload&) = default;
};
struct Disconnected {
    std::string destinationName;
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Missing {
    std::string destinationName;
    friend bool operator==(const Missing&, const Missing&) = default;
};
struct VerificationFailed {
    friend bool operator==(const VerificationFailed&, const VerificationFailed&) = default;
};
struct Unavailable {
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

}  // namespace resolvedaudio

using ResolvedAudio = std::variant<resolvedaudio::Playable, resolvedaudio::NeedsDownload, resolvedaudio::Disconnected,
                                   resolvedaudio::Missing, resolvedaudio::VerificationFailed, resolvedaudio::Unavailable>;
