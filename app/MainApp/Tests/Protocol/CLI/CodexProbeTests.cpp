// The Codex probe: its readers on tables, its choice, and whole probes in a fake home with a
// stand-in `codex` (Debian's python3) and a stand-in login shell.
#include "Protocol/CLI/CodexProbe.h"

#include "TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Discovered = AssistantBinaryDiscovery::Discovered;
using SignInKind = CodexSignIn::Kind;

TEST(CodexProbe, VersionComesOnlyFromACodexCliLineWithANumber)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"codex-cli 0.46.0", "0.46.0"},
        {"codex-cli", std::nullopt},
        {"codex-cli beta", std::nullopt},
        {"Codex-cli 1.0", std::nullopt},
        {"codex-cli  0.47.1 (build 9)", "0.47.1"},      // empty pieces dropped, the rest ignored
        {"codex-cli v\u0663", "v\u0663"},                // ARABIC-INDIC DIGIT THREE is numeric
        {"codex-cli \u00bd", "\u00bd"},                  // so is a vulgar fraction
        {"codex-cli\t0.1", std::nullopt},                // only spaces separate
        {"2.1.3 (Claude Code)", std::nullopt},
    };
    for (const auto& [output, version] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(CodexProbe::parseVersion(output), version);
    }
}

TEST(CodexProbe, SignInComesFromTheFirstLoggedInLineThenANotLoggedInLine)
{
    const std::pair<const char*, CodexSignIn> cases[] = {
        {"Not logged in", CodexSignIn::of(SignInKind::signedOut)},
        {"Logged in using ChatGPT", CodexSignIn::signedIn("ChatGPT")},
        {"Logged in using an API key - sk-proj-***", CodexSignIn::signedIn("an API key - sk-proj-***")},
        {"logged in", CodexSignIn::signedIn("")},
        {"", CodexSignIn::of(SignInKind::unknown)},
        {"Welcome\nsomething else", CodexSignIn::of(SignInKind::unknown)},
        {"LOGGED IN USING Token", CodexSignIn::signedIn("Token")},  // "using " found in any case
        {"Logged in using ChatGPT\u2028extra", CodexSignIn::signedIn("ChatGPT")},
        {"Logged in using ChatGPT\u0085extra", CodexSignIn::signedIn("ChatGPT")},
        {"WARNING: proceeding\r\n  Not logged in  \r\n", CodexSignIn::of(SignInKind::signedOut)},
        {"Not logged in\nLogged in using ChatGPT", CodexSignIn::signedIn("ChatGPT")},
        {"You are not logged in", CodexSignIn::of(SignInKind::signedOut)},
    };
    for (const auto& [output, signIn] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(CodexProbe::parseLoginStatus(output), signIn);
    }
    EXPECT_EQ(CodexProbe::loginOutput("a", "b"), "a\nb");
    EXPECT_EQ(CodexProbe::loginOutput("", "b"), "b");
    EXPECT_EQ(CodexProbe::loginOutput("a", ""), "a");
}

TEST(CodexProbe, ModelsAreTheListedEntriesOfTheDocument)
{
    const std::string document = R"({"models": [
        {"slug": "gpt-5-codex", "display_name": "GPT-5 Codex", "visibility": "list",
         "supported_reasoning_levels": [{"effort": "low"}, {"description": "no effort"}, {"effort": "high"}]},
        {"slug": "hidden", "display_name": "Hidden", "visibility": "hide"},
        {"slug": "no-visibility"},
        {"slug": "", "visibility": "list"},
        {"slug": "gpt-5", "display_name": "", "visibility": "list", "supported_reasoning_levels": [{"effort": "low"}, "high"]},
        {"slug": "o4", "visibility": "list", "supported_reasoning_levels": "high"}
    ]})";
    const std::vector<CodexModel> expected {
        {"gpt-5-codex", "GPT-5 Codex", {"low", "high"}},
        {"gpt-5", "gpt-5", {}},  // levels not all objects: none
        {"o4", "o4", {}},
    };
    EXPECT_EQ(CodexProbe::parseModels(document), expected);
    EXPECT_EQ(CodexProbe::efforts("gpt-5-codex", expected), (std::vector<std::string> {"low", "high"}));
    EXPECT_EQ(CodexProbe::efforts("gpt-4", expected), std::vector<std::string>());

    for (const char* unusable : {R"({"models": [{"slug": "a", "visibility": "list"}, 3]})", R"({"models": {}})", R"([])", "models:",
                                 ""}) {
        SCOPED_TRACE(unusable);
        EXPECT_EQ(CodexProbe::parseModels(unusable), std::vector<CodexModel>());
    }
}

