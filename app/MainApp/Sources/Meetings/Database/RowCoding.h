#pragma once

// Column coding shared by the row records of the meetings database: dates as
// "yyyy-MM-dd HH:mm:ss.SSS" UTC text, flags as 0/1, lists of texts as compact JSON arrays,
// enumerations as their raw texts, absent values as NULL.

#include "Support/Database/Connection.h"
#include "Support/Database/DatabaseValues.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rowcoding {

// Reads the columns of one result row and keeps the first failure, so a record is read
// whole or not at all.
class ColumnReader {
public:
    explicit ColumnReader(const Row& row)
        : m_row(row)
    {
    }

    std::string text(std::string_view column);
    std::optional<std::string> optionalText(std::string_view column);
    std::int64_t int64(std::string_view column);
    std::optional<std::int64_t> optionalInt64(std::string_view column);
    double real(std::string_view column);
    std::optional<double> optionalReal(std::string_view column);
    bool flag(std::string_view column);
    std::vector<std::uint8_t> bytes(std::string_view column);
    std::optional<std::vector<std::uint8_t>> optionalBytes(std::string_view column);
    dbvalue::Timestamp date(std::string_view column);
    std::optional<dbvalue::Timestamp> optionalDate(std::string_view column);
    std::vector<std::string> stringList(std::string_view column);
    std::optional<std::vector<std::string>> optionalStringList(std::string_view column);

    // A raw text turned into an enumeration by `fromString`; an unknown text fails the read.
    template <class Enum>
    Enum enumeration(std::string_view column, std::optional<Enum> (*fromString)(std::string_view))
    {
        const std::string raw = text(column);
        if (m_error) {
            return Enum {};
        }
        if (const auto value = fromString(raw)) {
            return *value;
        }
        fail(DatabaseError {DatabaseError::Kind::decode, 0, std::string(column) + ": unknown value"});
        return Enum {};
    }

    const std::optional<DatabaseError>& error() const noexcept { return m_error; }

private:
    template <class T>
    T take(std::expected<T, DatabaseError> value)
    {
        if (!value) {
            fail(value.error());
            return T {};
        }
        return std::move(*value);
    }
    void fail(DatabaseError error)
    {
        if (!m_error) {
            m_error = std::move(error);
        }
    }

    const Row& m_row;
    std::optional<DatabaseError> m_error;
};

// Values as bound to statements.
SqlValue date(dbvalue::Timestamp value);
SqlValue optionalDate(const std::optional<dbvalue::Timestamp>& value);
SqlValue stringList(const std::vector<std::string>& values);
SqlValue optionalStringList(const std::optional<std::vector<std::string>>& values);
SqlValue optionalBytes(const std::optional<std::vector<std::uint8_t>>& bytes);

// Prepares `sql`, lets `bind` bind its parameters, runs it and returns the rows changed.
template <class Bind>
std::expected<int, DatabaseError> runBound(Connection& connection, const std::string& sql, Bind bind)
{
    auto statement = connection.prepareCached(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    bind(*statement);
    if (const auto done = statement->run(); !done) {
        return std::unexpected(done.error());
    }
    return connection.changes();
}

// "INSERT INTO t (a, b) VALUES (:a, :b)".
std::string insertStatement(std::string_view table, std::initializer_list<std::string_view> columns);
// "UPDATE t SET b = :b WHERE a = :a" for every column not in `keys`.
std::string updateStatement(std::string_view table, std::initializer_list<std::string_view> columns,
                            std::initializer_list<std::string_view> keys);

}  // namespace rowcoding
