// The Claude Desktop bundle: staged, zipped with Debian's zip and read back with unzip.
#include "Assistants/BundledBridge.h"
#include "Assistants/ClaudeDesktopExtension.h"

#include "Protocol/CLI/CLIProbeRunner.h"
#include "TemporaryFolder.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using nlohmann::json;
using Kind = HostEntry::Kind;

std::string listing(const std::filesystem::path& archive, const char* option)
{
    return CLIProbeRunner::runOutput({"/usr/bin/unzip", {option, archive.string()}, {}, std::nullopt, std::chrono::seconds(10)})->stdoutText;
}

using testfiles::contents;

std::set<std::string> filesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.insert(std::filesystem::relative(entry.path(), folder).string());
    }
    return names;
}

TEST(ClaudeDesktopExtension, TheBundleHoldsManifestIconAndExecutableLauncherAtItsRoot)
{
    TemporaryFolder folder;
    const std::string bridge = "/opt/Tally hollow/bin/tallyhollow-mcp";
    ASSERT_TRUE(ClaudeDesktopExtension::stage(folder / "claude-extension", bridge, "2.4.0"));
    ASSERT_TRUE(ClaudeDesktopExtension::archive(folder / "claude-extension", folder / "Tallyhollow.mcpb"));
    std::set<std::string> entries;
    std::stringstream names(listing(folder / "Tallyhollow.mcpb", "-Z1"));
    for (std::string name; std::getline(names, name);) {
        entries.insert(name);
    }
    EXPECT_EQ(entries, (std::set<std::string> {"icon.png", "manifest.json", "server/", "server/tallyhollow-mcp"})) << "no enclosing folder";
    EXPECT_NE(listing(folder / "Tallyhollow.mcpb", "-Zl").find("-rwxr-xr-x"), std::string::npos);

    EXPECT_TRUE(contents(folder / "claude-extension" / "icon.png").starts_with("\x89PNG\r\n\x1a\n")) << "the application's own icon";
    const json manifest = json::parse(contents(folder / "claude-extension" / "manifest.json"));
    EXPECT_EQ(manifest["icon"], "icon.png");
    EXPECT_EQ(manifest["server"]["mcp_config"], (json {{"command", bridge}, {"args", json::array()}}));
}

TEST(ClaudeDesktopExtension, ManifestBytes)
{
    const auto icon = []() -> std::optional<std::string> { return "png"; };
    const auto noIcon = []() -> std::optional<std::string> { return std::nullopt; };
    const std::string head = R"({
  "author": {
    "name": "Tallyhollow",
    "url": "https://tallyhollow.app"
  },
  "compatibility": {
    "platforms": [
      "linux"
    ]
  },
  "description": "Ask Claude about your meetings: what was decided, who said what, what comes next.",
  "display_name": "Tallyhollow",
  "documentation": "https://tallyhollow.app/docs/connect-an-assistant",
  "homepage": "https://tallyhollow.app",
)";
    const std::string tail = R"(  "manifest_version": "0.3",
  "name": "tallyhollow",
  "privacy_policies": [
    "https://tallyhollow.app/privacy"
  ],
  "server": {
    "entry_point": "server/tallyhollow-mcp",
    "mcp_config": {
      "args": [],
      "command": "/opt/tally/bin/tallyhollow-mcp"
    },
    "type": "binary"
  },
  "support": "https://tallyhollow.app/support",
  "tools": [
    {
      "name": "list_workspaces"
    },
    {
      "name": "list_meetings"
    },
    {
      "name": "search"
    },
    {
      "name": "get_meeting_summary"
    },
    {
      "name": "get_meeting_summaries"
    },
    {
      "name": "get_meeting_transcript"
    },
    {
      "name": "rename_meeting"
    },
    {
      "name": "list_dictionary_terms"
    },
    {
      "name": "upsert_dictionary_term"
    },
    {
      "name": "list_protocol_templates"
    },
    {
      "name": "get_protocol_template"
    },
    {
      "name": "upsert_protocol_template"
    }
  ],
  "version": "1.0.0"
}
)";
    const std::string description = "  \"long_description\": " + json(ClaudeDesktopExtension::longDescription()).dump() + ",\n";
    EXPECT_EQ(ClaudeDesktopExtension::manifest("/opt/tally/bin/tallyhollow-mcp", "1.0.0", true),
              head + "  \"icon\": \"icon.png\",\n" + description + tail);
    EXPECT_EQ(ClaudeDesktopExtension::manifest("/opt/tally/bin/tallyhollow-mcp", "1.0.0", false), head + description + tail);
    EXPECT_FALSE(ClaudeDesktopExtension::manifest("/opt/\xff/tallyhollow-mcp", "1.0.0", false)) << "not UTF-8";

    TemporaryFolder folder;
    ASSERT_TRUE(ClaudeDesktopExtension::stage(folder.path(), "/opt/tally/bin/tallyhollow-mcp", "1.0.0", icon));
    EXPECT_EQ(contents(folder / "manifest.json"), head + "  \"icon\": \"icon.png\",\n" + description + tail);
    EXPECT_EQ(contents(folder / "icon.png"), "png");
    // Staging again replaces everything: the second staging's files only.
    std::ofstream(folder / "server" / "stale") << "x";
    ASSERT_TRUE(ClaudeDesktopExtension::stage(folder.path(), "/opt/tally/bin/tallyhollow-mcp", "1.0.0", noIcon));
    EXPECT_EQ(filesIn(folder.path()), (std::set<std::string> {"manifest.json", "server", "server/tallyhollow-mcp"}));
    EXPECT_EQ(contents(folder / "manifest.json"), head + description + tail);
    EXPECT_EQ(std::filesystem::status(folder / "server" / "tallyhollow-mcp").permissions(), std::filesystem::perms(0755));
}

