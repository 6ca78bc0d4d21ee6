#pragma once

#include "Assistants/AssistantRegistration.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The companion bundle "Tallyhollow.mcpb" that Claude Desktop installs as an extension, and
// reading the extension back from Claude Desktop's own files.
namespace ClaudeDesktopExtension {

inline constexpr const char* extensionID = "local.mcpb.tallyhollow.tallyhollow";

nlohmann::json manifest(const std::string& bridgePath, const std::string& version, bool withIcon);
// "#!/bin/sh" and an exec line handing every argument on to the companion.
std::string launcher(const std::string& bridgePath);
// Writes the staging folder afresh: manifest.json, server/tallyhollow-mcp (0755), icon.png
// when the application carries one.
std::expected<void, std::error_code> stage(const std::filesystem::path& folder, const std::string& bridgePath, const std::string& version);
// The staging folder's contents as a ZIP archive with no enclosing folder; false on failure.
bool archive(const std::filesystem::path& folder, const std::filesystem::path& archivePath);
// The extension as Claude Desktop's installed-extensions file and the extension's settings
// file record it; never fails.
HostEntry entry(const std::optional<std::string>& installations, const std::optional<std::string>& settings, const std::string& bridgePath);

}  // namespace ClaudeDesktopExtension
