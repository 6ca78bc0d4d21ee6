#pragma once

// Storage forms shared by every table of the operations database (internal to Ops):
// instants as UTC text "yyyy-MM-dd HH:mm:ss.SSS", Booleans as 0/1, absent values as NULL,
// text lists as a compact JSON array.

#include "Support/Database/Connection.h"
#include "Support/Database/DatabaseValues.h"

#include "Support/JsonEncoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opscolumns {

inline SqlValue date(jsonenc::Timestamp value)
{
    return dbvalue::formatDate(value);
}

inline SqlValue date(const std::optional<jsonenc::Timestamp>& value)
{
    return value ? date(*value) : SqlValue{SqlNull{}};
}

inline SqlValue flag(const std::optional<bool>& value)
{
    return value ? SqlValue{std::int64_t{*value ? 1 : 0}} : SqlValue{SqlNull{}};
}

inline SqlValue text(const std::optional<std::string>& value)
{
    return value ? SqlValue{*value} : SqlValue{SqlNull{}};
}

inline SqlValue stringList(const std::vector<std::string>& values)
{
    return dbvalue::encodeStringList(values);
}

// Reads the columns of one row into a record, keeping the first failure, so a record decodes
// in one pass and the caller checks once.
class Reader {
public:
    explicit Reader(const Row& row)
        : m_row(row)
    {
    }

    std::string text(std::string_view column) { return take(m_row.text(column)); }
    std::optional<std::string> optionalText(std::string_view column) { return take(m_row.optionalText(column)); }
    std::int64_t int64(std::string_view column) { return take(m_row.int64(column)); }
    std::optional<std::int64_t> optionalInt64(std::string_view column) { return take(m_row.optionalInt64(column)); }
    double real(std::string_view column) { return take(m_row.real(column)); }

    std::optional<bool> optionalFlag(std::string_view column)
    {
        const auto value = optionalInt64(column);
        return value ? std::optional<bool>(*value != 0) : std::nullopt;
    }

    jsonenc::Timestamp date(std::string_view column)
    {
        return optionalDate(column, Required::yes).value_or(jsonenc::Timestamp{});
    }
    std::optional<jsonenc::Timestamp> optionalDate(std::string_view column)
    {
        return optionalDate(column, Required::no);
    }

    std::vector<std::string> stringList(std::string_view column)
    {
        const std::string json = text(column);
        if (m_error) {
            return {};
        }
        return take(dbvalue::decodeStringList(json, column));
    }

    // A raw enumeration text; unknown text fails the record.
    template <class Parse>
    auto rawValue(std::string_view column, Parse parse) ->
        typename std::invoke_result_t<Parse, std::string_view>::value_type
    {
        using E = typename std::invoke_result_t<Parse, std::string_view>::value_type;
        const std::string raw = text(column);
        if (m_error) {
            return E{};
        }
        const auto parsed = parse(raw);
        if (!parsed) {
            fail(DatabaseError{DatabaseError::Kind::decode, 0, std::string(column) + ": unknown value"});
            return E{};
        }
        return *parsed;
    }

    void fail(const DatabaseError& error)
    {
        if (!m_error) {
            m_error = error;
        }
    }

    const std::optional<DatabaseError>& error() const noexcept { return m_error; }

private:
    enum class Required { no, yes };

    std::optional<jsonenc::Timestamp> optionalDate(std::string_view column, Required required)
    {
        const auto value = m_row.value(column);
        if (!value) {
            fail(value.error());
            return std::nullopt;
        }
        if (std::holds_alternative<SqlNull>(*value) && required == Required::no) {
            return std::nullopt;
        }
        return take(dbvalue::parseDate(*value, column));
    }

    template <class T> T take(std::expected<T, DatabaseError> value)
    {
        if (!value) {
            fail(value.error());
            return T{};
        }
        return std::move(*value);
    }

    const Row& m_row;
    std::optional<DatabaseError> m_error;
};

}  // namespace opscolumns
