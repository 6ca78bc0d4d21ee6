// Reading hosts' registrations, plans, row statuses and quoting: pure decisions, no processes.
#include "Assistants/AssistantRegistration.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Kind = HostEntry::Kind;
const std::string bridge = "/opt/Tallyhollow/bin/tallyhollow-mcp";

TEST(AssistantRegistration, QuotingKeepsPlainWordsAndQuotesTheRest)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "''"},
        {"--transport", "--transport"},
        {"/usr/local/bin/claude_2.1-x", "/usr/local/bin/claude_2.1-x"},
        {"/home/zo\u00eb/\u65e5\u672c/bin", "/home/zo\u00eb/\u65e5\u672c/bin"},
        {"/Applications/My Apps/x", "'/Applications/My Apps/x'"},
        {"https://example.com/mcp", "'https://example.com/mcp'"},
        {"a+b", "'a+b'"},
        {"~/bin", "'~/bin'"},
        {"it's", "'it'\\''s'"},
    };
    for (const auto& [word, shown] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(AssistantRegistration::quoted(word), shown);
    }
    const AssistantStep code {AssistantHost::claudeCode, "/usr/bin/claude", AssistantRegistration::addArguments(AssistantHost::claudeCode, bridge)};
    EXPECT_EQ(code.displayed(), "/usr/bin/claude mcp add --transport stdio --scope user tallyhollow -- " + bridge);
    const AssistantStep desktop {AssistantHost::claudeDesktop, "/x/Claude", {"install", "/a b/tallyhollow-mcp"}};
    EXPECT_EQ(desktop.displayed(), "'/a b/tallyhollow-mcp'");
}

