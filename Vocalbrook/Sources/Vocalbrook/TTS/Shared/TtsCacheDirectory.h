#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace vocalbrook::TtsCacheDirectory {

// The synthesis engines' cache folder (~/.cache/vocalbrook, or under $XDG_CACHE_HOME), created
// when missing. An item already at that path is returned as it is. Safe from several threads:
// a folder another caller has just created is success.
std::expected<std::filesystem::path, std::error_code> ensure();

// The engines' default model root: the cache folder's "Models", created when missing.
std::expected<std::filesystem::path, std::error_code> models();

}  // namespace vocalbrook::TtsCacheDirectory
