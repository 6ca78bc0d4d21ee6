#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct SqlNull {
    friend bool operator==(SqlNull, SqlNull) = default;
};

// A blob kept apart from text so the two never mix in binding or reading.
struct SqlBlob {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const SqlBlob&, const SqlBlob&) = default;
};

// One SQLite value, as bound to a statement or passed to a custom SQL function.
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;
