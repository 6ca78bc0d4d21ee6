#include "Support/JsonEncoding.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

namespace jsonenc {

namespace {

using namespace std::chrono;

constexpr Timestamp earliestTimestamp = sys_days{year{0} / January / 1};
constexpr Timestamp latestTimestamp = sys_days{year{9999} / December / 31} + days{1} - milliseconds{1};

constexpr milliseconds referenceDateOffset{978'307'200'000};
static_assert(sys_days{year{2001} / January / 1}.time_since_epoch() == referenceDateOffset);

std::unexpected<JsonError> failure(JsonError::Kind kind, std::size_t byteOffset = 0)
{
    return std::unexpected(JsonError{kind, byteOffset});
}

bool inRange(Timestamp time)
{
    return time >= earliestTimestamp && time <= latestTimestamp;
}

// Iterative, so a deeply nested document can't exhaust the stack here.
bool containsNonFinite(const nlohmann::json& document)
{
    std::vector<const nlohmann::json*> pending{&document};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_number_float()) {
            if (!std::isfinite(value->get<double>())) {
                return true;
            }
        } else if (value->is_structured()) {
            for (const nlohmann::json& child : *value) {
                pending.push_back(&child);
            }
        }
    }
    return false;
}

constexpr std::string_view positiveInfinityText = "Infinity";
constexpr std::string_view negativeInfinityText = "-Infinity";
constexpr std::string_view notANumberText = "NaN";

// --- Date text --------------------------------------------------------------------------------

// Zero-padded decimal, independent of the locale.
void appendDigits(std::string& out, unsigned value, int width)
{
    std::array<char, 16> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc{}) {
        return;  // unreachable: 16 characters hold any unsigned
    }
    const auto length = static_cast<int>(end - buffer.data());
    out.append(static_cast<std::size_t>(std::max(0, width - length)), '0');
    out.append(buffer.data(), end);
}

enum class Milliseconds { omit, write };

