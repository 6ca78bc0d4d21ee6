#pragma once

#include <filesystem>
#include <optional>

// The companion `tallyhollow-mcp` shipped beside the application's executable.
namespace BundledBridge {

// Looked up anew on every call; none unless an executable file is there.
std::optional<std::filesystem::path> url();
std::optional<std::filesystem::path> url(const std::filesystem::path& applicationDir);

}  // namespace BundledBridge
