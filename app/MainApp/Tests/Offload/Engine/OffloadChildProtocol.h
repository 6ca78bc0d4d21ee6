#pragma once

#include "Meetings/Database/MeetingsDatabase.h"

#include <string_view>

// What the transfer child and the tests that kill it agree on.
namespace offloadtest {

inline const MeetingsDatabase::DatabaseKey databaseKey {4, 2};

// In the library folder: the vault key's raw bytes, and the point the child stopped at.
inline constexpr std::string_view vaultKeyFile = "vault.key";
inline constexpr std::string_view reachedFile = "reached";

}  // namespace offloadtest
