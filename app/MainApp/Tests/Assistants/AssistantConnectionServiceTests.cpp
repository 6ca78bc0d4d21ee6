// The connection service in a fake home: stand-in `claude` and `codex` (Debian's python3) and a
// stand-in Claude Desktop found through its XDG desktop entry.
#include "Assistants/AssistantConnectionService.h"
#include "Assistants/ClaudeDesktopExtension.h"

#include "TemporaryFolder.h"
#include "TestFiles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = HostEntry::Kind;
namespace fs = std::filesystem;

using testfiles::contents;

void executable(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms(0755));
}

using testfiles::copyExecutable;

TEST(AssistantAppLocator, ExecLinesBecomeCommandsWithTheFile)
{
    const std::string file = "/tmp/run time/Tallyhollow.mcpb";
    const std::pair<const char*, std::optional<std::vector<std::string>>> cases[] = {
        {"[Desktop Entry]\nExec=/opt/Claude/claude %u\n", std::vector<std::string> {"/opt/Claude/claude", file}},
        {"[Desktop Entry]\nExec=claude --flag %F\n", std::vector<std::string> {"claude", "--flag", file}},
        {"[Desktop Entry]\nExec=\"/opt/My Apps/claude\" --name=%c %i %k\n", std::vector<std::string> {"/opt/My Apps/claude", "--name=", file}},
        {"[Desktop Entry]\nExec=env A=\"x \\\\\"y\\\\\"\" claude 100%% %f\n", std::vector<std::string> {"env", "A=x \"y\"", "claude", "100%", file}},
        {"[Desktop Action new]\nExec=other\n[Desktop Entry]\nName=Claude\nExec = claude\n", std::vector<std::string> {"claude", file}},
        {"[Desktop Entry]\nName=Claude\n", std::nullopt},
        {"[Desktop Entry]\nExec=\n", std::nullopt},
    };
    for (const auto& [entry, command] : cases) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(AssistantAppLocator::openCommand(entry, file), command);
    }
    EXPECT_EQ(AssistantAppLocator::openCommand("[Desktop Entry]\nExec=claude %U\n", ""), (std::vector<std::string> {"claude"}));
}

// A home folder with XDG folders of its own and the stand-ins placed as a test needs them.
class ConnectionHome : public ::testing::Test {
protected:
    ConnectionHome()
        : service({home.path().string(),
                   {{"HOME", home.path().string()},
                    {"XDG_DATA_HOME", (home / "data").string()},
                    {"XDG_DATA_DIRS", (home / "system").string()},
                    {"XDG_CONFIG_HOME", (home / "config").string()},
                    {"PATH", "/usr/bin:/bin"}},
                   home / "runtime",
                   "3.1.0"})
    {
        // The tools' children get this process's environment: their home is the fake one.
        ::setenv("HOME", home.path().c_str(), 1);
    }
    ~ConnectionHome() override
    {
        if (m_home) {
            ::setenv("HOME", m_home->c_str(), 1);
        }
    }

    // A stand-in Claude Desktop: records its arguments and process id, then stays a while.
    fs::path installClaudeDesktop(const fs::path& entryFolder)
    {
        const auto app = home / "opt" / "Claude Desktop" / "claude-desktop";
        executable(app, "#!/bin/sh\necho $$ > \"$0.pid\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\nsleep 20\n");
        fs::create_directories(entryFolder);
        const auto entry = entryFolder / "com.anthropic.claudefordesktop.desktop";
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Claude\nExec=\"" << app.string() << "\" %u\n";
        return entry;
    }

    std::optional<std::string> m_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    TemporaryFolder home;
    LiveAssistantConnectionService service;
    std::string bridge = "/opt/tally/bin/tallyhollow-mcp";
};

