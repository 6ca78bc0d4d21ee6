// The Claude Code back end against a stand-in `claude` (Debian's python3) that speaks the
// tool's stream-json output and records how it was started.
#include "Protocol/CLI/AssistantBinaryDiscovery.h"
#include "Protocol/CLI/ClaudeCodeCapabilityCache.h"
#include "Protocol/Generation/ClaudeCLIProtocolGenerator.h"
#include "Protocol/Generation/ProtocolGeneratorFactory.h"

#include "TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ClaudeStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(CLAUDE_STANDIN, bin / "claude");
        std::filesystem::permissions(bin / "claude", std::filesystem::perms(0755));
        ::setenv("STANDIN_RECORD", (folder / "record.jsonl").c_str(), 1);
        ::setenv("STANDIN_MODE", "echo", 1);
        ::setenv("CLAUDECODE", "1", 1);
        ::setenv("ANTHROPIC_API_KEY", "secret", 1);
        ::setenv("OPENAI_API_KEY", "secret", 1);
    }
    void TearDown() override
    {
        for (const char* name : {"STANDIN_RECORD", "STANDIN_MODE", "STANDIN_HELP", "CLAUDECODE", "ANTHROPIC_API_KEY", "OPENAI_API_KEY"}) {
            ::unsetenv(name);
        }
    }

    std::vector<json> records()
    {
        std::vector<json> lines;
        std::ifstream file(folder / "record.jsonl");
        for (std::string line; std::getline(file, line);) {
            lines.push_back(json::parse(line));
        }
        return lines;
    }

    ProtocolResult run(const ClaudeCLIProtocolGenerator& generator, double limit = 30, CancellationToken cancel = {})
    {
        return generator.run("System. Hello there world", limit, {bin.string()}, folder / "runtime", cancel);
    }

    TemporaryFolder folder;
    std::filesystem::path bin = folder / "bin";
};

