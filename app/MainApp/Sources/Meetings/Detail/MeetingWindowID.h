#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The identity of a meeting's own window: one window per slug.
struct MeetingWindowID {
    std::string slug;

    // {"slug": "<slug>"}: the one key, read and written.
    std::string encoded() const;
    // None unless the text is an object whose "slug" is text.
    static std::optional<MeetingWindowID> decode(std::string_view text);

    friend bool operator==(const MeetingWindowID&, const MeetingWindowID&) = default;
    friend auto operator<=>(const MeetingWindowID&, const MeetingWindowID&) = default;
};

template <>
struct std::hash<MeetingWindowID> {
    std::size_t operator()(const MeetingWindowID& id) const noexcept { return std::hash<std::string> {}(id.slug); }
};