std::expected<std::string, JsonError> formatDateTime(
    Timestamp time, char separator, Milliseconds millis, std::string_view suffix)
{
    if (!inRange(time)) {
        return failure(JsonError::Kind::dateOutOfRange);
    }
    // floor, not truncation toward zero, so times before 1970 land on the right day and second.
    const sys_days midnight = floor<days>(time);
    const year_month_day date{midnight};
    const hh_mm_ss<milliseconds> clock{time - midnight};

    std::string text;
    text.reserve(24 + suffix.size());
    appendDigits(text, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    text += '-';
    appendDigits(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    appendDigits(text, static_cast<unsigned>(date.day()), 2);
    text += separator;
    appendDigits(text, static_cast<unsigned>(clock.hours().count()), 2);
    text += ':';
    appendDigits(text, static_cast<unsigned>(clock.minutes().count()), 2);
    text += ':';
    appendDigits(text, static_cast<unsigned>(clock.seconds().count()), 2);
    if (millis == Milliseconds::write) {
        text += '.';
        appendDigits(text, static_cast<unsigned>(clock.subseconds().count()), 3);
    }
    text += suffix;
    return text;
}

class TextCursor {
public:
    explicit TextCursor(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_position == m_text.size(); }

    bool skip(char expected)
    {
        if (atEnd() || m_text[m_position] != expected) {
            return false;
        }
        ++m_position;
        return true;
    }

    // Exactly `count` ASCII digits; from_chars on unsigned refuses signs and spaces.
    std::optional<unsigned> digits(std::size_t count)
    {
        if (m_text.size() - m_position < count) {
            return std::nullopt;
        }
        const char* first = m_text.data() + m_position;
        const char* last = first + count;
        unsigned value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc{} || end != last) {
            return std::nullopt;
        }
        m_position += count;
        return value;
    }

    std::size_t digitRun() const
    {
        std::size_t end = m_position;
        while (end < m_text.size() && m_text[end] >= '0' && m_text[end] <= '9') {
            ++end;
        }
        return end - m_position;
    }

private:
    std::string_view m_text;
    std::size_t m_position = 0;
};

// 1 to 9 digits after the point, truncated to milliseconds.
std::optional<milliseconds> readFraction(TextCursor& cursor)
{
    const std::size_t length = cursor.digitRun();
    if (length < 1 || length > 9) {
        return std::nullopt;
    }
    const std::size_t kept = std::min<std::size_t>(length, 3);
    std::optional<unsigned> value = cursor.digits(kept);
    if (!value || (length > kept && !cursor.digits(length - kept))) {
        return std::nullopt;
    }
    for (std::size_t i = kept; i < 3; ++i) {
        *value *= 10;
    }
    return milliseconds{*value};
}

// "yyyy-MM-dd" separator "HH:mm:ss" with an optional fraction, read as if it were UTC.
std::optional<Timestamp> readDateTime(TextCursor& cursor, char separator)
{
    const auto yearValue = cursor.digits(4);
    if (!yearValue || !cursor.skip('-')) {
        return std::nullopt;
    }
    const auto monthValue = cursor.digits(2);
    if (!monthValue || !cursor.skip('-')) {
        return std::nullopt;
    }
    const auto dayValue = cursor.digits(2);
    if (!dayValue || !cursor.skip(separator)) {
        return std::nullopt;
    }
    const auto hourValue = cursor.digits(2);
    if (!hourValue || !cursor.skip(':')) {
        return std::nullopt;
    }
    const auto minuteValue = cursor.digits(2);
    if (!minuteValue || !cursor.skip(':')) {
        return std::nullopt;
    }
    const auto secondValue = cursor.digits(2);
    if (!secondValue) {
        return std::nullopt;
    }
    milliseconds fraction{0};
    if (cursor.skip('.')) {
        const auto read = readFraction(cursor);
        if (!read) {
            return std::nullopt;
        }
        fraction = *read;
    }

    const year_month_day date{year{static_cast<int>(*yearValue)}, month{*monthValue}, day{*dayValue}};
    // No leap second (:60) and no 24:00:00: neither is a time our writers produce.
    if (!date.ok() || *hourValue > 23 || *minuteValue > 59 || *secondValue > 59) {
        return std::nullopt;
    }
    return Timestamp{sys_days{date}} + hours{*hourValue} + minutes{*minuteValue} + seconds{*secondValue} + fraction;
}

// "Z", or "+HH:MM" / "-HH:MM": how far local time is ahead of UTC.
std::optional<minutes> readZone(TextCursor& cursor)
{
    if (cursor.skip('Z')) {
        return minutes{0};
    }
    int sign = 0;
    if (cursor.skip('+')) {
        sign = 1;
    } else if (cursor.skip('-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const auto hourValue = cursor.digits(2);
    if (!hourValue || !cursor.skip(':')) {
        return std::nullopt;
    }
    const auto minuteValue = cursor.digits(2);
    if (!minuteValue || *hourValue > 23 || *minuteValue > 59) {
        return std::nullopt;
    }
    return sign * (hours{*hourValue} + minutes{*minuteValue});
}

}  // namespace

std::string JsonError::userMessage() const
{
    switch (kind) {
    case Kind::malformedJson:
        return "The data couldn't be read because it isn't valid JSON.";
    case Kind::numberOutOfRange:
        return "The data couldn't be read because it holds a number too large to represent.";
    case Kind::invalidUtf8:
        return "The data couldn't be written because it holds text that isn't valid UTF-8.";
    case Kind::refusedNonFiniteNumber:
        return "The data holds a number that isn't finite (NaN or infinity), which this format can't store.";
    case Kind::wrongType:
        return "The data holds a value of an unexpected type.";
    case Kind::malformedDate:
        return "The data holds a date in an unexpected format.";
    case Kind::dateOutOfRange:
        return "The data holds a date outside the years 0000 to 9999.";
    case Kind::malformedUuid:
        return "The data holds an identifier that isn't a valid UUID.";
    case Kind::nestedTooDeep:
        return "The data couldn't be read because it is nested too deeply.";
    }
    return "The data couldn't be read or written.";
}

std::string_view toString(JsonError::Kind kind)
{
    switch (kind) {
    case JsonError::Kind::malformedJson:
        return "malformedJson";
    case JsonError::Kind::numberOutOfRange:
        return "numberOutOfRange";
    case JsonError::Kind::invalidUtf8:
        return "invalidUtf8";
    case JsonError::Kind::refusedNonFiniteNumber:
        return "refusedNonFiniteNumber";
    case JsonError::Kind::wrongType:
        return "wrongType";
    case JsonError::Kind::malformedDate:
        return "malformedDate";
    case JsonError::Kind::dateOutOfRange:
        return "dateOutOfRange";
    case JsonError::Kind::malformedUuid:
        return "malformedUuid";
    case JsonError::Kind::nestedTooDeep:
        return "nestedTooDeep";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, JsonError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const JsonError& error)
{
    os << error.kind;
    if (error.kind == JsonError::Kind::malformedJson) {
        os << " at byte " << error.byteOffset;
    }
    return os;
}

// --- Documents ---------------------------------------------------------------------------------

std::expected<nlohmann::json, JsonError> parse(std::string_view text)
{
    bool tooDeep = false;
    try {
        nlohmann::json document =
            nlohmann::json::parse(text, vocalbrook::jsonNestingLimit<nlohmann::json>(tooDeep, maxNestingDepth));
        if (tooDeep) return failure(JsonError::Kind::nestedTooDeep);
        return document;
    } catch (const nlohmann::json::parse_error& error) {
        return failure(JsonError::Kind::malformedJson, error.byte);
    } catch (const nlohmann::json::out_of_range&) {
        return failure(JsonError::Kind::numberOutOfRange);  // "number overflow parsing '1e400'"
    } catch (const nlohmann::json::exception&) {
        return failure(JsonError::Kind::malformedJson);
    }
}

std::expected<std::string, JsonError> dumpCanonical(const nlohmann::json& document)
{
    if (containsNonFinite(document)) {
        return failure(JsonError::Kind::refusedNonFiniteNumber);
    }
    // nlohmann::json keeps objects in a std::map, so keys come out sorted by their bytes.
    try {
        return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return failure(JsonError::Kind::invalidUtf8);  // type_error 316, the only one dump throws
    }
}

// --- Non-finite floats -------------------------------------------------------------------------

std::expected<nlohmann::json, JsonError> encodeDouble(double value, NonFiniteFloats nonFinite)
{
    if (std::isfinite(value)) {
        return nlohmann::json(value);
    }
    if (nonFinite == NonFiniteFloats::refuse) {
        return failure(JsonError::Kind::refusedNonFiniteNumber);
    }
    if (std::isnan(value)) {
        return nlohmann::json(notANumberText);
    }
    return nlohmann::json(value > 0 ? positiveInfinityText : negativeInfinityText);
}

std::expected<double, JsonError> decodeDouble(const nlohmann::json& value, NonFiniteFloats nonFinite)
{
    if (value.is_number()) {
        return value.get<double>();
    }
    if (!value.is_string()) {
        return failure(JsonError::Kind::wrongType);
    }
    const auto& text = value.get_ref<const std::string&>();
    std::optional<double> special;
    if (text == positiveInfinityText) {
        special = std::numeric_limits<double>::infinity();
    } else if (text == negativeInfinityText) {
        special = -std::numeric_limits<double>::infinity();
    } else if (text == notANumberText) {
        special = std::numeric_limits<double>::quiet_NaN();
    }
    if (!special) {
        return failure(JsonError::Kind::wrongType);
    }
    if (nonFinite == NonFiniteFloats::refuse) {
        return failure(JsonError::Kind::refusedNonFiniteNumber);
    }
    return *special;
}

// --- Dates -------------------------------------------------------------------------------------

double referenceDateSeconds(Timestamp time)
{
    // Integer milliseconds first, one division last: exact for any millisecond in range.
    return static_cast<double>((time.time_since_epoch() - referenceDateOffset).count()) / 1000.0;
}

std::expected<Timestamp, JsonError> timestampFromReferenceDateSeconds(double seconds)
{
    constexpr auto lowest = static_cast<double>((earliestTimestamp.time_since_epoch() - referenceDateOffset).count());
    constexpr auto highest = static_cast<double>((latestTimestamp.time_since_epoch() - referenceDateOffset).count());
    const double relative = std::round(seconds * 1000.0);
    if (!(relative >= lowest && relative <= highest)) {  // also refuses NaN
        return failure(JsonError::Kind::dateOutOfRange);
    }
    return Timestamp{milliseconds{static_cast<std::int64_t>(relative)} + referenceDateOffset};
}

std::int64_t unixMilliseconds(Timestamp time)
{
    return time.time_since_epoch().count();
}

std::expected<Timestamp, JsonError> timestampFromUnixMilliseconds(std::int64_t count)
{
    const Timestamp time{milliseconds{count}};
    if (!inRange(time)) {
        return failure(JsonError::Kind::dateOutOfRange);
    }
    return time;
}

std::expected<std::string, JsonError> formatIso8601(Timestamp time, FractionalSeconds fraction)
{
    return formatDateTime(
        time, 'T', fraction == FractionalSeconds::milliseconds ? Milliseconds::write : Milliseconds::omit, "Z");
}

std::expected<Timestamp, JsonError> parseIso8601(std::string_view text)
{
    TextCursor cursor{text};
    const auto local = readDateTime(cursor, 'T');
    if (!local) {
        return failure(JsonError::Kind::malformedDate);
    }
    const auto offset = readZone(cursor);
    if (!offset || !cursor.atEnd()) {
        return failure(JsonError::Kind::malformedDate);
    }
    const Timestamp time = *local - *offset;
    if (!inRange(time)) {
        return failure(JsonError::Kind::dateOutOfRange);
    }
    return time;
}

std::expected<std::string, JsonError> formatDatabaseDate(Timestamp time)
{
    return formatDateTime(time, ' ', Milliseconds::write, "");
}

std::expected<Timestamp, JsonError> parseDatabaseDate(std::string_view text)
{
    TextCursor cursor{text};
    const auto time = readDateTime(cursor, ' ');
    if (!time || !cursor.atEnd()) {
        return failure(JsonError::Kind::malformedDate);
    }
    return *time;  // four-digit years are always in range
}

// --- UUIDs -------------------------------------------------------------------------------------

std::string formatUuid(const QUuid& uuid)
{
    constexpr std::string_view hexDigits = "0123456789ABCDEF";
    const std::array<std::uint8_t, 16> bytes{
        static_cast<std::uint8_t>(uuid.data1 >> 24), static_cast<std::uint8_t>(uuid.data1 >> 16),
        static_cast<std::uint8_t>(uuid.data1 >> 8),  static_cast<std::uint8_t>(uuid.data1),
        static_cast<std::uint8_t>(uuid.data2 >> 8),  static_cast<std::uint8_t>(uuid.data2),
        static_cast<std::uint8_t>(uuid.data3 >> 8),  static_cast<std::uint8_t>(uuid.data3),
        uuid.data4[0], uuid.data4[1], uuid.data4[2], uuid.data4[3],
        uuid.data4[4], uuid.data4[5], uuid.data4[6], uuid.data4[7]};

    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += hexDigits[bytes[i] >> 4];
        text += hexDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::expected<QUuid, JsonError> parseUuid(std::string_view text)
{
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };

    if (text.size() != 36) {
        return failure(JsonError::Kind::malformedUuid);
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return failure(JsonError::Kind::malformedUuid);
            }
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) {
            return failure(JsonError::Kind::malformedUuid);
        }
        bytes[nibble / 2] = static_cast<std::uint8_t>((bytes[nibble / 2] << 4) | value);
        ++nibble;
    }

    const auto word = [&](std::size_t at) { return static_cast<ushort>((bytes[at] << 8) | bytes[at + 1]); };
    const uint data1 = (static_cast<uint>(bytes[0]) << 24) | (static_cast<uint>(bytes[1]) << 16)
                       | (static_cast<uint>(bytes[2]) << 8) | bytes[3];
    return QUuid(data1, word(4), word(6), bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13],
                 bytes[14], bytes[15]);
}

}  // namespace jsonenc
