#pragma once

#include <type_traits>
#include <optional>
#include <ostream>
#include <string_view>

// One row per case of a text-valued enumeration: the case's name (how it prints in logs)
// and its raw value (how it is stored). Specialise EnumTexts<E> with a `cases` array in
// the enumeration's iteration order.
template <class E>
struct EnumText {
    E value;
    std::string_view name;
    std::string_view raw;
};

template <class E>
struct EnumTexts;

// True for enumerations with an EnumTexts specialisation. (A trait rather than a concept:
// moc reads these headers and cannot parse concepts.)
template <class E, class = void>
struct IsTextEnum : std::false_type {};
template <class E>
struct IsTextEnum<E, std::void_t<decltype(EnumTexts<E>::cases)>> : std::true_type {};

template <class E>
using IfTextEnum = std::enable_if_t<IsTextEnum<E>::value, int>;

template <class E, IfTextEnum<E> = 0>
constexpr std::string_view toString(E value)
{
    for (const auto& text : EnumTexts<E>::cases) {
        if (text.value == value) {
            return text.name;
        }
    }
    return "unknown";
}

template <class E, IfTextEnum<E> = 0>
constexpr std::string_view rawValue(E value)
{
    for (const auto& text : EnumTexts<E>::cases) {
        if (text.value == value) {
            return text.raw;
        }
    }
    return {};
}

// The case whose raw value is exactly `raw` (letter case included); none for any other text.
template <class E, IfTextEnum<E> = 0>
constexpr std::optional<E> fromRawValue(std::string_view raw)
{
    for (const auto& text : EnumTexts<E>::cases) {
        if (text.raw == raw) {
            return text.value;
        }
    }
    return std::nullopt;
}

template <class E, IfTextEnum<E> = 0>
std::ostream& operator<<(std::ostream& os, E value)
{
    return os << toString(value);
}
