// The real Codex and Claude Code command-line tools, as npm installs them for the project:
// their version and sign-in outputs through our readers, and every flag our command lines
// pass listed in their help.
#include "Protocol/CLI/CLIProbeRunner.h"
#include "Protocol/CLI/CodexProbe.h"
#include "Protocol/Generation/ClaudeCLIProtocolGenerator.h"
#include "Protocol/Generation/CodexProtocolGenerator.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

class InstalledTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"codex", "claude"}) {
            if (!std::filesystem::exists(bin / tool)) {
                GTEST_SKIP() << "npm has not installed " << tool << " in " << bin;
            }
        }
        std::filesystem::create_directories(home / "codex");
    }

    // An empty home and Codex home: nothing of the machine's own sign-in is read.
    CLIProbeRunner::Result run(const char* tool, std::vector<std::string> arguments)
    {
        const std::map<std::string, std::string> environment {
            {"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}, {"CODEX_HOME", (home / "codex").string()}};
        const auto result = CLIProbeRunner::runOutput({bin / tool, std::move(arguments), environment, std::nullopt, std::chrono::seconds(60)});
        EXPECT_TRUE(result) << tool << " did not start";
        return result.value_or(CLIProbeRunner::Result {-1, {}, {}});
    }

    // Every option (and option value) of a command line that the help text does not list.
    static std::vector<std::string> unlisted(const std::vector<std::string>& commandLine, const std::string& help)
    {
        std::vector<std::string> missing;
        for (const auto& word : commandLine) {
            const bool option = word.size() > 1 && word.starts_with("-");
            const bool optionValue = word == "read-only" || word == "stream-json";
            if (!option && !optionValue) {
                continue;
            }
            const std::regex listed("(^|[\\s,\\[\"=])" + std::regex_replace(word, std::regex("[-]"), "\\-") + "($|[\\s,=\\]\"<)])");
            if (!std::regex_search(help, listed)) {
                missing.push_back(word);
            }
        }
        return missing;
    }

    std::filesystem::path bin = NODE_BIN;
    TemporaryFolder home;
};

TEST_F(InstalledTools, CodexVersionAndSignInReadAsOurParsersExpect)
{
    const auto version = run("codex", {"--version"});
    EXPECT_EQ(version.status, 0);
    const auto parsed = CodexProbe::parseVersion(version.stdoutText);
    ASSERT_TRUE(parsed) << version.stdoutText;
    EXPECT_TRUE(std::regex_match(*parsed, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+.*"))) << *parsed;

    const auto login = run("codex", {"login", "status"});
    EXPECT_EQ(CodexProbe::parseLoginStatus(CodexProbe::loginOutput(login.stdoutText, login.stderrText)),
              CodexSignIn::of(CodexSignIn::Kind::signedOut))
        << login.stdoutText << "\n" << login.stderrText;
}

TEST_F(InstalledTools, TheirHelpListsEveryFlagWePass)
{
    const auto codexHelp = run("codex", {"exec", "--help"});
    EXPECT_EQ(codexHelp.status, 0);
    const auto codexLine = CodexProtocolGenerator::buildSubprocessArgs("codex", "/x/codex", "gpt-5-codex", "high");
    EXPECT_EQ(unlisted(codexLine, codexHelp.stdoutText), std::vector<std::string>()) << codexHelp.stdoutText;
    const std::vector<std::string> invented {"--no-such-flag", "-Z", "--json-lines"};
    EXPECT_EQ(unlisted(invented, codexHelp.stdoutText), invented) << "the check finds what is not there";

    const auto claudeHelp = run("claude", {"--help"});
    EXPECT_EQ(claudeHelp.status, 0);
    const auto claudeLine = ClaudeCLIProtocolGenerator("claude", "English", "sonnet", "high").arguments("/x/claude", {true, true, true});
    EXPECT_EQ(unlisted(claudeLine, claudeHelp.stdoutText), std::vector<std::string>()) << claudeHelp.stdoutText;
    EXPECT_EQ(ClaudeCodeCapabilities::parse(claudeHelp.stdoutText), (ClaudeCodeCapabilities {true, true, true}));
}

}  // namespace
