#pragma once

// Reading and writing the capture documents' JSON values with the strictness of a typed decoder:
// a required key must be there with its type, an optional key may be absent or null, anything
// else fails the whole document.

#include "Capture/CaptureEvidence.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace capturejson {

using Json = nlohmann::ordered_json;

// Fails the decode; caught at the document's edge.
struct DecodeFailure {};

inline const Json* member(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

inline const Json& required(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value) throw DecodeFailure{};
    return *value;
}

inline double number(const Json& value)
{
    if (!value.is_number()) throw DecodeFailure{};
    return value.get<double>();
}

// A JSON number that is a whole number within [low, high].
inline std::int64_t integer(const Json& value, std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                            std::int64_t high = std::numeric_limits<std::int64_t>::max())
{
    std::int64_t result = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw DecodeFailure{};
        result = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        result = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) throw DecodeFailure{};
        result = static_cast<std::int64_t>(d);
    } else {
        throw DecodeFailure{};
    }
    if (result < low || result > high) throw DecodeFailure{};
    return result;
}

inline std::uint64_t unsignedInteger(const Json& value)
{
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    return static_cast<std::uint64_t>(integer(value, 0));
}

inline bool boolean(const Json& value)
{
    if (!value.is_boolean()) throw DecodeFailure{};
    return value.get<bool>();
}

inline std::string text(const Json& value)
{
    if (!value.is_string()) throw DecodeFailure{};
    return value.get<std::string>();
}

inline std::optional<double> optionalNumber(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    return number(*value);
}

inline CaptureEvidence::SourceSet sources(const Json& value)
{
    if (!value.is_array()) throw DecodeFailure{};
    CaptureEvidence::SourceSet result;
    for (const auto& item : value) {
        const auto source = captureSourceFromString(text(item));
        if (!source) throw DecodeFailure{};
        result.insert(*source);
    }
    return result;
}

inline Json sourcesJson(const CaptureEvidence::SourceSet& set)
{
    Json array = Json::array();
    for (const auto source : set) array.push_back(std::string(toString(source)));
    return array;
}

// Encoding refuses what JSON cannot hold.
struct EncodeFailure {};

inline Json finite(double value)
{
    if (!std::isfinite(value)) throw EncodeFailure{};
    return value;
}

}  // namespace capturejson
