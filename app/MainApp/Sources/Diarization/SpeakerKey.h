#pragma once

#include <compare>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// A speaker within one recorded track. The text form carries the track as a prefix: "R_" for
// other applications' audio (the remote side), "M_" for the microphone, none for a mixed track.
struct SpeakerKey {
    enum class Track { app, mic, single };

    Track track = Track::single;
    std::string id;

    // Never fails: "R_" then "M_" are tested, case-sensitively; anything else is a single track.
    static SpeakerKey parse(std::string_view rawKey);
    std::string rawKey() const;

    friend bool operator==(const SpeakerKey&, const SpeakerKey&) = default;
    // By text form, code point by code point (UTF-8 bytes order the same way): M_Z before R_A.
    friend std::strong_ordering operator<=>(const SpeakerKey& a, const SpeakerKey& b);
};

std::string_view toString(SpeakerKey::Track track) noexcept;  // "app", "mic", "single"
std::optional<SpeakerKey::Track> speakerTrackFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, SpeakerKey::Track track);

struct SpeakerKeyHash {
    std::size_t operator()(const SpeakerKey& key) const noexcept;  // track text, then id
};
