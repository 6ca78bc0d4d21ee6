#pragma once

#include "Meetings/Database/MeetingsDatabase.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace meetingstest {

using namespace std::chrono_literals;

inline jsonenc::Timestamp at(std::int64_t unixSeconds)
{
    return jsonenc::Timestamp(std::chrono::seconds(unixSeconds));
}

inline std::shared_ptr<MeetingsDatabase> memoryDatabase()
{
    auto database = MeetingsDatabase::openInMemory();
    EXPECT_TRUE(database) << (database ? "" : database.error().userMessage());
    return database ? *database : nullptr;
}

// Every value as text ("NULL" for NULL), so expectations read as tables.
inline std::string show(const SqlValue& value)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SqlNull>) {
                return "NULL";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                char buffer[32];
                const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
                std::string text(buffer, end);
                // Written the way SQLite prints a REAL, so 1.0 stays apart from the integer 1.
                if (text.find_first_of(".einn") == std::string::npos) {
                    text += ".0";
                }
                return text;
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else {
                return "blob:" + std::to_string(v.bytes.size());
            }
        },
        value);
}

using Table = std::vector<std::vector<std::string>>;

// The rows of `sql` as text.
inline Table rows(Connection& connection, std::string_view sql, SqlBindings bindings = {})
{
    Table table;
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement) << sql;
    if (!statement) {
        return table;
    }
    int index = 1;
    for (const SqlValue& value : bindings) {
        statement->bind(index++, value);
    }
    for (;;) {
        const auto more = statement->step();
        EXPECT_TRUE(more) << sql << ": " << (more ? "" : more.error().detail);
        if (!more || !*more) {
            break;
        }
        std::vector<std::string> values;
        for (int column = 0; column < statement->columnCount(); ++column) {
            values.push_back(show(statement->row().valueAt(column)));
        }
        table.push_back(std::move(values));
    }
    return table;
}

inline Table rows(MeetingsDatabase& database, std::string_view sql, SqlBindings bindings = {})
{
    return database.queue().withConnection([&](Connection& connection) { return rows(connection, sql, bindings); });
}

inline void exec(MeetingsDatabase& database, std::string_view sql)
{
    const auto done = database.queue().withConnection([&](Connection& connection) { return connection.execute(sql); });
    ASSERT_TRUE(done) << sql << ": " << (done ? "" : done.error().detail);
}

inline MeetingRow meeting(std::string id, std::string slug, std::string title = "Weekly sync")
{
    MeetingRow row;
    row.id = std::move(id);
    row.slug = std::move(slug);
    row.title = std::move(title);
    row.startedAt = at(1'700'000'000);
    row.createdAt = at(1'700'000'100);
    row.updatedAt = at(1'700'000'200);
    return row;
}

inline TranscriptTurnRow turn(const std::string& meetingID, std::int64_t idx, std::string speaker, std::string text,
                              double start = 0)
{
    return TranscriptTurnRow {meetingID, idx, start == 0 ? double(idx) * 10.0 : start, std::move(speaker), text, text};
}

inline ArtifactRow file(const std::string& meetingID, ArtifactKind kind, std::string relPath,
                        std::optional<std::string> destinationID = std::nullopt)
{
    ArtifactRow row {.meetingID = meetingID, .kind = kind, .relPath = std::move(relPath)};
    row.destinationID = std::move(destinationID);
    if (row.destinationID) {
        row.remoteKey = "remote/" + row.relPath;
    }
    return row;
}

template <class Rows>
std::vector<std::string> idsOf(const Rows& rows)
{
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row.id);
    }
    return ids;
}

// An in-memory meetings database with a second workspace "work".
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database = memoryDatabase();
        ASSERT_TRUE(database);
        exec(*database, "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");
    }

    void add(const MeetingRow& meeting, const std::vector<ArtifactRow>& artifacts = {},
             const std::vector<TranscriptTurnRow>& turns = {})
    {
        const auto written = database->upsert(meeting, artifacts, turns, {}, {}, {}, std::nullopt);
        ASSERT_TRUE(written) << written.error();
    }
    void sql(std::string_view statement) { exec(*database, statement); }
    Table query(std::string_view statement, SqlBindings bindings = {}) { return rows(*database, statement, bindings); }

    std::shared_ptr<MeetingsDatabase> database;
};

}  // namespace meetingstest
