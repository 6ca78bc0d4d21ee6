// The Codex back end against a stand-in `codex` (Debian's python3) that reads its whole input,
// writes the tool's JSON events and records how it was started.
#include "Protocol/CLI/AssistantBinaryDiscovery.h"
#include "Protocol/Generation/CodexProtocolGenerator.h"

#include "TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Harvest = CodexProtocolGenerator::Harvest;

const std::vector<std::string> fixedArguments {"exec", "-", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "--ephemeral",
                                               "--ignore-user-config", "--ignore-rules"};

class CodexStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(CODEX_STANDIN, bin / "codex");
        std::filesystem::permissions(bin / "codex", std::filesystem::perms(0755));
        ::setenv("STANDIN_RECORD", (folder / "record.jsonl").c_str(), 1);
        ::setenv("STANDIN_MODE", "echo", 1);
        for (const char* secret : {"CLAUDECODE", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY"}) {
            ::setenv(secret, "secret", 1);
        }
    }
    void TearDown() override
    {
        for (const char* name : {"STANDIN_RECORD", "STANDIN_MODE", "STANDIN_STDERR", "STANDIN_STDERR_MB", "CLAUDECODE", "ANTHROPIC_API_KEY",
                                 "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY"}) {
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

    ProtocolResult run(const CodexProtocolGenerator& generator, std::string prompt = "System. Hello there world", double limit = 30,
                       CancellationToken cancel = {})
    {
        return generator.run(std::move(prompt), limit, {bin.string()}, folder / "runtime", cancel);
    }

    static bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    TemporaryFolder folder;
    std::filesystem::path bin = folder / "bin";
};

TEST_F(CodexStandIn, RunsTheToolWithTheExactCommandLineAndACleanEnvironment)
{
    const CodexProtocolGenerator generator("codex", "English", "gpt-5-codex", "high");
    EXPECT_EQ(run(generator), "System. Hello there world") << "two agent messages, joined";
    const auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    auto expected = fixedArguments;
    expected.insert(expected.end(), {"-m", "gpt-5-codex", "-c", "model_reasoning_effort=high"});
    EXPECT_EQ(seen[0]["argv"], json(expected));
    EXPECT_EQ(seen[0]["stdin"], "System. Hello there world");
    EXPECT_EQ(seen[0]["cwd"], std::filesystem::canonical(folder / "runtime" / "claude-workdir").string());
    for (const char* removed : {"CLAUDECODE", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY"}) {
        EXPECT_FALSE(seen[0]["env"].contains(removed)) << removed;
    }
    EXPECT_TRUE(seen[0]["env"]["PATH"].get<std::string>().starts_with(bin.string() + ":"));
}

TEST_F(CodexStandIn, ABareNameFoundNowhereRunsThroughEnvAndTheChildsPath)
{
    const std::string inherited = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + inherited).c_str(), 1);
    const CodexProtocolGenerator generator("codex", "English", "", "");
    const auto answer = generator.run("Through env", 30, {(folder / "empty").string()}, folder / "runtime", {});
    ::setenv("PATH", inherited.c_str(), 1);
    EXPECT_EQ(answer, "Through env");
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["argv"], json(fixedArguments)) << "env was given \"codex\" first and ran it";
}

TEST(CodexGenerator, ArgumentsFollowTheResolvedProgramModelAndEffort)
{
    struct Case {
        const char* name;
        std::string resolved;
        std::string model;
        std::string effort;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"defaults end with the rules flag", "/x/codex", "", "", {}, {}},
        {"through env", "/usr/bin/env", "", "", {"codex"}, {}},
        {"model and effort", "/x/codex", "o3", "high", {}, {"-m", "o3", "-c", "model_reasoning_effort=high"}},
        {"effort alone", "/x/codex", "", "low", {}, {"-c", "model_reasoning_effort=low"}},
        {"model alone", "/usr/bin/env", "o3", "", {"codex"}, {"-m", "o3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = c.before;
        expected.insert(expected.end(), fixedArguments.begin(), fixedArguments.end());
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(CodexProtocolGenerator::buildSubprocessArgs("codex", c.resolved, c.model, c.effort), expected);
    }

    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "b");
    std::ofstream(folder / "b" / "codex") << "#!/bin/sh\n";
    std::filesystem::permissions(folder / "b" / "codex", std::filesystem::perms(0755));
    std::filesystem::create_directories(folder / "a" / "codex");  // a folder is no executable
    const std::vector<std::string> paths {(folder / "a").string(), (folder / "b").string()};
    EXPECT_EQ(CodexProtocolGenerator::resolveCodexPath("codex", paths), (folder / "b" / "codex").string());
    EXPECT_EQ(CodexProtocolGenerator::resolveCodexPath("codex-beta", paths), "/usr/bin/env");
    EXPECT_EQ(CodexProtocolGenerator::resolveCodexPath("/not/there", paths), "/not/there");
}

