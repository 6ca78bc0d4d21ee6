#pragma once

#include "Support/JsonEncoding.h"

#include <chrono>
#include <cstdint>

// The operations tests' instants, written as Unix seconds.
inline jsonenc::Timestamp at(std::int64_t seconds)
{
    return jsonenc::Timestamp {std::chrono::seconds(seconds)};
}
