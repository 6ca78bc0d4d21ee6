#pragma once

#include "Assistants/AssistantRegistration.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The companion bundle "Tallyhollow.mcpb" that Claude Desktop installs as an extension, and
// reading the extension back from Claude Desktop's own files.
namespace ClaudeDesktopExtension {

inline constexpr const char* extensionID = "local.mcpb.tallyhollow.tallyhollow";

// The icon's bytes, or none when there is no icon to stage.
using IconSource = std::function<std::optional<std::string>()>;
// The PNG in the application's resources.
std::optional<std::string> bundledIcon();

// The Markdown shown on the extension's page in Claude Desktop.
const std::string& longDescription();
// Pretty-printed with sorted keys; "icon" only when the folder holds one. Fails only when the
// path or version is not UTF-8.
std::expected<std::string, std::error_code> manifest(const std::string& bridgePath, const std::string& version, bool hasIcon);
// "#!/bin/sh" and an exec line handing every argument on to the companion.
std::string launcher(const std::string& bridgePath);
// Writes the staging folder afresh: manifest.json, server/tallyhollow-mcp (0755), icon.png
// when the icon source has one.
std::expected<void, std::error_code> stage(const std::filesystem::path& folder, const std::string& bridgePath, const std::string& version,
                                           const IconSource& icon = bundledIcon);
// The staging folder's contents as a ZIP archive with no enclosing folder; false on failure.
bool archive(const std::filesystem::path& folder, const std::filesystem::path& archivePath);
// The extension as Claude Desktop's installed-extensions file and the extension's settings
// file record it; never fails.
HostEntry entry(const std::optional<std::string>& installations, const std::optional<std::string>& settings, const std::string& bridgePath);

}  // namespace ClaudeDesktopExtension