TEST_F(ConnectionHome, FamiliesAreFoundByTheirAppsAndTools)
{
    EXPECT_EQ(service.presentFamilies(), std::vector<AssistantPresence>());

    // The system folder's entry is hidden by the user's own.
    installClaudeDesktop(home / "system" / "applications");
    const auto entry = installClaudeDesktop(home / "data" / "applications");
    const AssistantPresence claude {AssistantFamily::claude, entry.string()};
    EXPECT_EQ(service.presentFamilies(), std::vector<AssistantPresence> {claude});
    EXPECT_EQ(service.resolveBlocking(claude), (AssistantInstall {AssistantFamily::claude, entry.string(), {{AssistantHost::claudeDesktop, entry.string()}}}));

    // Claude Desktop's own copy of Claude Code, and a Codex in the search folders.
    const auto desktopCopy = home / "config" / "Claude" / "claude-code" / "2.1.3" / "claude";
    copyExecutable(CLAUDE_STANDIN, desktopCopy);
    copyExecutable(CODEX_STANDIN, home / ".local" / "bin" / "codex");
    const AssistantPresence codex {AssistantFamily::codex, std::nullopt};
    EXPECT_EQ(service.presentFamilies(), (std::vector<AssistantPresence> {claude, codex}));
    EXPECT_EQ(service.resolveBlocking(claude)->executables,
              (HostExecutables {{AssistantHost::claudeDesktop, entry.string()}, {AssistantHost::claudeCode, desktopCopy.string()}}));
    EXPECT_EQ(service.resolveBlocking(codex),
              (AssistantInstall {AssistantFamily::codex, std::nullopt, {{AssistantHost::codex, (home / ".local/bin/codex").string()}}}));

    // A "codex" that does not answer like Codex resolves to nothing.
    executable(home / ".local" / "bin" / "codex", "#!/bin/sh\necho other 1.0\n");
    EXPECT_EQ(service.resolveBlocking(codex), std::nullopt);
}

TEST_F(ConnectionHome, EntriesReadClaudeDesktopsFilesAndAskCodex)
{
    const auto entry = installClaudeDesktop(home / "data" / "applications");
    const auto codex = home / ".local" / "bin" / "codex";
    copyExecutable(CODEX_STANDIN, codex);
    const AssistantInstall claude {AssistantFamily::claude, entry.string(), {{AssistantHost::claudeDesktop, entry.string()}}};
    const AssistantInstall codexInstall {AssistantFamily::codex, std::nullopt, {{AssistantHost::codex, codex.string()}}};
    const auto desktop = [&] { return service.entriesBlocking(claude, bridge).at(AssistantHost::claudeDesktop); };

    const auto installations = home / "config" / "Claude" / "extensions-installations.json";
    const auto settings = home / "config" / "Claude" / "Claude Extensions Settings" / "local.mcpb.tallyhollow.tallyhollow.json";
    std::ofstream(settings) << R"({"isEnabled":false})";  // no folder yet: not written
    EXPECT_EQ(desktop(), HostEntry::of(Kind::absent));
    fs::create_directories(settings.parent_path());
    std::ofstream(installations) << json {{"extensions", {{ClaudeDesktopExtension::extensionID,
                                                           {{"manifest", {{"server", {{"mcp_config", {{"command", bridge}, {"args", json::array()}}}}}}}}}}}}
                                        .dump();
    EXPECT_EQ(desktop(), HostEntry::of(Kind::ours));
    std::ofstream(settings) << R"({"isEnabled":false})";
    EXPECT_EQ(desktop(), HostEntry::of(Kind::turnedOff));
    std::ofstream(settings) << std::string(LiveAssistantConnectionService::claudeDesktopFileLimit + 1, ' ');
    EXPECT_EQ(desktop(), HostEntry::of(Kind::unreadable)) << "the settings file past its limit";

    // Codex is asked, never read: absent, then registered through its own tool.
    EXPECT_EQ(service.entriesBlocking(codexInstall, bridge), (HostEntries {{AssistantHost::codex, HostEntry::of(Kind::absent)}}));
    const AssistantStep add {AssistantHost::codex, codex.string(), AssistantRegistration::addArguments(AssistantHost::codex, bridge)};
    EXPECT_TRUE(service.runBlocking(add));
    EXPECT_EQ(service.entriesBlocking(codexInstall, bridge), (HostEntries {{AssistantHost::codex, HostEntry::of(Kind::ours)}}));
    const AssistantStep remove {AssistantHost::codex, codex.string(), AssistantRegistration::removeArguments(AssistantHost::codex)};
    EXPECT_TRUE(service.runBlocking(remove));
    EXPECT_FALSE(service.runBlocking(remove)) << "nothing left to remove";
    EXPECT_FALSE(service.runBlocking({AssistantHost::codex, (home / "missing").string(), {"mcp"}}));

    // Claude Code's own file, within its limit.
    const AssistantInstall claudeCode {AssistantFamily::claude, std::nullopt, {{AssistantHost::claudeCode, "/x/claude"}}};
    std::ofstream(home / ".claude.json") << json {{"mcpServers", {{"tallyhollow", {{"command", "/usr/bin/node"}, {"args", {"s.js"}}}}}}}.dump();
    EXPECT_EQ(service.entriesBlocking(claudeCode, bridge).at(AssistantHost::claudeCode), HostEntry::other("/usr/bin/node s.js"));
}