TEST(CodexProbe, ChoiceFollowsSelectionLoginShellSignInThenVersion)
{
    const auto in = CodexSignIn::signedIn("ChatGPT");
    const auto out = CodexSignIn::of(SignInKind::signedOut);
    const CodexCandidate aOld {{"/a/codex", "0.9.0"}, in};
    const CodexCandidate bOld {{"/b/codex", "0.9.0"}, in};
    const CodexCandidate cNewOut {{"/c/codex", "0.10.0"}, out};
    const CodexCandidate dNewer {{"/d/codex", "0.10.1"}, CodexSignIn::of(SignInKind::unknown)};
    struct Case {
        const char* name;
        std::string selected;
        std::vector<CodexCandidate> candidates;
        std::optional<std::string> loginShell;
        std::optional<CodexCandidate> expected;
    };
    const Case cases[] = {
        {"equal versions: the first path", "codex", {aOld, bOld}, std::nullopt, aOld},
        {"signed in older over signed out newer", "codex", {aOld, cNewOut}, std::nullopt, aOld},
        {"nobody signed in: the newest", "", {cNewOut, dNewer}, std::nullopt, dNewer},
        {"login shell path wins", "codex", {aOld, cNewOut}, "/c/codex", cNewOut},
        {"login shell path not a candidate", "codex", {aOld, cNewOut}, "/elsewhere/codex", aOld},
        {"selected path", "/b/codex", {aOld, bOld}, "/a/codex", bOld},
        {"selected path not a candidate", "/x/codex", {aOld}, std::nullopt, std::nullopt},
        {"nothing found", "codex", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodexProbe::choose(c.selected, c.candidates, c.loginShell), c.expected);
    }
}

// A home folder with stand-in Codex executables in its search folders and a login shell that
// names one of them (or nothing).
class CodexProbeHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("STANDIN_RECORD", (home / "record.jsonl").c_str(), 1);
        setLoginShellAnswer("");
    }
    void TearDown() override
    {
        ::unsetenv("STANDIN_RECORD");
        if (m_shell) {
            ::setenv("SHELL", m_shell->c_str(), 1);
        } else {
            ::unsetenv("SHELL");
        }
    }

    // A stand-in `codex` at `path` whose answers `settings` change.
    std::string install(const std::filesystem::path& path, const json& settings = json::object())
    {
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(CODEX_STANDIN, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        std::ofstream(path.string() + ".json") << settings.dump();
        return path.string();
    }
    void setLoginShellAnswer(const std::string& answer)
    {
        const auto shell = home / "login-shell";
        std::ofstream(shell) << "#!/bin/sh\necho 'Welcome back'\necho '" << answer << "'\n";
        std::filesystem::permissions(shell, std::filesystem::perms(0755));
        ::setenv("SHELL", shell.c_str(), 1);
    }
    std::vector<std::string> searchPaths() const
    {
        const std::string root = home.path().string();
        return AssistantBinaryDiscovery::searchDirectories(root, AssistantBinaryDiscovery::installedNodeVersions(root));
    }

    TemporaryFolder home;
    std::optional<std::string> m_shell = std::getenv("SHELL") ? std::optional<std::string>(std::getenv("SHELL")) : std::nullopt;
};

TEST_F(CodexProbeHome, NothingInstalledIsNotFound)
{
    EXPECT_EQ(CodexProbe::runBlocking("codex", searchPaths()), (CodexProbeResult {CodexProbeOutcome::of(CodexProbeOutcome::Kind::notFound), {}, {}}));
}

