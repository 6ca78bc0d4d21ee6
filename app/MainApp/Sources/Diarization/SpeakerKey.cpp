#include "Diarization/SpeakerKey.h"

#include <functional>
#include <ostream>

SpeakerKey SpeakerKey::parse(std::string_view rawKey)
{
    if (rawKey.starts_with("R_")) return {Track::app, std::string(rawKey.substr(2))};
    if (rawKey.starts_with("M_")) return {Track::mic, std::string(rawKey.substr(2))};
    return {Track::single, std::string(rawKey)};
}

std::string SpeakerKey::rawKey() const
{
    switch (track) {
    case Track::app: return "R_" + id;
    case Track::mic: return "M_" + id;
    case Track::single: return id;
    }
    return id;
}

std::strong_ordering operator<=>(const SpeakerKey& a, const SpeakerKey& b)
{
    // char_traits<char> compares as unsigned bytes, which for UTF-8 is code point order.
    return a.rawKey() <=> b.rawKey();
}

std::string_view toString(SpeakerKey::Track track) noexcept
{
    switch (track) {
    case SpeakerKey::Track::app: return "app";
    case SpeakerKey::Track::mic: return "mic";
    case SpeakerKey::Track::single: return "single";
    }
    return "single";
}

std::optional<SpeakerKey::Track> speakerTrackFromString(std::string_view text)
{
    for (const auto track : {SpeakerKey::Track::app, SpeakerKey::Track::mic, SpeakerKey::Track::single}) {
        if (toString(track) == text) return track;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, SpeakerKey::Track track) { return os << toString(track); }

std::size_t SpeakerKeyHash::operator()(const SpeakerKey& key) const noexcept
{
    const std::size_t first = std::hash<std::string_view>{}(toString(key.track));
    return first ^ (std::hash<std::string>{}(key.id) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}