TEST_F(ConnectionHome, ConfigurationFilesAreReadUpToTheirLimit)
{
    using Service = LiveAssistantConnectionService;
    using Read = std::expected<std::optional<std::string>, Service::TooLarge>;
    EXPECT_EQ(Service::read(home / "none.json", 10), Read(std::nullopt));
    std::ofstream(home / "ten.json") << "0123456789";
    EXPECT_EQ(Service::read(home / "ten.json", 10), Read("0123456789"));
    EXPECT_EQ(Service::read(home / "ten.json", 9), Read(std::unexpected(Service::TooLarge {})));
    fs::create_directories(home / "folder.json");
    EXPECT_FALSE(Service::read(home / "folder.json", 10)) << "not a file";
}

TEST_F(ConnectionHome, ClaudeDesktopIsHandedTheBundleAndCountsAsRunningSinceThen)
{
    const auto entry = installClaudeDesktop(home / "data" / "applications");
    const auto app = home / "opt" / "Claude Desktop" / "claude-desktop";
    EXPECT_FALSE(service.launchedBefore(std::chrono::system_clock::now(), AssistantFamily::claude)) << "not running";

    const auto before = std::chrono::system_clock::now() - 2s;
    const AssistantStep install {AssistantHost::claudeDesktop, entry.string(), AssistantRegistration::addArguments(AssistantHost::claudeDesktop, bridge)};
    ASSERT_TRUE(service.runBlocking(install));
    for (int i = 0; i < 1800 && contents(app.string() + ".args").empty(); ++i) {  // the shell creates it empty first
        std::this_thread::sleep_for(50ms);
    }
    const auto archive = home / "runtime" / "Tallyhollow.mcpb";
    EXPECT_EQ(contents(app.string() + ".args"), archive.string() + "\n");
    EXPECT_TRUE(fs::exists(home / "runtime" / "claude-extension" / "server" / "tallyhollow-mcp"));
    EXPECT_EQ(json::parse(contents(home / "runtime" / "claude-extension" / "manifest.json"))["version"], "3.1.0");

    EXPECT_TRUE(service.launchedBefore(std::chrono::system_clock::now() + 2s, AssistantFamily::claude));
    EXPECT_FALSE(service.launchedBefore(before, AssistantFamily::claude)) << "started after that moment";
    EXPECT_FALSE(service.launchedBefore(std::chrono::system_clock::now() + 2s, AssistantFamily::codex));
    const int pid = std::stoi(contents(app.string() + ".pid"));
    ::kill(pid, SIGTERM);
}

}  // namespace
