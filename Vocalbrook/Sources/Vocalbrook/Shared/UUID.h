#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// A 128-bit identifier. Its text is the 36-character hyphenated form, written in upper case.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) UUID; none when the system has no randomness to give.
    static std::optional<UUID> random() noexcept;
    // A random UUID that never fails: the system's randomness, else the standard library's.
    static UUID make();
    // The hyphenated form in either case; none for anything else.
    static std::optional<UUID> parse(std::string_view text) noexcept;

    std::string uuidString() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
    friend bool operator==(const UUID&, const UUID&) = default;
};

}  // namespace vocalbrook
