// The companion as a real child process, driven over its standard input and output by a
// small MCP client of ours.
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using nlohmann::json;

class Companion : public ::testing::Test {
protected:
    void SetUp() override
    {
        int argc = 0;
        if (!QCoreApplication::instance()) {
            application = std::make_unique<QCoreApplication>(argc, nullptr);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TALLYHOLLOW_DATA_DIR", QString::fromStdString(folder.path().string()));
        process.setProcessEnvironment(environment);
        process.start(COMPANION_PATH, {});
        ASSERT_TRUE(process.waitForStarted());
    }
    void TearDown() override
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    void write(const std::string& line) { process.write(QByteArray::fromStdString(line + "\n")); }

    // The next message the companion writes, or null after `limit`.
    json next(int limit = 5000)
    {
        QByteArray line;
        (void)QTest::qWaitFor([&] {
            buffered += process.readAllStandardOutput();
            return buffered.contains('\n');
        }, limit);
        const auto end = buffered.indexOf('\n');
        if (end < 0) {
            return nullptr;
        }
        line = buffered.left(end);
        buffered.remove(0, end + 1);
        return json::parse(line.toStdString());
    }

    json request(int id, const std::string& method, json params = json::object())
    {
        write(json {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
        return next();
    }

    std::unique_ptr<QCoreApplication> application;
    TemporaryFolder folder;
    QProcess process;
    QByteArray buffered;
};

TEST_F(Companion, HandshakeEchoesASupportedVersionElseOffersOurNewest)
{
    struct Case {
        const char* asked;
        const char* answered;
    };
    const Case cases[] = {{"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"}, {"1999-01-01", "2025-11-25"}};
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const json answer = request(id, "initialize", {{"protocolVersion", c.asked}, {"capabilities", json::object()},
                                                       {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
        EXPECT_EQ(answer["id"], id++);
        EXPECT_EQ(answer["result"]["protocolVersion"], c.answered);
        EXPECT_EQ(answer["result"]["serverInfo"], (json {{"name", "tallyhollow"}, {"version", "5.0.0"}}));
        EXPECT_EQ(answer["result"]["capabilities"], (json {{"tools", {{"listChanged", false}}}}));
    }
    const std::string instructions = request(9, "initialize", {{"protocolVersion", "2025-03-26"}})["result"]["instructions"];
    EXPECT_TRUE(instructions.starts_with("The user's Tallyhollow meeting archive on this computer,"));
    EXPECT_NE(instructions.find("files \u2014 authentication is automatic."), std::string::npos);
    EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 10) << "six paragraphs, one empty line between";
    write(json {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump());
    EXPECT_EQ(request(10, "ping"), (json {{"jsonrpc", "2.0"}, {"id", 10}, {"result", json::object()}}))
        << "a notification gets no answer: the next line is the ping's";
}

TEST_F(Companion, ProtocolErrorsAndIDs)
{
    struct Case {
        const char* name;
        std::string line;
        json expected;
    };
    const auto error = [](json id, int code, const char* message) {
        return json {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
    };
    // Lines nested far deeper than any request, as a hostile client could send them.
    const auto nested = [](const std::string& head, int depth, const std::string& tail) {
        return head + std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']') + tail;
    };
    const Case cases[] = {
        {"params nested 20,000 deep", nested(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search","arguments":{"q":)", 20'000, "}}}"),
         error(nullptr, -32600, "Invalid Request")},
        {"objects nested 20,000 deep", R"({"jsonrpc":"2.0","id":2,"method":"ping","params":)" + [] {
             std::string text;
             for (int i = 0; i < 20'000; ++i) {
                 text += R"({"a":)";
             }
             return text + "1" + std::string(20'000, '}');
         }() + "}", error(nullptr, -32600, "Invalid Request")},
        {"deep and unfinished", nested("", 20'000, "").substr(0, 30'000), error(nullptr, -32700, "Parse error")},
        {"sixty levels are fine", R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"deep":)" + nested("", 60, "") + "}}",
         json {{"jsonrpc", "2.0"}, {"id", 3}, {"result", json::object()}}},
        {"bad JSON", "{nope", error(nullptr, -32700, "Parse error")},
        {"not an object", "[1,2]", error(nullptr, -32600, "Invalid Request")},
        {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", error(nullptr, -32600, "Invalid Request")},
        {"unknown method", R"({"jsonrpc":"2.0","id":"abc","method":"resources/list"})", error("abc", -32601, "Method not found")},
        {"no tool name", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})", error(7, -32602, "Invalid params")},
        {"string id echoed", R"({"jsonrpc":"2.0","id":"x-1","method":"ping"})", json {{"jsonrpc", "2.0"}, {"id", "x-1"}, {"result", json::object()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.line);
        EXPECT_EQ(next(), c.expected);
    }
}

TEST_F(Companion, ToolsListAndCallsAsToolResults)
{
    const json listed = request(1, "tools/list", {{"cursor", "abc"}})["result"];
    EXPECT_FALSE(listed.contains("nextCursor"));
    std::vector<std::string> names;
    for (const auto& tool : listed["tools"]) {
        names.push_back(tool["name"]);
    }
    EXPECT_EQ(names, (std::vector<std::string> {"list_workspaces", "list_meetings", "search", "get_meeting_summary",
                                                "get_meeting_summaries", "get_meeting_transcript", "rename_meeting",
                                                "list_dictionary_terms", "upsert_dictionary_term", "list_protocol_templates",
                                                "get_protocol_template", "upsert_protocol_template"}));

    const json missing = request(2, "tools/call", {{"name", "list_meetings"}})["result"];
    EXPECT_EQ(missing["isError"], true);
    EXPECT_EQ(missing["structuredContent"]["error"]["code"], "assistant_access_disabled") << "no token file yet";
    EXPECT_EQ(missing["content"][0]["text"], "AI assistant access is off in Tallyhollow. Open Settings \u2192 AI Assistants and allow access.");

    std::ofstream(folder / ".mcp-token") << " \n\t";
    EXPECT_EQ(request(3, "tools/call", {{"name", "x"}})["result"]["structuredContent"]["error"]["code"], "assistant_access_disabled");

    // With a token the call gets past the token check and on to the application, whose
    // answer (or absence) depends on what runs on this machine.
    std::ofstream(folder / ".mcp-token") << std::string(64, 'a') << "\n";
    const json called = request(4, "tools/call", {{"name", "no_such_tool"}})["result"];
    EXPECT_EQ(called["isError"], true);
    EXPECT_NE(called["structuredContent"]["error"]["code"], "assistant_access_disabled") << "the token is read afresh on every call";
}

TEST_F(Companion, EndOfInputEndsTheProcessWithStatusZero)
{
    write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    process.write(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");  // no line feed: never delivered
    process.closeWriteChannel();
    EXPECT_EQ(next()["id"], 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 3000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(next(200), nullptr);
    EXPECT_TRUE(process.readAllStandardError().isEmpty());
}

}  // namespace
