#include "Support/Database/DatabaseValues.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

namespace dbvalue {

namespace {

DatabaseError decodeError(std::string_view column, const char* what)
{
    return DatabaseError{DatabaseError::Kind::decode, 0, std::string(column) + ": " + what};
}

// Reads exactly `digits` decimal digits at `pos`.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t digits, int& out)
{
    if (pos + digits > text.size()) {
        return false;
    }
    for (std::size_t i = pos; i < pos + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + digits, out);
    if (ec != std::errc{}) {
        return false;
    }
    pos += digits;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

std::optional<Timestamp> parseDateText(std::string_view text)
{
    using namespace std::chrono;
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0;
    if (!readNumber(text, pos, 4, year) || !expect(text, pos, '-') || !readNumber(text, pos, 2, month)
        || !expect(text, pos, '-') || !readNumber(text, pos, 2, day)) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)), std::chrono::day(unsigned(day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    milliseconds timeOfDay{0};
    if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
        ++pos;
        int hour = 0, minute = 0, second = 0;
        if (!readNumber(text, pos, 2, hour) || !expect(text, pos, ':') || !readNumber(text, pos, 2, minute)) {
            return std::nullopt;
        }
        int millis = 0;
        if (expect(text, pos, ':')) {
            if (!readNumber(text, pos, 2, second)) {
                return std::nullopt;
            }
            if (expect(text, pos, '.')) {
                int scale = 100;
                std::size_t digits = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    millis += (text[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                    ++digits;
                }
                if (digits == 0) {
                    return std::nullopt;
                }
            }
        }
        if (hour > 23 || minute > 59 || second > 59) {
            return std::nullopt;
        }
        timeOfDay = hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis);
    }
    minutes offset{0};
    if (pos < text.size()) {
        if (text[pos] == 'Z') {
            ++pos;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const int sign = text[pos] == '-' ? -1 : 1;
            ++pos;
            int offsetHours = 0, offsetMinutes = 0;
            if (!readNumber(text, pos, 2, offsetHours) || !expect(text, pos, ':')
                || !readNumber(text, pos, 2, offsetMinutes)) {
                return std::nullopt;
            }
            offset = sign * (hours(offsetHours) + minutes(offsetMinutes));
        }
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    return Timestamp(sys_days(date).time_since_epoch() + timeOfDay - offset);
}

}  // namespace

std::string formatDate(Timestamp date)
{
    const auto text = jsonenc::formatDatabaseDate(date);
    return text ? *text : std::string();
}

std::expected<Timestamp, DatabaseError> parseDate(const SqlValue& value, std::string_view column)
{
    using namespace std::chrono;
    if (const auto* text = std::get_if<std::string>(&value)) {
        if (const auto parsed = parseDateText(*text)) {
            return *parsed;
        }
        return std::unexpected(decodeError(column, "not a date"));
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return Timestamp(duration_cast<milliseconds>(seconds(*integer)));
    }
    if (const auto* real = std::get_if<double>(&value); real && std::isfinite(*real)) {
        return Timestamp(milliseconds(std::llround(*real * 1000.0)));
    }
    return std::unexpected(decodeError(column, std::holds_alternative<SqlNull>(value) ? "NULL" : "not a date"));
}

SqlBlob encodeFloat32Vector(std::span<const float> values)
{
    SqlBlob blob;
    blob.bytes.resize(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(values[i]);
        for (std::size_t b = 0; b < 4; ++b) {
            blob.bytes[i * 4 + b] = std::uint8_t(bits >> (8 * b));
        }
    }
    return blob;
}

std::expected<std::vector<float>, DatabaseError> decodeFloat32Vector(const SqlBlob& blob, std::string_view column)
{
    if (blob.bytes.size() % 4 != 0) {
        return std::unexpected(decodeError(column, "float vector length is not a multiple of 4"));
    }
    std::vector<float> values(blob.bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            bits |= std::uint32_t(blob.bytes[i * 4 + b]) << (8 * b);
        }
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

std::string encodeStringList(std::span<const std::string> values)
{
    const auto text = jsonenc::dumpCanonical(nlohmann::json(std::vector<std::string>(values.begin(), values.end())));
    return text ? *text : std::string("[]");
}

std::expected<std::vector<std::string>, DatabaseError> decodeStringList(std::string_view json, std::string_view column)
{
    const auto parsed = jsonenc::parse(json);
    if (!parsed || !parsed->is_array()) {
        return std::unexpected(decodeError(column, "not a JSON array"));
    }
    std::vector<std::string> values;
    for (const auto& element : *parsed) {
        if (!element.is_string()) {
            return std::unexpected(decodeError(column, "not a list of texts"));
        }
        values.push_back(element.get<std::string>());
    }
    return values;
}

}  // namespace dbvalue
