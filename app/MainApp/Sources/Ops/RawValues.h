#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace ops {

// The stored text of each case of an enumeration, both ways. Unknown text reads as nothing,
// so a caller decides whether that is a decode error or a row to skip.
template <class E, std::size_t N> struct RawValues {
    std::array<std::pair<E, std::string_view>, N> entries;

    constexpr std::string_view text(E value) const
    {
        for (const auto& [e, t] : entries) {
            if (e == value) {
                return t;
            }
        }
        return {};
    }

    constexpr std::optional<E> parse(std::string_view text) const
    {
        for (const auto& [e, t] : entries) {
            if (t == text) {
                return e;
            }
        }
        return std::nullopt;
    }
};

}  // namespace ops
