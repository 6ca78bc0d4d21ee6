#include "Assistants/ClaudeDesktopExtension.h"

#include "Protocol/CLI/CLIProbeRunner.h"
#include "Support/AppPaths.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <QFile>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ClaudeDesktopExtension {

namespace {

std::expected<void, std::error_code> writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    file.close();
    if (!file) {
        return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    return {};
}

std::string buildLongDescription()
{
    const std::string app = "Tallyhollow";
    return app
           + " records your calls, transcribes them on this computer and writes a Summary of each one. With this extension Claude "
             "works from that archive, so you ask about a meeting instead of scrolling back through it.\n\n"
             "**Try asking**\n"
             "\u201cWhat did we decide about the launch date last week?\u201d\n"
             "\u201cTurn yesterday\u2019s standup into a task list.\u201d\n"
             "\u201cFind where the budget came up and quote it.\u201d\n"
             "\u201cCompare this week\u2019s two design reviews.\u201d\n\n"
             "**What Claude can do**\n"
             "\u2022 Search meeting titles, Summaries and Transcripts in any workspace\n"
             "\u2022 Read a meeting\u2019s Summary, or the Transcript around a moment\n"
             "\u2022 Rename meetings and update Dictionary terms and summary templates, if you allow changes in "
           + app + "\n\n**What stays with you**\n\u2022 Works only while " + app + " is open on this computer\n"
           + "\u2022 You choose what assistants may do in " + app
           + " Settings \u2192 AI Assistants, and can switch access off there\n"
             "\u2022 Your recordings stay out of reach; what Claude reads becomes part of your conversation with Claude";
}

}  // namespace

std::optional<std::string> bundledIcon()
{
    QFile icon(QStringLiteral(":/ClaudeExtensionIcon.png"));
    if (!icon.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return icon.readAll().toStdString();
}

const std::string& longDescription()
{
    static const std::string text = buildLongDescription();
    return text;
}

std::expected<std::string, std::error_code> manifest(const std::string& bridgePath, const std::string& version, bool hasIcon)
{
    const std::string homepage = "https://tallyhollow.app";
    nlohmann::json tools = nlohmann::json::array();
    for (const char* name : {"list_workspaces", "list_meetings", "search", "get_meeting_summary", "get_meeting_summaries",
                             "get_meeting_transcript", "rename_meeting", "list_dictionary_terms", "upsert_dictionary_term",
                             "list_protocol_templates", "get_protocol_template", "upsert_protocol_template"}) {
        tools.push_back({{"name", name}});
    }
    nlohmann::json document = {
        {"manifest_version", "0.3"},
        {"name", "tallyhollow"},
        {"display_name", "Tallyhollow"},
        {"version", version},
        {"description", "Ask Claude about your meetings: what was decided, who said what, what comes next."},
        {"long_description", longDescription()},
        {"author", {{"name", "Tallyhollow"}, {"url", homepage}}},
        {"homepage", homepage},
        {"documentation", homepage + "/docs/connect-an-assistant"},
        {"support", homepage + "/support"},
        {"privacy_policies", nlohmann::json::array({homepage + "/privacy"})},
        {"tools", tools},
        {"server",
         {{"type", "binary"}, {"entry_point", "server/tallyhollow-mcp"}, {"mcp_config", {{"command", bridgePath}, {"args", nlohmann::json::array()}}}}},
        {"compatibility", {{"platforms", nlohmann::json::array({"linux"})}}},
    };
    if (hasIcon) {
        document["icon"] = "icon.png";
    }
    // Keys come out sorted (the object is a map); "/" and non-ASCII text are written as they are.
    try {
        return document.dump(2) + "\n";
    } catch (const nlohmann::json::type_error&) {
        return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    }
}

std::string launcher(const std::string& bridgePath)
{
    return "#!/bin/sh\nexec " + AssistantRegistration::quoted(bridgePath) + " \"$@\"\n";
}

std::expected<void, std::error_code> stage(const std::filesystem::path& folder, const std::string& bridgePath, const std::string& version,
                                           const IconSource& icon)
{
    std::error_code error;
    std::filesystem::remove_all(folder, error);  // a failed removal shows up in the writes below
    if (!std::filesystem::create_directories(folder / "server", error) && error) {
        return std::unexpected(error);
    }
    bool hasIcon = false;
    if (const auto bytes = icon ? icon() : std::nullopt) {
        if (auto written = writeFile(folder / "icon.png", *bytes); !written) {
            return written;
        }
        hasIcon = true;
    }
    const auto document = manifest(bridgePath, version, hasIcon);
    if (!document) {
        return std::unexpected(document.error());
    }
    if (auto written = writeFile(folder / "manifest.json", *document); !written) {
        return written;
    }
    const auto launcherPath = folder / "server" / "tallyhollow-mcp";
    if (auto written = writeFile(launcherPath, launcher(bridgePath)); !written) {
        return written;
    }
    std::filesystem::permissions(launcherPath, std::filesystem::perms(0755), error);
    if (error) {
        return std::unexpected(error);
    }
    return {};
}

bool archive(const std::filesystem::path& folder, const std::filesystem::path& archivePath)
{
    std::error_code ignored;
    std::filesystem::remove(archivePath, ignored);
    // Run inside the folder so the archive's root is the folder's contents; -X leaves out
    // owner ids and extra attributes.
    const auto result = CLIProbeRunner::runOutput(
        {"/usr/bin/zip", {"-q", "-r", "-X", archivePath.string(), "."}, AppPaths::processEnvironment(), folder, std::chrono::seconds(30)});
    return result && result->status == 0;
}

HostEntry entry(const std::optional<std::string>& installations, const std::optional<std::string>& settings, const std::string& bridgePath)
{
    using Kind = HostEntry::Kind;
    if (!installations) {
        return HostEntry::of(Kind::absent);
    }
    const auto document = vocalbrook::parseJson(*installations);
    if (!document.is_object() || !document.contains("extensions") || !document["extensions"].is_object()) {
        return HostEntry::of(Kind::unreadable);
    }
    const auto& extensions = document["extensions"];
    if (!extensions.contains(extensionID)) {
        return HostEntry::of(Kind::absent);
    }
    const auto& extension = extensions[extensionID];
    const auto objectAt = [](const nlohmann::json& parent, const char* key) -> const nlohmann::json* {
        return parent.is_object() && parent.contains(key) && parent[key].is_object() ? &parent[key] : nullptr;
    };
    const nlohmann::json* manifestObject = objectAt(extension, "manifest");
    const nlohmann::json* server = manifestObject ? objectAt(*manifestObject, "server") : nullptr;
    const nlohmann::json* config = server ? objectAt(*server, "mcp_config") : nullptr;
    if (!config || !config->contains("command") || !(*config)["command"].is_string()) {
        return HostEntry::of(Kind::unreadable);
    }
    std::vector<std::string> arguments;
    if (config->contains("args") && (*config)["args"].is_array()
        && std::all_of((*config)["args"].begin(), (*config)["args"].end(), [](const nlohmann::json& a) { return a.is_string(); })) {
        arguments = (*config)["args"].get<std::vector<std::string>>();
    }
    HostEntry result = AssistantRegistration::entry((*config)["command"], arguments, bridgePath);
    if (result.kind == Kind::ours && settings) {
        const auto values = vocalbrook::parseJson(*settings);
        if (values.is_object() && values.contains("isEnabled") && values["isEnabled"] == false) {
            return HostEntry::of(Kind::turnedOff);
        }
    }
    return result;
}

}  // namespace ClaudeDesktopExtension