TEST_F(CodexProbeHome, ChoosesAmongTheSearchFoldersAndReadsTheChosenOnesModels)
{
    const auto local = install(home / ".local/bin/codex", {{"version", "codex-cli 0.12.0"}, {"login", "Not logged in"}});
    const auto nvm = install(home / ".nvm/versions/node/v22.1.0/bin/codex",
                             {{"version", "codex-cli 0.9.0"}, {"login", "Logged in using ChatGPT"}, {"login_stream", "stdout"}});
    install(home / ".bun/bin/codex-helper", {{"version", "helper 1.0"}});  // answers, but not like Codex

    auto result = CodexProbe::runBlocking("codex", searchPaths());
    const std::vector<Discovered> discovered {{local, "0.12.0"}, {nvm, "0.9.0"}};
    EXPECT_EQ(result.discovered, discovered);
    EXPECT_EQ(result.candidates, (std::vector<CodexCandidate> {{discovered[0], CodexSignIn::of(CodexSignIn::Kind::signedOut)},
                                                                {discovered[1], CodexSignIn::signedIn("ChatGPT")}}));
    ASSERT_EQ(result.outcome.kind, CodexProbeOutcome::Kind::identified) << "signed in beats newer";
    EXPECT_EQ(result.outcome.installation->path, nvm);
    EXPECT_EQ(result.outcome.installation->models,
              (std::vector<CodexModel> {{"gpt-5-codex", "GPT-5 Codex", {"low", "medium", "high"}}, {"gpt-5", "gpt-5", {}}}));

    setLoginShellAnswer(local);
    result = CodexProbe::runBlocking("", searchPaths());
    ASSERT_EQ(result.outcome.kind, CodexProbeOutcome::Kind::identified);
    EXPECT_EQ(result.outcome.installation->path, local) << "the login shell's answer wins";
    EXPECT_EQ(result.outcome.installation->signIn, CodexSignIn::of(CodexSignIn::Kind::signedOut));

    // A model list that fails leaves the installation identified without models.
    install(home / ".local/bin/codex", {{"version", "codex-cli 0.12.0"}, {"models_exit", 1}});
    result = CodexProbe::runBlocking(local, searchPaths());
    ASSERT_EQ(result.outcome.kind, CodexProbeOutcome::Kind::identified);
    EXPECT_EQ(result.outcome.installation->models, std::vector<CodexModel>());
}

TEST_F(CodexProbeHome, ASelectedPathIsProbedWhereverItIs)
{
    const auto inFolders = install(home / ".local/bin/codex");
    const auto outside = install(home / "tools/codex-nightly", {{"version", "codex-cli 1.2.3"}});
    const auto notCodex = install(home / "tools/other", {{"version", "other 1.2.3"}});
    const auto failing = install(home / "tools/failing", {{"version_exit", 3}});

    auto result = CodexProbe::runBlocking(outside, searchPaths());
    EXPECT_EQ(result.discovered, (std::vector<Discovered> {{inFolders, "0.9.0"}})) << "not added to what the scan found";
    ASSERT_EQ(result.candidates.size(), 2u);
    EXPECT_EQ(result.candidates.back(), (CodexCandidate {{outside, "1.2.3"}, CodexSignIn::signedIn("ChatGPT")}));
    ASSERT_EQ(result.outcome.kind, CodexProbeOutcome::Kind::identified);
    EXPECT_EQ(result.outcome.installation->version, "1.2.3");

    for (const auto& path : {notCodex, failing, (home / "tools/missing").string()}) {
        SCOPED_TRACE(path);
        result = CodexProbe::runBlocking(path, searchPaths());
        EXPECT_EQ(result.outcome, CodexProbeOutcome::notCodex(path));
        EXPECT_EQ(result.candidates.size(), 1u);
    }
}

TEST_F(CodexProbeHome, SlowExecutablesAreProbedTogetherEightAtATime)
{
    std::vector<Discovered> expected;
    for (int i = 0; i < 9; ++i) {
        const auto path = install(home / ".local/bin" / ("codex-" + std::to_string(i)),
                                  {{"version", "codex-cli 0." + std::to_string(i)}, {"version_delay", 1}});
        expected.push_back({path, "0." + std::to_string(i)});
    }
    const auto result = CodexProbe::runBlocking("codex", searchPaths());
    EXPECT_EQ(result.discovered, expected);
    ASSERT_EQ(result.outcome.kind, CodexProbeOutcome::Kind::identified);
    EXPECT_EQ(result.outcome.installation->path, expected.back().path);

    std::vector<std::pair<double, int>> edges;  // +1 at each start, -1 at each end
    std::ifstream file(home / "record.jsonl");
    for (std::string line; std::getline(file, line);) {
        const auto entry = json::parse(line);
        if (entry.contains("started")) {
            edges.emplace_back(entry["started"].get<double>(), 1);
            edges.emplace_back(entry["ended"].get<double>(), -1);
        }
    }
    // The probes' own start and end times show how many ran at once; the elapsed time would
    // also measure how busy the machine is.
    ASSERT_EQ(edges.size(), 18u);
    std::sort(edges.begin(), edges.end());
    int running = 0;
    int most = 0;
    for (const auto& [when, change] : edges) {
        most = std::max(most, running += change);
    }
    EXPECT_LE(most, 8);
    EXPECT_GT(most, 1);
}

}  // namespace