Harvest merged(Harvest before, const Harvest& found)
{
    before.text += found.text;
    if (found.errorMessage) {
        before.errorMessage = found.errorMessage;
    }
    return before;
}

// Each line is read by the general parser and, where it knows the shape, by the one-pass reader;
// the two must agree on every line, and on every cut or one-byte change of it.
TEST(CodexGenerator, EventLinesGiveAgentTextOrAnErrorMessageReadTheSameBothWays)
{
    const struct {
        std::string line;
        Harvest harvest;
        bool readQuickly;
    } cases[] = {
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"Hi"}})", {"Hi", std::nullopt}, true},
        {R"({"type": "item.completed", "item": {"id": "item_1", "type": "agent_message", "text": "- ship on Friday.\n"}})",
         {"- ship on Friday.\n", std::nullopt}, true},
        {R"({"item":{"text":"text first","type":"agent_message","id":"i"},"type":"item.completed"})", {"text first", std::nullopt}, true},
        {R"({"type":"item.completed","item":{"type":"reasoning","text":"thinking"}})", {}, true},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":7}})", {}, true},
        {R"({"type":"item.completed","item":{"type":"agent_message"}})", {}, true},
        {R"({"type":"item.completed","item":{"type":"error","message":"refused"}})", {"", "refused"}, true},
        {R"({"type":"item.completed","item":{"type":"error","message":null}})", {}, true},
        {R"({"type":"item.completed","item":"agent_message"})", {}, true},
        {R"({"type":"error","message":"Reconnecting"})", {"", "Reconnecting"}, true},
        {R"({"type":"error","error":{"message":"nested"}})", {}, true},
        {R"({"type":"turn.failed","error":{"message":"quota"}})", {"", "quota"}, true},
        {R"({"type":"turn.failed","error":{"message":["quota"]}})", {}, true},
        {R"({"type":"turn.failed","message":"flat"})", {}, true},
        {R"({"type":"thread.started","thread_id":"t"})", {}, true},
        {R"({"type":"turn.completed","usage":{"input_tokens":24763,"cached_input_tokens":24448,"output_tokens":122,"ratio":-0.5}})", {}, true},
        {R"({"type":"item.started","item":{"id":"item_2","type":"command_execution","command":"ls","aggregated_output":"",)"
         R"("exit_code":null,"status":"in_progress","flags":[true,false,{}],"nothing":[]}})",
         {}, true},
        {R"({"item":{"type":"agent_message","text":"untyped"}})", {}, true},
        {R"({"type":"item.completed","item":[{"type":"agent_message","text":"in a list"}]})", {}, true},
        {R"({"type":"item.completed","item":{"type":"agent_message","meta":{"text":"deeper"}}})", {}, true},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"Caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\r\t"}})",
         {"Caf\u00e9 \U0001F600 \"q\" \\ / \b\f\r\t", std::nullopt}, true},
        {"{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x91\x8D\"}}",
         {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x91\x8D", std::nullopt}, true},
        {R"({"\u0074ype":"item.completed","item":{"type":"agent_message","text":"escaped key"}})", {"escaped key", std::nullopt}, true},
        {R"( { "type" : "error" , "message" : "spaced" } )", {"", "spaced"}, true},
        {R"({})", {}, true},
        // Left to the general parser, which reads them.
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"old"},"item":{"type":"reasoning"}})", {}, false},
        {R"({"type":"error","type":"turn.failed","error":{"message":"the last type counts"}})", {"", "the last type counts"}, false},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"a","text":"b"}})", {"b", std::nullopt}, false},
        {R"({"type":"error","message":"x","n":1e3})", {"", "x"}, false},
        {R"({"type":"error","message":"x","n":12345678901234567890})", {"", "x"}, false},
        {"\xEF\xBB\xBF{\"type\":\"error\",\"message\":\"after a mark\"}", {"", "after a mark"}, false},
        // Left to the general parser, which refuses them.
        {R"(["item.completed"])", {}, false},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"x"}} trailing)", {}, false},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"\ud83d"}})", {}, false},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"\x"}})", {}, false},
        {"{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"raw\ttab\"}}", {}, false},
        {"{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"\xED\xA0\x80\"}}", {}, false},
        {"{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"\xC0\xAF\"}}", {}, false},
        {R"({"type":"error","message":"x","n":01})", {}, false},
        {R"({"type":"error","message":"x",})", {}, false},
        {"Reading prompt from stdin...", {}, false},
    };
    const Harvest before {"earlier ", "an earlier error"};
    const std::string changes[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", " ", "0", "e", "-", ".", "n", "\x1f", "\x7f", "\x80", "\xC3", ""};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CodexProtocolGenerator::parseEventLine(c.line), c.harvest);
        Harvest quick = before;
        EXPECT_EQ(CodexProtocolGenerator::readCommonEventLine(c.line, quick), c.readQuickly);
        EXPECT_EQ(quick, c.readQuickly ? merged(before, c.harvest) : before);

        // Every cut, and every byte replaced, removed or with another put before it, reads the
        // same both ways whenever the quick reader answers; when it does not, it changes nothing.
        std::vector<std::string> variants;
        for (std::size_t at = 0; at <= c.line.size(); ++at) {
            variants.push_back(c.line.substr(0, at));
            for (const auto& change : changes) {
                variants.push_back(c.line.substr(0, at) + change + c.line.substr(at));
                if (at < c.line.size()) {
                    variants.push_back(c.line.substr(0, at) + change + c.line.substr(at + 1));
                }
            }
        }
        for (const auto& variant : variants) {
            Harvest read = before;
            if (CodexProtocolGenerator::readCommonEventLine(variant, read)) {
                EXPECT_EQ(read, merged(before, CodexProtocolGenerator::parseEventLine(variant))) << variant;
            } else {
                EXPECT_EQ(read, before) << variant;
            }
        }
    }
}

