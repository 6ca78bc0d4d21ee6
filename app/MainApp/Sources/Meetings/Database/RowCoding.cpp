#include "Meetings/Database/RowCoding.h"

#include <algorithm>

namespace rowcoding {

std::string ColumnReader::text(std::string_view column)
{
    return take(m_row.text(column));
}

std::optional<std::string> ColumnReader::optionalText(std::string_view column)
{
    return take(m_row.optionalText(column));
}

std::int64_t ColumnReader::int64(std::string_view column)
{
    return take(m_row.int64(column));
}

std::optional<std::int64_t> ColumnReader::optionalInt64(std::string_view column)
{
    return take(m_row.optionalInt64(column));
}

double ColumnReader::real(std::string_view column)
{
    return take(m_row.real(column));
}

std::optional<double> ColumnReader::optionalReal(std::string_view column)
{
    return take(m_row.optionalReal(column));
}

bool ColumnReader::flag(std::string_view column)
{
    return take(m_row.flag(column));
}

std::vector<std::uint8_t> ColumnReader::bytes(std::string_view column)
{
    return take(m_row.blob(column)).bytes;
}

std::optional<std::vector<std::uint8_t>> ColumnReader::optionalBytes(std::string_view column)
{
    auto blob = take(m_row.optionalBlob(column));
    if (!blob) {
        return std::nullopt;
    }
    return std::move(blob->bytes);
}

dbvalue::Timestamp ColumnReader::date(std::string_view column)
{
    const auto value = m_row.value(column);
    if (!value) {
        fail(value.error());
        return {};
    }
    return take(dbvalue::parseDate(*value, column));
}

std::optional<dbvalue::Timestamp> ColumnReader::optionalDate(std::string_view column)
{
    const auto value = m_row.value(column);
    if (!value) {
        fail(value.error());
        return std::nullopt;
    }
    if (std::holds_alternative<SqlNull>(*value)) {
        return std::nullopt;
    }
    return take(dbvalue::parseDate(*value, column));
}

std::vector<std::string> ColumnReader::stringList(std::string_view column)
{
    const std::string json = text(column);
    if (m_error) {
        return {};
    }
    return take(dbvalue::decodeStringList(json, column));
}

std::optional<std::vector<std::string>> ColumnReader::optionalStringList(std::string_view column)
{
    const auto json = optionalText(column);
    if (!json) {
        return std::nullopt;
    }
    return take(dbvalue::decodeStringList(*json, column));
}

SqlValue date(dbvalue::Timestamp value)
{
    return dbvalue::formatDate(value);
}

SqlValue optionalDate(const std::optional<dbvalue::Timestamp>& value)
{
    return value ? date(*value) : SqlValue {SqlNull {}};
}

SqlValue stringList(const std::vector<std::string>& values)
{
    return dbvalue::encodeStringList(values);
}

SqlValue optionalStringList(const std::optional<std::vector<std::string>>& values)
{
    return values ? stringList(*values) : SqlValue {SqlNull {}};
}

SqlValue optionalBytes(const std::optional<std::vector<std::uint8_t>>& bytes)
{
    return bytes ? SqlValue {SqlBlob {*bytes}} : SqlValue {SqlNull {}};
}

std::string insertStatement(std::string_view table, std::initializer_list<std::string_view> columns)
{
    std::string names;
    std::string parameters;
    for (const std::string_view column : columns) {
        if (!names.empty()) {
            names += ", ";
            parameters += ", ";
        }
        names += column;
        parameters += ':';
        parameters += column;
    }
    return "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + parameters + ")";
}

std::string updateStatement(std::string_view table, std::initializer_list<std::string_view> columns,
                            std::initializer_list<std::string_view> keys)
{
    std::string assignments;
    std::string condition;
    for (const std::string_view column : columns) {
        const bool isKey = std::ranges::find(keys, column) != keys.end();
        std::string& target = isKey ? condition : assignments;
        if (!target.empty()) {
            target += isKey ? " AND " : ", ";
        }
        target += std::string(column) + " = :" + std::string(column);
    }
    return "UPDATE " + std::string(table) + " SET " + assignments + " WHERE " + condition;
}

}  // namespace rowcoding