TEST(ClaudeDesktopExtension, LongDescription)
{
    const std::string& text = ClaudeDesktopExtension::longDescription();
    EXPECT_TRUE(text.starts_with("Tallyhollow records your calls, transcribes them on this computer and writes a Summary of each one."));
    EXPECT_NE(text.find("\n\n**Try asking**\n\u201cWhat did we decide about the launch date last week?\u201d\n"
                        "\u201cTurn yesterday\u2019s standup into a task list.\u201d\n"),
              std::string::npos);
    EXPECT_NE(text.find("if you allow changes in Tallyhollow\n\n**What stays with you**\n"
                        "\u2022 Works only while Tallyhollow is open on this computer\n"
                        "\u2022 You choose what assistants may do in Tallyhollow Settings \u2192 AI Assistants, and can switch access off there\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("becomes part of your conversation with Claude"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
    EXPECT_EQ(text.find("Mac"), std::string::npos);
}

TEST(ClaudeDesktopExtension, TheLauncherQuotesThePathAndHandsOnArguments)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tally/bin/tallyhollow-mcp", "exec /opt/tally/bin/tallyhollow-mcp \"$@\""},
        {"/opt/a b/tallyhollow-mcp", "exec '/opt/a b/tallyhollow-mcp' \"$@\""},
        {"/opt/it's/tallyhollow-mcp", "exec '/opt/it'\\''s/tallyhollow-mcp' \"$@\""},
        {"/opt/caf\u00e9/tallyhollow-mcp", "exec /opt/caf\u00e9/tallyhollow-mcp \"$@\""},  // letters of any script stay bare
        {"", "exec '' \"$@\""},
    };
    for (const auto& [path, line] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ClaudeDesktopExtension::launcher(path), "#!/bin/sh\n" + std::string(line) + "\n");
    }
}

TEST(ClaudeDesktopExtension, TheStagedLauncherHandsAwkwardArgumentsOnUnchanged)
{
    TemporaryFolder folder;
    // A stand-in companion in a folder whose name needs quoting; it writes its arguments as JSON.
    const auto companion = folder / "it's a dir" / "tallyhollow-mcp";
    std::filesystem::create_directories(companion.parent_path());
    std::ofstream(companion) << "#!/usr/bin/python3\nimport json, sys\nprint(json.dumps(sys.argv[1:]))\n";
    std::filesystem::permissions(companion, std::filesystem::perms(0755));
    ASSERT_TRUE(ClaudeDesktopExtension::stage(folder / "staged", companion.string(), "1.0.0"));

    const std::vector<std::string> arguments {"plain", "two words", "", "it's", "$HOME", "*", "--x=\"q\"", "a\nb", "\\"};
    const auto result = CLIProbeRunner::runOutput(
        {folder / "staged" / "server" / "tallyhollow-mcp", arguments, {{"PATH", "/usr/bin:/bin"}}, std::nullopt, std::chrono::seconds(10)});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->stderrText;
    EXPECT_EQ(json::parse(result->stdoutText), json(arguments));
}

