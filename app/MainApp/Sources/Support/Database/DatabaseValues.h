#pragma once

#include "Support/Database/DatabaseError.h"
#include "Support/Database/SqlValue.h"
#include "Support/JsonEncoding.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbvalue {

using Timestamp = jsonenc::Timestamp;

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC.
std::string formatDate(Timestamp date);

// SQLite's date-time forms: "yyyy-MM-dd" with an optional " HH:mm[:ss[.fff]]" or "T…",
// and an optional "Z" or "±HH:MM" zone (none means UTC); INTEGER or REAL values are
// seconds since 1970. Anything else, a bare time of day included, fails.
std::expected<Timestamp, DatabaseError> parseDate(const SqlValue& value, std::string_view column = {});

// IEEE-754 binary32, little-endian, back to back.
SqlBlob encodeFloat32Vector(std::span<const float> values);
std::expected<std::vector<float>, DatabaseError> decodeFloat32Vector(const SqlBlob& blob, std::string_view column = {});

// A compact JSON array of strings.
std::string encodeStringList(std::span<const std::string> values);
std::expected<std::vector<std::string>, DatabaseError> decodeStringList(std::string_view json, std::string_view column = {});

}  // namespace dbvalue
