#pragma once

#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

    // The same file opened again through the store, as another process would write to it.
    std::shared_ptr<MeetingsDatabase> otherDatabase() const
    {
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", GetParam() == Storage::encrypted ? &fileKey : nullptr);
        EXPECT_TRUE(opened) << opened.error();
        return opened ? *opened : nullptr;
    }

    // Runs `change` once, just before the database's own connection starts the next statement
    // whose SQL holds `fragment`: a commit elsewhere lands between two statements of one read.
    // Until `stopChanging`.
    void changeBefore(std::string fragment, std::function<void()> change)
    {
        m_change = std::make_unique<PendingChange>(PendingChange {std::move(fragment), std::move(change)});
        database->queue().withConnection([this](Connection& connection) {
            return sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &FileDatabaseTest::beforeStatement,
                                    m_change.get());
        });
    }
    void stopChanging()
    {
        database->queue().withConnection(
            [](Connection& connection) { return sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr); });
        m_change.reset();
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

private:
    struct PendingChange {
        std::string fragment;
        std::function<void()> change;
    };
    static int beforeStatement(unsigned, void* context, void*, void* sql)
    {
        auto& pending = *static_cast<PendingChange*>(context);
        if (pending.change && std::string_view(static_cast<const char*>(sql)).find(pending.fragment) != std::string_view::npos) {
            std::exchange(pending.change, {})();
        }
        return 0;
    }
    std::unique_ptr<PendingChange> m_change;
};

}  // namespace meetingstest