TEST(ClaudeDesktopExtension, EntryFromClaudeDesktopsFiles)
{
    TemporaryFolder folder;
    const std::string bridge = (folder / "bin" / "tallyhollow-mcp").string();
    std::filesystem::create_directories(folder / "bin");
    std::ofstream(bridge) << "#!/bin/sh\n";
    std::filesystem::create_symlink(bridge, folder / "packaged-link");
    const std::string link = (folder / "packaged-link").string();

    const auto installed = [&](const json& config) {
        return json {{"extensions", {{ClaudeDesktopExtension::extensionID, {{"manifest", {{"server", {{"mcp_config", config}}}}}}}}}}.dump();
    };
    struct Case {
        const char* name;
        std::optional<std::string> installations;
        std::optional<std::string> settings;
        HostEntry expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, HostEntry::of(Kind::absent)},
        {"not JSON", "{extensions", std::nullopt, HostEntry::of(Kind::unreadable)},
        {"not an object", "[]", std::nullopt, HostEntry::of(Kind::unreadable)},
        {"no extensions", "{}", std::nullopt, HostEntry::of(Kind::unreadable)},
        {"extensions not an object", R"({"extensions":[]})", std::nullopt, HostEntry::of(Kind::unreadable)},
        {"another extension", R"({"extensions":{"x":{}}})", std::nullopt, HostEntry::of(Kind::absent)},
        {"no manifest", json {{"extensions", {{ClaudeDesktopExtension::extensionID, {{"id", "x"}}}}}}.dump(), std::nullopt,
         HostEntry::of(Kind::unreadable)},
        {"no command", installed({{"args", json::array()}}), std::nullopt, HostEntry::of(Kind::unreadable)},
        {"command not text", installed({{"command", 7}}), std::nullopt, HostEntry::of(Kind::unreadable)},
        {"ours", installed({{"command", bridge}, {"args", json::array()}}), R"({"isEnabled":true})", HostEntry::of(Kind::ours)},
        {"ours by another spelling", installed({{"command", folder.path().string() + "/bin/../bin/tallyhollow-mcp"}}), std::nullopt,
         HostEntry::of(Kind::ours)},
        {"ours through a symlink", installed({{"command", link}}), std::nullopt, HostEntry::of(Kind::ours)},
        {"args not texts count as none", installed({{"command", bridge}, {"args", {1}}}), std::nullopt, HostEntry::of(Kind::ours)},
        {"turned off", installed({{"command", bridge}}), R"({"isEnabled":false})", HostEntry::of(Kind::turnedOff)},
        {"isEnabled as text", installed({{"command", bridge}}), R"({"isEnabled":"false"})", HostEntry::of(Kind::ours)},
        {"settings unreadable", installed({{"command", bridge}}), "nope", HostEntry::of(Kind::ours)},
        {"ours with extra args", installed({{"command", bridge}, {"args", {"--debug"}}}), R"({"isEnabled":false})",
         HostEntry::other(bridge + " --debug")},
        {"other program", installed({{"command", "/usr/bin/node"}, {"args", {"srv.js"}}}), std::nullopt, HostEntry::other("/usr/bin/node srv.js")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeDesktopExtension::entry(c.installations, c.settings, bridge), c.expected);
    }
}

TEST(BundledBridge, OnlyAnExecutableCompanionBesideTheAppCounts)
{
    TemporaryFolder folder;
    EXPECT_FALSE(BundledBridge::url(folder.path()));
    std::ofstream(folder / "tallyhollow-mcp") << "#!/bin/sh\n";
    EXPECT_FALSE(BundledBridge::url(folder.path())) << "not executable";
    std::filesystem::permissions(folder / "tallyhollow-mcp", std::filesystem::perms(0755));
    EXPECT_EQ(BundledBridge::url(folder.path()), folder / "tallyhollow-mcp");
}

}  // namespace
