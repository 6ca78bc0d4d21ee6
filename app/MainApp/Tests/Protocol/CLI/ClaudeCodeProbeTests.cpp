// The Claude Code probe: its readers and choice on tables, and whole probes in a fake home with
// the stand-in `claude` (Debian's python3), in the search folders and as Claude Desktop's copy.
#include "Protocol/CLI/ClaudeCodeProbe.h"

#include "TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using nlohmann::json;
using SignIn = ClaudeCodeSignIn;
namespace fs = std::filesystem;

TEST(ClaudeCodeProbe, SignInAndFirstEventReaders)
{
    const std::pair<const char*, SignIn> auth[] = {
        {R"({"loggedIn": true, "authMethod": "claude.ai"})", SignIn::signedIn},
        {R"({"loggedIn": false})", SignIn::signedOut},
        {R"({"loggedIn": "true"})", SignIn::unknown},
        {R"([true])", SignIn::unknown},
        {"error: unknown command 'auth'", SignIn::unknown},
    };
    for (const auto& [output, signIn] : auth) {
        SCOPED_TRACE(output);
        EXPECT_EQ(ClaudeCodeProbe::parseAuthStatus(output), signIn);
    }
    using Event = ClaudeCodeProbe::InitEvent;
    const std::pair<const char*, std::optional<Event>> events[] = {
        {R"({"type":"system","subtype":"init","model":"claude-opus-4-1","claude_code_version":"2.1.3","apiKeySource":"none"})",
         Event {"claude-opus-4-1", "2.1.3", "none"}},
        {R"({"type":"system","subtype":"init","model":"m","apiKeySource":7})", Event {"m", std::nullopt, std::nullopt}},
        {R"({"type":"system","subtype":"init","model":""})", std::nullopt},
        {R"({"type":"system","subtype":"compact","model":"m"})", std::nullopt},
        {R"({"type":"assistant","subtype":"init","model":"m"})", std::nullopt},
        {"{\"type\":\"system\",\"subtype\":\"init\",\"model\":\"m\"}\r", Event {"m", std::nullopt, std::nullopt}},
    };
    for (const auto& [line, event] : events) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ClaudeCodeProbe::parseInitEvent(line), event);
    }
}

TEST(ClaudeCodeProbe, ChoiceFollowsSelectionLoginShellSignInThenOwnCopies)
{
    const ClaudeCodeCandidate local {{"/home/a/.local/bin/claude", "2.0.1"}, SignIn::signedOut, false};
    const ClaudeCodeCandidate npm {{"/usr/local/bin/claude", "2.0.0"}, SignIn::signedIn, false};
    const ClaudeCodeCandidate desktop {{"/home/a/.config/Claude/claude-code/2.1.0/claude", "2.1.0"}, SignIn::signedOut, true};
    struct Case {
        const char* name;
        std::string selected;
        std::vector<ClaudeCodeCandidate> candidates;
        std::optional<std::string> loginShell;
        std::optional<ClaudeCodeCandidate> expected;
    };
    const Case cases[] = {
        {"signed in wins", "claude", {local, npm, desktop}, std::nullopt, npm},
        {"nobody signed in: the newest not Claude Desktop's", "claude", {local, desktop}, std::nullopt, local},
        {"only Claude Desktop's copy", "", {desktop}, std::nullopt, desktop},
        {"login shell path", "claude", {local, npm}, local.binary.path, local},
        {"selected path only", "/usr/local/bin/claude", {local, npm}, local.binary.path, npm},
        {"selected path unknown", "/opt/claude", {local}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeCodeProbe::choose(c.selected, c.candidates, c.loginShell), c.expected);
    }
    EXPECT_TRUE(ClaudeCodeProbe::isDesktopManaged(desktop.binary.path));
    EXPECT_FALSE(ClaudeCodeProbe::isDesktopManaged(local.binary.path));
}

class ClaudeCodeProbeHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "SHELL"}) {
            if (const char* value = std::getenv(name)) {
                m_saved.emplace_back(name, value);
            }
        }
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("STANDIN_RECORD", (home / "record.jsonl").c_str(), 1);
        std::ofstream(home / "shell") << "#!/bin/sh\nexit 0\n";
        fs::permissions(home / "shell", fs::perms(0755));
        ::setenv("SHELL", (home / "shell").c_str(), 1);
    }
    void TearDown() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "SHELL", "STANDIN_RECORD", "STANDIN_AUTH", "STANDIN_KEY_SOURCE"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : m_saved) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::string install(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        fs::copy_file(CLAUDE_STANDIN, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0755));
        return path.string();
    }
    std::vector<std::string> searchPaths() const
    {
        return AssistantBinaryDiscovery::searchDirectories(home.path().string(), AssistantBinaryDiscovery::installedNodeVersions(home.path().string()));
    }
    ClaudeCodeProbeResult probe(const std::string& selected) { return ClaudeCodeProbe::runBlocking(selected, searchPaths(), home / "runtime"); }

    TemporaryFolder home;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(ClaudeCodeProbeHome, IdentifiesTheChosenInstallationWithItsModelsAndFlags)
{
    const auto local = install(home / ".local" / "bin" / "claude");
    const auto desktop = install(home / "config" / "Claude" / "claude-code" / "2.1.3" / "claude");
    const auto result = probe("claude");
    EXPECT_EQ(result.discovered, (std::vector<AssistantBinaryDiscovery::Discovered> {{local, "2.1.3"}, {desktop, "2.1.3"}}));
    ASSERT_EQ(result.outcome.kind, ClaudeCodeProbeOutcome::Kind::identified);
    const ClaudeCodeInstallation expected {local, "2.1.3", {true, true, true}, SignIn::signedIn,
                                           {{"sonnet", "claude-sonnet-4-5-20250929"}, {"opus", "claude-opus-4-1-20250805"},
                                            {"haiku", "claude-haiku-4-5-20251001"}},
                                           false};
    EXPECT_EQ(result.outcome.installation, expected) << "equal versions, both signed in: the first path";
    EXPECT_EQ(result.candidates.at(1).isDesktopManaged, true);

    // Each alias run had a throw-away configuration folder as its working folder, now gone.
    std::ifstream file(home / "record.jsonl");
    int aliasRuns = 0;
    for (std::string line; std::getline(file, line);) {
        const auto entry = json::parse(line);
        if (entry["env"].contains("CLAUDE_CONFIG_DIR")) {
            ++aliasRuns;
            EXPECT_EQ(entry["env"]["CLAUDE_CONFIG_DIR"], entry["cwd"]);
            EXPECT_TRUE(entry["cwd"].get<std::string>().starts_with((home / "runtime" / "claude-probe").string() + "/"));
        }
    }
    EXPECT_EQ(aliasRuns, 4);
    EXPECT_TRUE(fs::is_empty(home / "runtime" / "claude-probe"));
}

TEST_F(ClaudeCodeProbeHome, SignInFallsBackToTheFirstEventsKeySource)
{
    const auto local = install(home / ".local" / "bin" / "claude");
    ::setenv("STANDIN_AUTH", "old", 1);
    ::setenv("STANDIN_KEY_SOURCE", "ANTHROPIC_API_KEY", 1);
    auto result = probe(local);
    ASSERT_EQ(result.outcome.kind, ClaudeCodeProbeOutcome::Kind::identified);
    EXPECT_EQ(result.outcome.installation->signIn, SignIn::signedIn);
    ::setenv("STANDIN_KEY_SOURCE", "none", 1);
    EXPECT_EQ(probe(local).outcome.installation->signIn, SignIn::signedOut);

    // A selected file outside the search folders: probed on its own and listed last.
    ::setenv("STANDIN_AUTH", "out", 1);
    const auto elsewhere = install(home / "tools" / "claude-nightly");
    result = probe(elsewhere);
    EXPECT_EQ(result.candidates.back(), (ClaudeCodeCandidate {{elsewhere, "2.1.3"}, SignIn::signedOut, false}));
    EXPECT_EQ(result.discovered.size(), 1u);

    std::ofstream(home / "tools" / "other") << "#!/bin/sh\necho 1.0\n";
    fs::permissions(home / "tools" / "other", fs::perms(0755));
    EXPECT_EQ(probe((home / "tools" / "other").string()).outcome,
              (ClaudeCodeProbeOutcome {ClaudeCodeProbeOutcome::Kind::notClaudeCode, (home / "tools" / "other").string(), std::nullopt}));
    fs::remove(local);
    EXPECT_EQ(probe("claude").outcome.kind, ClaudeCodeProbeOutcome::Kind::notFound);
}

}  // namespace
