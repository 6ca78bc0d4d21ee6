#pragma once

#include "Meetings/Database/MeetingsDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Raw SQL for fixtures and checks: rows come back as text, numbers in decimal, NULL as "NULL".
namespace sqlrows {

using Table = std::vector<std::vector<std::string>>;

inline void exec(MeetingsDatabase& db, const std::string& sql)
{
    ASSERT_TRUE(db.queue().write([&](Connection& c) { return c.execute(sql); })) << sql;
}

inline Table rows(MeetingsDatabase& db, const std::string& sql)
{
    return db.queue()
        .read([&](Connection& connection) -> std::expected<Table, DatabaseError> {
            Table table;
            auto statement = connection.prepare(sql);
            if (!statement) {
                return std::unexpected(statement.error());
            }
            for (auto more = statement->step(); more && *more; more = statement->step()) {
                std::vector<std::string> line;
                for (int i = 0; i < statement->columnCount(); ++i) {
                    const SqlValue value = statement->row().valueAt(i);
                    const auto* text = std::get_if<std::string>(&value);
                    const auto* number = std::get_if<std::int64_t>(&value);
                    line.push_back(text ? *text : number ? std::to_string(*number) : "NULL");
                }
                table.push_back(std::move(line));
            }
            return table;
        })
        .value();
}

}  // namespace sqlrows