TEST(CodexGenerator, TheAnswerLosesUnicodeSpaceAtItsEndsAndNothingElse)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Summary", "Summary"},
        {"\n\n  Summary \n", "Summary"},
        {"\u00A0\u2028\u0085Caf\u00e9 \u2713\u3000\u2029\t", "Caf\u00e9 \u2713"},
        {"a\u200Bb", "a\u200Bb"},  // a zero-width space is no white space
        {"\u200B", "\u200B"},
        {" \t\r\n\u3000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, kept] : cases) {
        SCOPED_TRACE(text);
        const auto result = CodexProtocolGenerator::validateGeneratedText(text);
        if (kept) {
            EXPECT_EQ(result, *kept);
        } else {
            EXPECT_EQ(result.error(), ProtocolError::emptyProtocol());
        }
    }
}

TEST(CodexGenerator, DeeplyNestedLinesAreLeftToTheGeneralParser)
{
    const auto nested = [](int depth) {
        return R"({"type":"error","message":"deep","extra":)" + std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']') + "}";
    };
    Harvest read;
    EXPECT_TRUE(CodexProtocolGenerator::readCommonEventLine(nested(8), read));
    EXPECT_EQ(read, (Harvest {"", "deep"}));
    Harvest untouched;
    EXPECT_FALSE(CodexProtocolGenerator::readCommonEventLine(nested(40), untouched));
    EXPECT_EQ(CodexProtocolGenerator::parseEventLine(nested(40)), (Harvest {"", "deep"}));
}

TEST_F(CodexStandIn, ExitAndEventsDecideTheOutcome)
{
    struct Case {
        const char* mode;
        const char* stderrText;
        std::string codexBin;
        double limit;
        ProtocolResult expected;
    };
    const std::string missing = (folder / "nowhere" / "codex").string();
    const Case cases[] = {
        {"fail", "boom", "codex", 30, std::unexpected(ProtocolError::cliFailed("Codex", 1, "boom"))},
        {"fail", "", "codex", 30, std::unexpected(ProtocolError::cliFailed("Codex", 1, "from the events"))},
        {"turn-failed", "", "codex", 30, std::unexpected(ProtocolError::cliFailed("Codex", 1, "usage limit reached"))},
        {"error-then-ok", "", "codex", 30, "Recovered"},
        {"only-error", "", "codex", 30, std::unexpected(ProtocolError::cliFailed("Codex", 0, "model refused"))},
        {"empty", "", "codex", 30, std::unexpected(ProtocolError::emptyProtocol())},
        {"noeol", "", "codex", 30, "System. Hell"},  // the last line has no line feed
        {"noise", "", "codex", 30, "System. Hello there world"},
        {"trickle", "", "codex", 1, std::unexpected(ProtocolError::timeout("Codex"))},
        {"echo", "", missing, 30, std::unexpected(ProtocolError::cliNotFound("Codex", missing))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.stderrText);
        ::setenv("STANDIN_MODE", c.mode, 1);
        ::setenv("STANDIN_STDERR", c.stderrText, 1);
        EXPECT_EQ(run(CodexProtocolGenerator(c.codexBin, "English", "", ""), "System. Hello there world", c.limit), c.expected);
    }
}

