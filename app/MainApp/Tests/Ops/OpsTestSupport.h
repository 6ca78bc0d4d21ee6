#pragma once

#include "Ops/OpsDatabase.h"

#include "Support/Database/DatabaseQueue.h"
#include "Support/JsonEncoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace opstest {

inline jsonenc::Timestamp at(std::string_view databaseText)
{
    return jsonenc::parseDatabaseDate(databaseText).value();
}

inline std::shared_ptr<OpsDatabase> memoryDatabase()
{
    auto db = OpsDatabase::openInMemory();
    if (!db) {
        ADD_FAILURE() << db.error().description();
        return nullptr;
    }
    return std::move(*db);
}

// Raw SQL against the handle's own connection, for arranging rows the API never writes and
// for reading stored forms back.
inline void execute(OpsDatabase& db, const std::string& sql)
{
    const auto done = db.dbQueue().withConnection([&](Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done) << done.error().detail;
}

inline std::optional<SqlValue> scalar(OpsDatabase& db, const std::string& sql)
{
    const auto value = db.dbQueue().withConnection([&](Connection& c) { return c.scalar(sql); });
    EXPECT_TRUE(value) << (value ? "" : value.error().detail);
    return value ? *value : std::nullopt;
}

inline std::string text(OpsDatabase& db, const std::string& sql)
{
    const auto value = scalar(db, sql);
    const auto* s = value ? std::get_if<std::string>(&*value) : nullptr;
    return s ? *s : std::string("<not text>");
}

inline std::int64_t integer(OpsDatabase& db, const std::string& sql)
{
    const auto value = scalar(db, sql);
    const auto* n = value ? std::get_if<std::int64_t>(&*value) : nullptr;
    return n ? *n : -1;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::filesystem::path withSuffix(std::filesystem::path path, std::string_view suffix)
{
    path += suffix;
    return path;
}

}  // namespace opstest