TEST_F(ClaudeStandIn, RunsTheToolWithTheExactCommandLineAndACleanEnvironment)
{
    const ClaudeCLIProtocolGenerator generator("claude", "English", "opus", "high");
    EXPECT_EQ(run(generator), "System. Hello there world");
    const auto seen = records();
    ASSERT_EQ(seen.size(), 2u) << "--help, then the run";
    EXPECT_EQ(seen[0]["argv"], (json {"--help"}));
    const json& call = seen[1];
    EXPECT_EQ(call["argv"], (json {"-p", "-", "--output-format", "stream-json", "--verbose", "--model", "opus", "--effort", "high",
                                   "--strict-mcp-config", "--no-session-persistence"}));
    EXPECT_EQ(call["stdin"], "System. Hello there world");
    EXPECT_EQ(call["cwd"], std::filesystem::canonical(folder / "runtime" / "claude-workdir").string());
    for (const char* removed : {"CLAUDECODE", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY"}) {
        EXPECT_FALSE(call["env"].contains(removed)) << removed;
    }
    EXPECT_TRUE(call["env"]["PATH"].get<std::string>().starts_with(bin.string() + ":"));
}

TEST_F(ClaudeStandIn, EachFailureBecomesItsProtocolError)
{
    struct Case {
        const char* mode;
        std::string claudeBin;
        double limit;
        ProtocolResult expected;
    };
    const std::string missing = (folder / "nowhere" / "claude").string();
    const Case cases[] = {
        {"fail", "claude", 30, std::unexpected(ProtocolError::cliFailed("Claude Code", 1, "boom"))},
        {"blank", "claude", 30, std::unexpected(ProtocolError::emptyProtocol())},
        {"noeol", "claude", 30, "System. Hello there"},  // the last event has no line feed
        {"silent", "claude", 0.5, std::unexpected(ProtocolError::timeout("Claude Code"))},
        {"echo", missing, 30, std::unexpected(ProtocolError::cliNotFound("Claude Code", missing))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("STANDIN_MODE", c.mode, 1);
        EXPECT_EQ(run(ClaudeCLIProtocolGenerator(c.claudeBin, "English", "sonnet", ""), c.limit), c.expected);
    }
    EXPECT_EQ(ProtocolError::cliFailed("Claude Code", 1, "boom").userMessage(), "Claude Code exited with code 1: boom");
}

TEST_F(ClaudeStandIn, CancellingEndsTheChildEvenWhenItIgnoresTerminate)
{
    ::setenv("STANDIN_MODE", "ignore-term", 1);
    CancellationToken cancel;
    // Cancelled once the stand-in runs with SIGTERM ignored (it records after setting that up).
    std::jthread canceller([this, cancel]() mutable {
        for (int i = 0; i < 1800 && records().size() < 2; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        cancel.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(ClaudeCLIProtocolGenerator("claude", "English", "sonnet", ""), 120, cancel), std::unexpected(ProtocolError::cancelled()));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 20s);
}

TEST_F(ClaudeStandIn, HelpRunsOncePerUnchangedFile)
{
    const std::string path = (bin / "claude").string();
    auto& cache = ClaudeCodeCapabilityCache::shared();
    const ClaudeCodeCapabilities all {true, true, true};
    EXPECT_EQ(cache.capabilitiesBlocking(path, {}), all);
    EXPECT_EQ(cache.capabilitiesBlocking(path, {}), all);
    EXPECT_EQ(records().size(), 1u);
    std::ofstream(bin / "claude", std::ios::app) << "# grown\n";  // another size: asked again
    ::setenv("STANDIN_HELP", "plain", 1);
    EXPECT_EQ(cache.capabilitiesBlocking(path, {}), ClaudeCodeCapabilities {});
    EXPECT_EQ(records().size(), 2u);
    EXPECT_EQ(cache.capabilitiesBlocking((folder / "missing").string(), {}), ClaudeCodeCapabilities {}) << "not started: no flags";
}

TEST(ClaudeCLIGenerator, CommandLineFollowsTheFlagsAndTheResolvedProgram)
{
    const ClaudeCLIProtocolGenerator withEffort("claude", "English", "sonnet", "low");
    const ClaudeCLIProtocolGenerator noEffort("claude", "English", "", "");
    using Args = std::vector<std::string>;
    const Args base {"-p", "-", "--output-format", "stream-json", "--verbose", "--model"};
    const auto plus = [&](Args more) {
        Args all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    EXPECT_EQ(withEffort.arguments("/x/claude", {true, false, false}), plus({"sonnet", "--effort", "low"}));
    EXPECT_EQ(withEffort.arguments("/x/claude", {false, true, true}), plus({"sonnet", "--strict-mcp-config", "--no-session-persistence"}));
    EXPECT_EQ(noEffort.arguments("/x/claude", {true, false, false}), plus({""}));
    Args viaEnv = plus({"sonnet", "--effort", "low"});
    viaEnv.insert(viaEnv.begin(), "claude");
    EXPECT_EQ(withEffort.arguments("/usr/bin/env", {true, false, false}), viaEnv);

    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "b");
    std::ofstream(folder / "b" / "claude") << "#!/bin/sh\n";
    std::filesystem::permissions(folder / "b" / "claude", std::filesystem::perms(0755));
    const std::vector<std::string> paths {(folder / "a").string(), (folder / "b").string()};
    EXPECT_EQ(ClaudeCLIProtocolGenerator::resolveClaudePath("claude", paths), (folder / "b" / "claude").string());
    EXPECT_EQ(ClaudeCLIProtocolGenerator::resolveClaudePath("claude-dev", paths), "/usr/bin/env");
    EXPECT_EQ(ClaudeCLIProtocolGenerator::resolveClaudePath("/not/there", paths), "/not/there");
}

TEST(ClaudeCLIGenerator, StreamLinesGiveTextOnlyFromTheirTwoEventKinds)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})", "Hi"},
        {R"({"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}})", std::nullopt},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use"},{"type":"text","text":"A"},{"type":"text","text":"B"}]}})", "A"},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})", std::nullopt},
        {R"({"type":"assistant","message":{"content":"text"}})", std::nullopt},
        {R"({"type":"result","result":"done"})", std::nullopt},
        {R"({"type":"system","subtype":"init"})", std::nullopt},
        {R"(["assistant"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [line, part] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ClaudeCLIProtocolGenerator::parseStreamJSONLine(line), part);
    }
    EXPECT_EQ(ClaudeCLIProtocolGenerator::validateGeneratedText("\n\n  Summary \n"), "Summary");
}

TEST(ClaudeCLIGenerator, TheFactoryMakesItForClaudeCode)
{
    const auto generator = ProtocolGeneratorFactory::make(GeneratorSpec {GeneratorSpec::ClaudeCLI {"claude", "opus", "high"}}, "German", nullptr);
    ASSERT_TRUE(dynamic_cast<ClaudeCLIProtocolGenerator*>(generator.get()));
    EXPECT_EQ(generator->language(), "German");
    EXPECT_EQ(generator->outputProvenanceDescriptor(), (OutputProvenanceDescriptor {"claudeCLI", "opus", OutputExecution::external}));
}

}  // namespace