TEST(CodexGenerator, ErrorTextsNameTheTool)
{
    const std::pair<ProtocolError, const char*> cases[] = {
        {ProtocolError::cliNotFound("Codex", "codex"), "Codex not found at 'codex'. Choose it in Settings, or install it"},
        {ProtocolError::cliFailed("Codex", 2, "bad flag"), "Codex exited with code 2: bad flag"},
        {ProtocolError::cliFailed("Codex", 1, ""), "Codex exited with code 1"},
        {ProtocolError::timeout("Codex"), "Codex took too long (>10 min)"},
        {ProtocolError::emptyProtocol(), "Summary is empty. The assistant returned no text"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.userMessage(), text);
    }
}

TEST_F(CodexStandIn, ALargePromptGoesWholeThroughStandardInput)
{
    std::string prompt;
    prompt.reserve(50u << 20);
    while (prompt.size() < (50u << 20)) {
        prompt += "[01:02:03] Ann: the budget came up again and we agreed to revisit it. ";
    }
    prompt.back() = '.';
    const std::size_t size = prompt.size();
    const auto answer = run(CodexProtocolGenerator("codex", "English", "", ""), prompt, 120);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->size(), size);
    EXPECT_TRUE(*answer == prompt);
    EXPECT_EQ(records().at(0)["stdin_bytes"], size);
}

// Peak resident memory since the last reset, in bytes.
std::size_t peakResident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stoul(line.substr(6)) * 1024;
        }
    }
    return 0;
}

TEST_F(CodexStandIn, AFloodOfStandardErrorIsDrainedInBoundedMemory)
{
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    const std::size_t before = peakResident();
    ::setenv("STANDIN_MODE", "stderr-flood", 1);
    EXPECT_EQ(run(CodexProtocolGenerator("codex", "English", "", ""), "Still answered"), "Still answered");
    EXPECT_LT(peakResident(), before + (32u << 20)) << "100 MB went by; at most 4 MiB of it is kept";

    ::setenv("STANDIN_EXIT", "3", 1);
    const auto failed = run(CodexProtocolGenerator("codex", "English", "", ""));
    ::unsetenv("STANDIN_EXIT");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 3);
    EXPECT_EQ(failed.error().text.size(), (4u << 20) - 1) << "what was kept, trimmed";
    EXPECT_LT(peakResident(), before + (48u << 20));
}

TEST_F(CodexStandIn, ASilentHangIsEndedAtItsLimitAndLeavesNoChild)
{
    ::setenv("STANDIN_MODE", "silent", 1);  // ignores SIGTERM, output left open
    // The stand-in records once it ignores SIGTERM. A busy machine can reach the limit before
    // python has started, which tests nothing here: such a run is repeated with twice the limit.
    for (double limit = 1; limit <= 64 && records().empty(); limit *= 2) {
        SCOPED_TRACE(limit);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run(CodexProtocolGenerator("codex", "English", "", ""), "prompt", limit), std::unexpected(ProtocolError::timeout("Codex")));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, std::chrono::duration<double>(limit));
        if (!records().empty()) {
            EXPECT_LT(took, std::chrono::duration<double>(limit) + 14s) << "SIGKILL follows an ignored SIGTERM after 3 s";
        }
    }
    ASSERT_EQ(records().size(), 1u);
    EXPECT_TRUE(processGone(records()[0]["pid"].get<int>()));
}

TEST_F(CodexStandIn, CancellingEndsTheChild)
{
    ::setenv("STANDIN_MODE", "silent", 1);
    CancellationToken cancel;
    std::jthread canceller([this, cancel]() mutable {
        for (int i = 0; i < 1800 && records().empty(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        cancel.cancel();
    });
    EXPECT_EQ(run(CodexProtocolGenerator("codex", "English", "", ""), "prompt", 120, cancel), std::unexpected(ProtocolError::cancelled()));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_TRUE(processGone(records()[0]["pid"].get<int>()));
}

}  // namespace
