#pragma once

// Small helpers the read operations of the meetings database share: rows into records,
// bindings given as a list (for IN conditions of any length).

#include "Support/Database/Connection.h"

#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meetingqueries {

// Calls `onRow` for every row of a statement already bound; `onRow` ends the read early by
// returning an error.
template <class OnRow>
std::expected<void, DatabaseError> forEachRow(Statement& statement, OnRow onRow)
{
    for (;;) {
        const auto more = statement.step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return {};
        }
        if (const auto done = onRow(statement.row()); !done) {
            return done;
        }
    }
}

// Calls `onRow` for every row of `sql` with `bindings` bound in order; the statement stays
// prepared on the connection for the next call.
template <class OnRow>
std::expected<void, DatabaseError> forEachRow(Connection& connection, std::string_view sql,
                                              std::span<const SqlValue> bindings, OnRow onRow)
{
    auto statement = connection.prepareCached(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    int index = 1;
    for (const SqlValue& value : bindings) {
        statement->bind(index++, value);
    }
    return forEachRow(*statement, std::move(onRow));
}

// Every row decoded with Record::read; one row that does not decode fails the read.
template <class Record>
std::expected<std::vector<Record>, DatabaseError> records(Connection& connection, std::string_view sql,
                                                          std::span<const SqlValue> bindings = {})
{
    std::vector<Record> result;
    const auto read = forEachRow(connection, sql, bindings, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto record = Record::read(row);
        if (!record) {
            return std::unexpected(record.error());
        }
        result.push_back(std::move(*record));
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return result;
}

// The texts of the first column.
inline std::expected<std::set<std::string>, DatabaseError> textSet(Connection& connection, std::string_view sql,
                                                                   std::span<const SqlValue> bindings = {})
{
    std::set<std::string> result;
    const auto read = forEachRow(connection, sql, bindings, [&](const Row& row) -> std::expected<void, DatabaseError> {
        const SqlValue value = row.valueAt(0);
        const auto* text = std::get_if<std::string>(&value);
        if (!text) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "expected text"});
        }
        result.insert(*text);
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return result;
}

// The id of the meeting with `slug`, absent when there is none: for writes that need no more
// of the row (its transcript alone can be most of a megabyte).
inline std::expected<std::optional<std::string>, DatabaseError> meetingID(Connection& connection, std::string_view slug)
{
    const auto value = connection.scalar("SELECT id FROM meeting WHERE slug = ?", {std::string(slug)});
    if (!value) {
        return std::unexpected(value.error());
    }
    const auto* text = *value ? std::get_if<std::string>(&**value) : nullptr;
    return text ? std::optional(*text) : std::nullopt;
}

}  // namespace meetingqueries
