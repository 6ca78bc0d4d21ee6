#pragma once

// The exact encodings every JSON document, wire format and database column shares
// (ARCHITECTURE.md, "Cross-cutting decisions"): canonical output, non-finite floats,
// the four date forms and UUID text. Nothing here reads the process locale or TZ, and no
// nlohmann exception leaves these functions.

#include <nlohmann/json.hpp>

#include <QUuid>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

// Not `json`: a namespace of that name would clash with the common `using json = nlohmann::json;`.
namespace jsonenc {

struct JsonError {
    enum class Kind {
        malformedJson,           // text is not JSON
        numberOutOfRange,        // a JSON number beyond what a double holds (1e400)
        invalidUtf8,             // a string in the document is not UTF-8, so it can't be written
        refusedNonFiniteNumber,  // NaN or ±Infinity where the format gives no form for it
        wrongType,               // a value of another JSON type than the one asked for
        malformedDate,
        dateOutOfRange,          // outside 0000-01-01T00:00:00.000Z ... 9999-12-31T23:59:59.999Z
        malformedUuid,
        nestedTooDeep,           // arrays and objects nested deeper than maxNestingDepth
    };
    Kind kind;
    std::size_t byteOffset = 0;  // malformedJson: where the parser stopped

    std::string userMessage() const;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

std::string_view toString(JsonError::Kind kind);
std::ostream& operator<<(std::ostream& os, JsonError::Kind kind);
std::ostream& operator<<(std::ostream& os, const JsonError& error);

// --- Documents -------------------------------------------------------------------------------

// Deeper than any of our formats nests, and shallow enough that code walking a document by
// recursion (copying it, comparing it, writing it) stays far from the end of a thread's stack.
inline constexpr int maxNestingDepth = 256;

// Parses one JSON document. Accepts everything RFC 8259 does, including the escape "\/"
// (Apple's writers emit it) and a leading UTF-8 byte-order mark; refuses comments, trailing
// text, ill-formed UTF-8 and arrays or objects nested more than maxNestingDepth deep.
[[nodiscard]] std::expected<nlohmann::json, JsonError> parse(std::string_view text);

// Compact output (no spaces) with object keys sorted by their UTF-8 bytes; strings are
// written as UTF-8, not \u-escaped. Refuses a NaN or ±Infinity anywhere in the document
// (nlohmann would write null) and ill-formed UTF-8 in any string or key.
[[nodiscard]] std::expected<std::string, JsonError> dumpCanonical(const nlohmann::json& document);

// --- Non-finite floats -----------------------------------------------------------------------

// Whether a format writes NaN and ±Infinity as the strings "NaN", "Infinity" and "-Infinity"
// (as Foundation's convertToString/convertFromString strategies do), or has no form for them.
enum class NonFiniteFloats { refuse, asStrings };

// A finite value becomes a JSON number; a non-finite one becomes its string or a refusal.
[[nodiscard]] std::expected<nlohmann::json, JsonError> encodeDouble(
    double value, NonFiniteFloats nonFinite = NonFiniteFloats::refuse);

// Any JSON number is accepted; the three strings only with asStrings (exact spelling).
[[nodiscard]] std::expected<double, JsonError> decodeDouble(
    const nlohmann::json& value, NonFiniteFloats nonFinite = NonFiniteFloats::refuse);

// --- Dates -----------------------------------------------------------------------------------

// A UTC instant at millisecond precision, the finest any of our date forms keeps.
// From system_clock::now(), take std::chrono::floor<std::chrono::milliseconds>(...).
// Decoders return only instants within years 0000 to 9999, which every text form can write.
using Timestamp = std::chrono::sys_time<std::chrono::milliseconds>;

// Seconds since the reference date 2001-01-01T00:00:00Z (Unix seconds minus 978,307,200).
double referenceDateSeconds(Timestamp time);
// Rounds to the nearest millisecond; NaN and ±Infinity are out of range.
[[nodiscard]] std::expected<Timestamp, JsonError> timestampFromReferenceDateSeconds(double seconds);

// Milliseconds since 1970-01-01T00:00:00Z.
std::int64_t unixMilliseconds(Timestamp time);
[[nodiscard]] std::expected<Timestamp, JsonError> timestampFromUnixMilliseconds(std::int64_t milliseconds);

enum class FractionalSeconds { omit, milliseconds };

// "yyyy-MM-ddTHH:mm:ssZ" (omit: the time is floored to the second) or
// "yyyy-MM-ddTHH:mm:ss.SSSZ" (milliseconds). Always UTC.
[[nodiscard]] std::expected<std::string, JsonError> formatIso8601(
    Timestamp time, FractionalSeconds fraction = FractionalSeconds::omit);
// Reads "yyyy-MM-ddTHH:mm:ss[.f]" then "Z" or an offset "+HH:MM"/"-HH:MM"; the optional
// fraction has 1 to 9 digits, truncated to milliseconds.
[[nodiscard]] std::expected<Timestamp, JsonError> parseIso8601(std::string_view text);

// The database's date text "yyyy-MM-dd HH:mm:ss.SSS", UTC.
[[nodiscard]] std::expected<std::string, JsonError> formatDatabaseDate(Timestamp time);
// Also reads "yyyy-MM-dd HH:mm:ss" (SQLite's CURRENT_TIMESTAMP); a fraction of 1 to 9 digits
// is truncated to milliseconds.
[[nodiscard]] std::expected<Timestamp, JsonError> parseDatabaseDate(std::string_view text);

// --- UUIDs -----------------------------------------------------------------------------------

// Upper-case canonical text, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string formatUuid(const QUuid& uuid);
// Canonical text in either case; refuses braces, "urn:uuid:", other lengths and non-hex digits.
[[nodiscard]] std::expected<QUuid, JsonError> parseUuid(std::string_view text);

}  // namespace jsonenc
