// The Claude Desktop bundle: staged, zipped with Debian's zip and read back with unzip.
#include "Assistants/BundledBridge.h"
#include "Assistants/ClaudeDesktopExtension.h"

#include "Protocol/CLI/CLIProbeRunner.h"
#include "TemporaryFolder.h"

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

TEST(ClaudeDesktopExtension, TheBundleHoldsManifestAndExecutableLauncherAtItsRoot)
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
    EXPECT_EQ(entries, (std::set<std::string> {"manifest.json", "server/", "server/tallyhollow-mcp"})) << "no enclosing folder";
    EXPECT_NE(listing(folder / "Tallyhollow.mcpb", "-Zl").find("-rwxr-xr-x"), std::string::npos);

    std::ifstream file(folder / "claude-extension" / "manifest.json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("\"entry_point\": \"server/tallyhollow-mcp\""), std::string::npos) << "pretty, slashes unescaped";
    const json manifest = json::parse(text.str());
    EXPECT_EQ(manifest["version"], "2.4.0");
    EXPECT_EQ(manifest["server"]["mcp_config"], (json {{"command", bridge}, {"args", json::array()}}));
    EXPECT_EQ(manifest["compatibility"], (json {{"platforms", {"linux"}}}));
    EXPECT_EQ(manifest["tools"].size(), 12u);
    EXPECT_FALSE(manifest.contains("icon")) << "no icon resource in this build";
    const std::string description = manifest["long_description"];
    EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 16);
    EXPECT_NE(description.find("\n\n**Try asking**\n\u201cWhat did we decide"), std::string::npos);

    // Staging again starts from an empty folder.
    std::ofstream(folder / "claude-extension" / "stale.txt") << "x";
    ASSERT_TRUE(ClaudeDesktopExtension::stage(folder / "claude-extension", bridge, "2.4.0"));
    EXPECT_FALSE(std::filesystem::exists(folder / "claude-extension" / "stale.txt"));
}

TEST(ClaudeDesktopExtension, TheLauncherQuotesThePathAndHandsOnArguments)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tally/bin/tallyhollow-mcp", "exec /opt/tally/bin/tallyhollow-mcp \"$@\""},
        {"/opt/a b/tallyhollow-mcp", "exec '/opt/a b/tallyhollow-mcp' \"$@\""},
        {"/opt/it's/tallyhollow-mcp", "exec '/opt/it'\\''s/tallyhollow-mcp' \"$@\""},
    };
    for (const auto& [path, line] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ClaudeDesktopExtension::launcher(path), "#!/bin/sh\n" + std::string(line) + "\n");
    }
}

TEST(ClaudeDesktopExtension, EntryFromClaudeDesktopsFiles)
{
    const std::string bridge = "/opt/tally/bin/tallyhollow-mcp";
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
        {"not an object", "[]", std::nullopt, HostEntry::of(Kind::unreadable)},
        {"no extensions", "{}", std::nullopt, HostEntry::of(Kind::unreadable)},
        {"another extension", R"({"extensions":{"x":{}}})", std::nullopt, HostEntry::of(Kind::absent)},
        {"no command", installed({{"args", json::array()}}), std::nullopt, HostEntry::of(Kind::unreadable)},
        {"ours", installed({{"command", bridge}, {"args", json::array()}}), R"({"isEnabled":true})", HostEntry::of(Kind::ours)},
        {"turned off", installed({{"command", bridge}}), R"({"isEnabled":false})", HostEntry::of(Kind::turnedOff)},
        {"settings unreadable", installed({{"command", bridge}}), "nope", HostEntry::of(Kind::ours)},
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
