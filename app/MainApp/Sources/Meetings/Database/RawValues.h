#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

// Enumerations stored as text: one table of (case, raw value) pairs per enumeration.
namespace rawvalues {

template <class Enum, std::size_t N>
std::optional<Enum> find(const std::pair<Enum, std::string_view> (&table)[N], std::string_view text)
{
    const auto it = std::ranges::find(table, text, &std::pair<Enum, std::string_view>::second);
    return it == std::end(table) ? std::nullopt : std::optional<Enum>(it->first);
}

template <class Enum, std::size_t N>
std::string_view of(const std::pair<Enum, std::string_view> (&table)[N], Enum value)
{
    const auto it = std::ranges::find(table, value, &std::pair<Enum, std::string_view>::first);
    return it == std::end(table) ? std::string_view() : it->second;
}

}  // namespace rawvalues