TEST(AssistantRegistration, EntriesFromEachHostsData)
{
    TemporaryFolder folder;
    std::ofstream(folder / "tallyhollow-mcp") << "#!/bin/sh\n";
    std::filesystem::create_symlink(folder / "tallyhollow-mcp", folder / "link");
    const std::string real = (folder / "tallyhollow-mcp").string();
    struct Case {
        const char* name;
        HostEntry entry;
        HostEntry expected;
    };
    const Case cases[] = {
        {"same path", AssistantRegistration::entry(bridge, {}, bridge), HostEntry::of(Kind::ours)},
        {"dot segment", AssistantRegistration::entry("/opt/Tallyhollow/./bin/tallyhollow-mcp", {}, bridge), HostEntry::of(Kind::ours)},
        {"symlink to it", AssistantRegistration::entry((folder / "link").string(), {}, real), HostEntry::of(Kind::ours)},
        {"with an argument", AssistantRegistration::entry(bridge, {"--x"}, bridge), HostEntry::other(bridge + " --x")},
        {"no config", AssistantRegistration::claudeCodeEntry(std::nullopt, bridge), HostEntry::of(Kind::absent)},
        {"config array", AssistantRegistration::claudeCodeEntry("[]", bridge), HostEntry::of(Kind::unreadable)},
        {"config not json", AssistantRegistration::claudeCodeEntry("{", bridge), HostEntry::of(Kind::unreadable)},
        {"no servers", AssistantRegistration::claudeCodeEntry(R"({"projects":{}})", bridge), HostEntry::of(Kind::absent)},
        {"server a string", AssistantRegistration::claudeCodeEntry(R"({"mcpServers":{"tallyhollow":"x"}})", bridge), HostEntry::other("")},
        {"server url", AssistantRegistration::claudeCodeEntry(R"({"mcpServers":{"tallyhollow":{"url":"http://h/mcp"}}})", bridge),
         HostEntry::other("'http://h/mcp'")},
        {"our server", AssistantRegistration::claudeCodeEntry(R"({"mcpServers":{"tallyhollow":{"type":"stdio","command":")" + bridge + R"(","args":[]}}})", bridge),
         HostEntry::of(Kind::ours)},
        {"codex missing", AssistantRegistration::codexEntry(1, "", "Error: No MCP server named 'tallyhollow' found.", bridge), HostEntry::of(Kind::absent)},
        {"codex failed", AssistantRegistration::codexEntry(1, "", "permission denied", bridge), HostEntry::of(Kind::unreadable)},
        {"codex not json", AssistantRegistration::codexEntry(0, "tallyhollow", "", bridge), HostEntry::of(Kind::unreadable)},
        {"codex ours", AssistantRegistration::codexEntry(0, R"({"name":"tallyhollow","transport":{"type":"stdio","command":")" + bridge + R"("}})", "", bridge),
         HostEntry::of(Kind::ours)},
        {"codex other", AssistantRegistration::codexEntry(0, R"({"transport":{"command":"npx","args":["-y","srv"]}})", "", bridge),
         HostEntry::other("npx -y srv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.entry, c.expected);
    }
}

TEST(AssistantRegistration, PlansConnectReplaceAndRemove)
{
    const HostExecutables executables {{AssistantHost::claudeDesktop, "/usr/share/applications/claude.desktop"},
                                       {AssistantHost::claudeCode, "/usr/bin/claude"},
                                       {AssistantHost::codex, "/usr/bin/codex"}};
    const auto desktopAdd = AssistantStep {AssistantHost::claudeDesktop, executables.at(AssistantHost::claudeDesktop), {"install", bridge}};
    const auto codeRemove = AssistantStep {AssistantHost::claudeCode, "/usr/bin/claude", {"mcp", "remove", "--scope", "user", "tallyhollow"}};
    const auto codeAdd = AssistantStep {AssistantHost::claudeCode, "/usr/bin/claude", AssistantRegistration::addArguments(AssistantHost::claudeCode, bridge)};

    const HostEntries connect {{AssistantHost::claudeDesktop, HostEntry::of(Kind::absent)}, {AssistantHost::claudeCode, HostEntry::of(Kind::ours)}};
    EXPECT_EQ(AssistantPlan::make(AssistantFamily::claude, connect, executables, bridge),
              (AssistantPlan {AssistantFamily::claude, AssistantAction::connect, {desktopAdd}, {}, connect}));

    const HostEntries replace {{AssistantHost::claudeDesktop, HostEntry::of(Kind::absent)}, {AssistantHost::claudeCode, HostEntry::other("npx srv")}};
    EXPECT_EQ(AssistantPlan::make(AssistantFamily::claude, replace, executables, bridge),
              (AssistantPlan {AssistantFamily::claude, AssistantAction::replace, {desktopAdd, codeRemove, codeAdd},
                              {{AssistantHost::claudeCode, "npx srv"}}, replace}));

    const HostEntries done {{AssistantHost::claudeDesktop, HostEntry::of(Kind::ours)}, {AssistantHost::claudeCode, HostEntry::of(Kind::turnedOff)}};
    EXPECT_FALSE(AssistantPlan::make(AssistantFamily::claude, done, executables, bridge));
    EXPECT_FALSE(AssistantPlan::make(AssistantFamily::claude, connect, {}, bridge)) << "no executable known";

    const HostEntries codexOurs {{AssistantHost::codex, HostEntry::of(Kind::ours)}};
    EXPECT_EQ(AssistantPlan::removal(AssistantFamily::codex, codexOurs, executables),
              (AssistantPlan {AssistantFamily::codex, AssistantAction::remove,
                              {{AssistantHost::codex, "/usr/bin/codex", {"mcp", "remove", "tallyhollow"}}}, {}, codexOurs}));
    EXPECT_FALSE(AssistantPlan::removal(AssistantFamily::claude, {{AssistantHost::claudeDesktop, HostEntry::of(Kind::ours)}}, executables))
        << "Claude Desktop has no removal step";
}

TEST(AssistantRegistration, RowStatusTakesTheFirstRuleThatApplies)
{
    using S = AssistantRowStatus;
    const auto claude = hostsOf(AssistantFamily::claude);
    const auto D = AssistantHost::claudeDesktop;
    const auto C = AssistantHost::claudeCode;
    struct Case {
        const char* name;
        HostEntries entries;
        AssistantRowStatus expected;
    };
    const Case cases[] = {
        {"nothing known", {}, S::of(S::Kind::checking)},
        {"unreadable first", {{D, HostEntry::of(Kind::unreadable)}, {C, HostEntry::other("x")}}, S::of(S::Kind::unreadable)},
        {"conflict", {{D, HostEntry::of(Kind::turnedOff)}, {C, HostEntry::other("x")}}, S::forHost(S::Kind::conflict, C)},
        {"turned off", {{D, HostEntry::of(Kind::turnedOff)}, {C, HostEntry::of(Kind::ours)}}, S::forHost(S::Kind::turnedOffInApp, D)},
        {"all ours", {{D, HostEntry::of(Kind::ours)}, {C, HostEntry::of(Kind::ours)}}, S::of(S::Kind::connected)},
        {"one known, ours", {{C, HostEntry::of(Kind::ours)}}, S::of(S::Kind::connected)},
        {"some ours", {{D, HostEntry::of(Kind::ours)}, {C, HostEntry::of(Kind::absent)}}, S::forHost(S::Kind::connectedOnly, D)},
        {"none", {{D, HostEntry::of(Kind::absent)}, {C, HostEntry::of(Kind::absent)}}, S::of(S::Kind::notConnected)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AssistantRowStatus::aggregate(c.entries, claude), c.expected);
    }
}

}  // namespace
