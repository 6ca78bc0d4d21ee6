#pragma once

#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace meetingstest {

enum class Storage { plaintext, encrypted };

inline const WorkspaceID personal = WorkspaceID::personal();

inline std::string repeated(std::string_view piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The refusal of a failed call, if it was refused rather than failed in the store.
template <class Value, class Refusal>
std::optional<Refusal> refusalOf(const std::expected<Value, std::variant<Refusal, MeetingsDatabaseError>>& result)
{
    if (result || !std::holds_alternative<Refusal>(result.error())) {
        return std::nullopt;
    }
    return std::get<Refusal>(result.error());
}

inline std::string storageName(const ::testing::TestParamInfo<Storage>& info)
{
    return info.param == Storage::encrypted ? "encrypted" : "plaintext";
}

// A meetings database file, keyed or not, with a second workspace "work".
class FileDatabaseTest : public ::testing::TestWithParam<Storage> {
protected:
    void SetUp() override
    {
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", GetParam() == Storage::encrypted ? &fileKey : nullptr);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        exec(*database, "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2024-01-01 00:00:00.000', "
                        "'2024-01-01 00:00:00.000')");
    }

    void add(const MeetingRow& meeting, const std::vector<TranscriptTurnRow>& turns = {})
    {
        const auto written = database->upsert(meeting, {}, turns, {}, {}, {}, std::nullopt);
        ASSERT_TRUE(written) << written.error();
    }
    void sql(std::string_view statement) { exec(*database, statement); }
    Table query(std::string_view statement, SqlBindings bindings = {}) { return rows(*database, statement, bindings); }

    // A second connection to the same file, as another process would open it.
    Connection otherConnection() const
    {
        auto connection = Connection::open((folder / "meetings.sqlite").string());
        EXPECT_TRUE(connection) << connection.error();
        const auto prepared = MeetingsDatabase::prepareConnection(
            *connection, MeetingsDatabase::JournalMode::writeAheadLog, GetParam() == Storage::encrypted ? &fileKey : nullptr);
        EXPECT_TRUE(prepared) << prepared.error();
        return std::move(*connection);
    }

    const MeetingsDatabase::DatabaseKey fileKey = [] {
        MeetingsDatabase::DatabaseKey bytes {};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = std::uint8_t(0x5A ^ (i * 13));
        }
        return bytes;
    }();
    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
};

}  // namespace meetingstest
