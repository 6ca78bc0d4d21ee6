#include "Protocol/Generation/OpenAIProtocolGenerator.h"
#include "Protocol/Generation/GenerationText.h"

#include "ChatServer.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace chattest;
using namespace std::chrono_literals;

class OpenAIGenerator : public ::testing::Test {
protected:
    OpenAIProtocolGenerator::Settings settings(std::string path = "/v1")
    {
        OpenAIProtocolGenerator::Settings s;
        s.endpoint = QUrl(QString::fromStdString(server.url(path)));
        s.model = "llama3.1";
        s.apiKey = "sk-test";
        s.language = "English";
        s.session = &session;
        return s;
    }
    ProtocolResult send(OpenAIProtocolGenerator::Settings s, std::optional<double> maxSeconds = std::nullopt,
                        std::vector<std::string> choices = {}, CancellationToken cancel = {})
    {
        OpenAIProtocolGenerator generator(std::move(s));
        return QCoro::waitFor(generator.send("system text", "user text", maxSeconds, std::move(choices), cancel));
    }

    LoopbackHttpServer server;
    QNetworkAccessManager session;
};

TEST_F(OpenAIGenerator, JoinsAStreamReadInSmallPiecesEvenWhenACharacterIsCutInTwo)
{
    const std::string stream = event({{"choices", {{{"delta", {{"role", "assistant"}}}}}}}) + content("Grüße ")
                               + content("— ✓ done") + finish("stop") + done;
    server.route("/v1/chat/completions", streamed(stream, 3, 1ms));
    const auto reply = send(settings());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "Grüße — ✓ done");

    const auto requests = server.requestsTo("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const auto sent = body(requests[0]);
    EXPECT_EQ(sent["model"], "llama3.1");
    EXPECT_EQ(sent["stream"], true);
    EXPECT_EQ(sent["max_tokens"], 16000);
    EXPECT_EQ(sent["messages"], nlohmann::json::parse(R"([{"role":"system","content":"system text"},)"
                                                      R"({"role":"user","content":"user text"}])"));
    EXPECT_FALSE(sent.contains("stream_options")) << "no usage asked for without a usage callback";
    EXPECT_FALSE(sent.contains("response_format"));
    EXPECT_FALSE(sent.contains("temperature"));
}

TEST_F(OpenAIGenerator, LinesEndingInReturnAndNewlineMayBeCutAnywhereAndTheLastNeedsNoEnd)
{
    const auto line = [](const std::string& text) {
        return "data: " + nlohmann::json({{"choices", {{{"delta", {{"content", text}}}}}}}).dump() + "\r\n";
    };
    // Odd pieces put some "\r" and "\n" pairs into different reads.
    const std::string stream = line("one ") + "\r\n" + line("two ") + line("three") + "data: [DONE]";
    server.route("/v1/chat/completions", streamed(stream, 5, 1ms));
    const auto reply = send(settings());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "one two three");

    server.route("/v1/chat/completions", streamed(line("unended").substr(0, line("unended").size() - 2), 7, 1ms));
    const auto unended = send(settings());
    ASSERT_TRUE(unended) << unended.error();
    EXPECT_EQ(*unended, "unended");
}

TEST_F(OpenAIGenerator, ReadsAWholeBodySentAtOnceAndDataLinesWithoutTheSpace)
{
    server.serve("/v1/chat/completions", 200,
                 ": comment\r\nevent: message\r\ndata:" + nlohmann::json({{"choices", {{{"delta", {{"content", "A"}}}}}}}).dump()
                     + "\r\n\r\n" + content("B") + "data: not json\n\n" + done,
                 {{"Content-Type", "text/event-stream"}});
    const auto reply = send(settings());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "AB");
}

TEST_F(OpenAIGenerator, ReportsUsageFromEveryFormAndCountsReasoningApart)
{
    struct Case {
        const char* name;
        nlohmann::json usageEvent;
        LLMCallUsage expected;
    };
    const Case cases[] = {
        {"usage", {{"choices", nlohmann::json::array()}, {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}}}},
         {11, 0, 7, 0, 0, 0, 0, {}}},
        {"cached details",
         {{"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7.9}, {"prompt_tokens_details", {{"cached_tokens", 4}}}}}},
         {11, 4, 7, 0, 0, 0, 0, {}}},
        {"llama.cpp timings",
         {{"usage", {{"prompt_tokens", 1}}},
          {"timings", {{"prompt_n", 20}, {"predicted_n", 9}, {"cache_n", 5}, {"prompt_per_second", 100.5},
                       {"predicted_per_second", 12}}}},
         {20, 5, 9, 100.5, 12.0, 0, 0, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = event({{"choices", {{{"delta", {{"reasoning_content", "hmm…"}}}}}}})
                                   + content("<think>plan</think>\n\nAnswer") + finish("stop") + event(c.usageEvent)
                                   + done;
        server.route("/v1/chat/completions", streamed(stream));
        std::vector<LLMCallUsage> reported;
        auto s = settings();
        s.onUsage = [&](const LLMCallUsage& usage) { reported.push_back(usage); };
        const auto reply = send(s);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, "<think>plan</think>\n\nAnswer") << "the think block stays in the reply";
        ASSERT_EQ(reported.size(), 1u);
        LLMCallUsage expected = c.expected;
        expected.reasoningChars = 4 + 21;  // streamed reasoning, then the removed block and its line breaks
        expected.contentChars = 6;
        expected.finishReason = "stop";
        EXPECT_EQ(reported[0], expected);
        EXPECT_EQ(body(server.requests().back())["stream_options"], nlohmann::json({{"include_usage", true}}));
    }
}

TEST_F(OpenAIGenerator, EmptyAndTruncatedRepliesFailButAChoiceCutAtTheLimitIsReturned)
{
    server.route("/v1/chat/completions", streamed(done));
    EXPECT_EQ(send(settings()).error(), ProtocolError::emptyProtocol());
    server.route("/v1/chat/completions", streamed(content(" \n\t ") + done));
    EXPECT_EQ(send(settings()).error(), ProtocolError::emptyProtocol());

    std::vector<LLMCallUsage> reported;
    auto s = settings();
    s.onUsage = [&](const LLMCallUsage& usage) { reported.push_back(usage); };
    server.route("/v1/chat/completions", streamed(content("partial") + finish("length") + done));
    EXPECT_EQ(send(s).error(), ProtocolError::protocolTruncated());
    ASSERT_EQ(reported.size(), 1u) << "usage is reported also when the reply fails";
    EXPECT_EQ(reported[0].finishReason, "length");

    const auto chosen = send(settings(), std::nullopt, {"standup", "general"});
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, "partial");
    EXPECT_EQ(body(server.requests().back())["response_format"],
              nlohmann::json::parse(R"({"type":"json_schema","json_schema":{"name":"choice","strict":true,"schema":)"
                                    R"({"type":"object","properties":{"choice":{"type":"string","enum":["standup","general"]}},)"
                                    R"("required":["choice"],"additionalProperties":false}}})"));
}

TEST_F(OpenAIGenerator, CompleteChoiceSendsNoAnswerFormatToAConfiguredEndpoint)
{
    server.route("/v1/chat/completions", streamed(content("standup") + done));
    OpenAIProtocolGenerator generator(settings());
    const auto reply = QCoro::waitFor(generator.completeChoice("s", "u", {"standup"}, std::nullopt, {}));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(body(server.requests().back()).contains("response_format"));
    EXPECT_EQ(generator.outputProvenanceDescriptor(),
              (OutputProvenanceDescriptor {"openAICompatible", "llama3.1", OutputExecution::external}));
    EXPECT_EQ(generator.capabilities(), GeneratorCapabilities {});
}

TEST_F(OpenAIGenerator, AnEmptyKeySendsNoAuthorizationLikeNoKey)
{
    server.route("/v1/chat/completions", streamed(content("x") + done));
    for (const auto& key : {std::optional<std::string>(""), std::optional<std::string>()}) {
        auto s = settings();
        s.apiKey = key;
        ASSERT_TRUE(send(s));
        EXPECT_FALSE(server.requests().back().header("Authorization").has_value());
    }
}

struct LogLines {
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        const std::lock_guard guard(lock());
        lines().push_back(message.toStdString());
    }
};

TEST_F(OpenAIGenerator, ErrorBodyIsReadUntilPast500CharactersAndStaysOutOfTheLog)
{
    std::string manyLines;
    for (int i = 0; i < 100; ++i) {
        manyLines += "line " + std::to_string(100 + i) + "\n";  // 8 characters per line without the break
    }
    server.serve("/v1/chat/completions", 401, manyLines);
    auto s = settings("/v1");
    s.endpoint = QUrl(QString::fromStdString("http://user:secret@127.0.0.1:" + std::to_string(server.port())
                                             + "/v1?token=abc#frag"));
    LogLines::lines().clear();
    const auto previous = qInstallMessageHandler(LogLines::handler);
    const auto failed = send(s);
    qInstallMessageHandler(previous);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ProtocolError::Kind::httpError);
    EXPECT_EQ(failed.error().code, 401);
    std::string expected;
    for (int i = 0; expected.size() <= 500; ++i) {
        expected += "line " + std::to_string(100 + i);
    }
    EXPECT_EQ(failed.error().text, expected) << "ends with the line that passes 500 characters";
    bool logged = false;
    for (const auto& line : LogLines::lines()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("token=abc"), std::string::npos) << line;
        EXPECT_EQ(line.find("line 100"), std::string::npos) << line;
        if (line.starts_with("openai_http_error")) {
            logged = true;
            EXPECT_NE(line.find("status=401 endpoint=http://127.0.0.1:" + std::to_string(server.port())
                                + "/v1/chat/completions body=<private>"),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_TRUE(logged);

    const std::string oneLine(700, 'e');
    server.serve("/v1/chat/completions", 500, oneLine);
    EXPECT_EQ(send(settings()).error(), ProtocolError::httpError(500, oneLine)) << "one long line stays whole";
}

TEST_F(OpenAIGenerator, ARefusedPortIsAConnectionFailure)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    auto s = settings();
    s.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    const auto failed = send(s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ProtocolError::Kind::connectionFailed);
    EXPECT_TRUE(failed.error().userMessage().starts_with("Connection failed: ")) << failed.error().userMessage();
}

TEST_F(OpenAIGenerator, AStallEndsAtTheCallLimitInWholeSeconds)
{
    server.route("/v1/chat/completions", [](const HttpRequestSeen&, HttpExchange& exchange) {
        exchange.sendHead(200, {{"Content-Type", "text/event-stream"}}, std::nullopt);
        exchange.send(content("started"));
        exchange.pause(20s);
    });
    QElapsedTimer clock;
    clock.start();
    const auto failed = send(settings(), 1.7);
    EXPECT_EQ(failed.error(), ProtocolError::generationTimedOut(1));
    EXPECT_GE(clock.elapsed(), 1600);
    EXPECT_LT(clock.elapsed(), 10'000);
    EXPECT_EQ(failed.error().userMessage(),
              "Summary generation timed out after 1s. The LLM endpoint is stuck or too slow. Try a smaller model or "
              "shorter context.");
}

TEST_F(OpenAIGenerator, ASlowSteadyStreamOutlivesTheSilenceLimit)
{
    std::string stream;
    for (int i = 0; i < 8; ++i) {
        stream += content(std::to_string(i));
    }
    server.route("/v1/chat/completions", [stream = stream + done](const HttpRequestSeen& r, HttpExchange& e) {
        // One event every 400 ms: 3.2 s in all against a 1 s silence limit.
        streamed(stream, stream.size() / 8, 400ms)(r, e);
    });
    auto s = settings();
    s.timeoutSeconds = 1.0;
    const auto reply = send(s);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "01234567");

    server.route("/v1/chat/completions", [](const HttpRequestSeen&, HttpExchange& exchange) {
        exchange.sendHead(200, {{"Content-Type", "text/event-stream"}}, std::nullopt);
        exchange.send(content("a"));
        exchange.pause(5s);
    });
    const auto silent = send(s);
    ASSERT_FALSE(silent) << "a silence longer than the limit ends the call";
    EXPECT_NE(silent.error().kind, ProtocolError::Kind::generationTimedOut);
}

TEST_F(OpenAIGenerator, CancellingTheTokenEndsTheCall)
{
    server.route("/v1/chat/completions", [](const HttpRequestSeen&, HttpExchange& exchange) {
        exchange.sendHead(200, {{"Content-Type", "text/event-stream"}}, std::nullopt);
        exchange.pause(10s);
    });
    CancellationToken cancel;
    QTimer::singleShot(200, [cancel]() mutable { cancel.cancel(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(send(settings(), std::nullopt, {}, cancel).error(), ProtocolError::cancelled());
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(OpenAIWire, BaseAddressDropsOnlyATrailingChatCompletions)
{
    const struct {
        const char* endpoint;
        const char* posted;
    } cases[] = {
        {"http://h:1/v1", "http://h:1/v1/chat/completions"},
        {"http://h:1/v1/", "http://h:1/v1/chat/completions"},
        {"http://h:1/v1/chat/completions", "http://h:1/v1/chat/completions"},
        {"http://h:1/v1/completions", "http://h:1/v1/completions/chat/completions"},
        {"http://h:1/v1/Chat/completions", "http://h:1/v1/Chat/completions/chat/completions"},
        {"http://h:1", "http://h:1/chat/completions"},
        {"https://api.example.com/openai/v1?x=1", "https://api.example.com/openai/v1/chat/completions?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(OpenAIWire::chatCompletionsURL(QUrl(c.endpoint)).toString().toStdString(), c.posted);
    }
    EXPECT_EQ(OpenAIWire::modelsURL(QUrl("http://h:1/v1/chat/completions")).toString().toStdString(),
              "http://h:1/v1/models");
}

TEST(OpenAIWire, StreamLinesGiveChunksOnlyWhenTheyAddSomething)
{
    EXPECT_FALSE(OpenAIWire::parseSSELine("data: [DONE]"));
    EXPECT_FALSE(OpenAIWire::parseSSELine(": keep-alive"));
    EXPECT_FALSE(OpenAIWire::parseSSELine(""));
    EXPECT_FALSE(OpenAIWire::parseSSELine(R"(data: {"choices":[{"delta":{"role":"assistant"}}]})"));
    EXPECT_FALSE(OpenAIWire::parseSSELine(R"(data: {"choices":[{"delta":{"content":5}}]})"));
    EXPECT_FALSE(OpenAIWire::parseSSELine("data: [1,2]"));
    const auto finishOnly = OpenAIWire::parseSSELine(R"(  data: {"choices":[{"finish_reason":"stop"}]}	)");
    ASSERT_TRUE(finishOnly);
    EXPECT_EQ(finishOnly->finishReason, "stop") << "read even without a delta";
    const auto usageOnly = OpenAIWire::parseSSELine(R"(data: {"choices":[],"usage":{"prompt_tokens":3}})");
    ASSERT_TRUE(usageOnly);
    EXPECT_FALSE(usageOnly->content);
    EXPECT_EQ(usageOnly->usage->promptTokens, 3);
}

// A stream's reading with one more event's chunk added, as the generator adds it.
OpenAIWire::StreamReading withChunk(OpenAIWire::StreamReading reading, const std::optional<OpenAIWire::SSEChunk>& chunk)
{
    if (chunk) {
        reading.content += chunk->content.value_or("");
        reading.reasoningCharacters += chunk->reasoning ? generationtext::characterCount(*chunk->reasoning) : 0;
        reading.finishReason = chunk->finishReason ? chunk->finishReason : reading.finishReason;
        reading.usage = chunk->usage ? chunk->usage : reading.usage;
    }
    return reading;
}

// Events the quick reader must read exactly as the general parser does, or leave to it.
TEST(OpenAIWire, CommonEventsReadTheSameWithoutTheGeneralParser)
{
    using Chunk = OpenAIWire::SSEChunk;
    const auto text = [](std::string content) {
        Chunk chunk;
        chunk.content = std::move(content);
        return chunk;
    };
    const struct {
        const char* json;
        std::optional<Chunk> expected;
        bool readQuickly;
    } cases[] = {
        {R"({"choices":[{"index":0,"delta":{"content":"word "}}]})", text("word "), true},
        {R"({"id":"c-1","object":"chat.completion.chunk","created":1700000000,"model":"m","system_fingerprint":null,)"
         R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Hi","tool_calls":[]},"logprobs":null,)"
         R"("finish_reason":null}],"usage":null})",
         text("Hi"), true},
        {R"( { "choices" : [ { "delta" : { "content" : "a\"b\\c\/d\n\t\r\b\f" } } ] } )", text("a\"b\\c/d\n\t\r\b\f"),
         true},
        {R"({"choices":[{"delta":{"content":"\u00e9\u20AC\ud83d\ude00 \u0000"}}]})",
         text(std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \0", 11)), true},
        {"{\"choices\":[{\"delta\":{\"content\":\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x91\x8D\"}}]}",
         text("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x91\x8D"), true},
        {R"({"choices":[{"delta":{"reasoning_content":"hmm","content":null}}]})",
         [] {
             Chunk chunk;
             chunk.reasoning = "hmm";
             return chunk;
         }(),
         true},
        {R"({"choices":[{"delta":{},"finish_reason":"length","extra":{"a":[1,-2.5,true,false,null,{}]}}]})",
         [] {
             Chunk chunk;
             chunk.finishReason = "length";
             return chunk;
         }(),
         true},
        {R"({"choices":[{"delta":{"content":"x"}},{"delta":{"content":"second choice"}}]})", text("x"), true},
        {R"({"\u0063hoices":[{"delta":{"content":"escaped key"}}]})", text("escaped key"), true},
        {R"({"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt, true},
        {R"({"choices":[{"delta":{"content":5}}]})", std::nullopt, true},
        {R"({"choices":["text",{"delta":{"content":"not first"}}]})", std::nullopt, true},
        {R"({"choices":{"delta":{"content":"not a list"}}})", std::nullopt, true},
        {R"({"choices":[{"delta":"content"}]})", std::nullopt, true},
        {R"({})", std::nullopt, true},
        // Left to the general parser, which reads them.
        {R"({"choices":[{"delta":{"content":"first","content":"last"}}]})", text("last"), false},
        {R"({"choices":[],"choices":[{"delta":{"content":"last"}}]})", text("last"), false},
        {R"({"choices":[{"delta":{"content":"x"}}],"created":1e3})", text("x"), false},
        {R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":3}})",
         [] {
             Chunk chunk;
             chunk.content = "x";
             chunk.usage = LLMCallUsage {};
             chunk.usage->promptTokens = 3;
             return chunk;
         }(),
         false},
        {"\xEF\xBB\xBF{\"choices\":[{\"delta\":{\"content\":\"after a mark\"}}]}", text("after a mark"), false},
        // Left to the general parser, which refuses them.
        {R"({"choices":[{"delta":{"content":"\ud83d"}}]})", std::nullopt, false},
        {R"({"choices":[{"delta":{"content":"\ude00"}}]})", std::nullopt, false},
        {R"({"choices":[{"delta":{"content":"\ud83d\u0041"}}]})", std::nullopt, false},
        {R"({"choices":[{"delta":{"content":"\x"}}]})", std::nullopt, false},
        {"{\"choices\":[{\"delta\":{\"content\":\"raw\ttab\"}}]}", std::nullopt, false},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xC3\"}}]}", std::nullopt, false},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xED\xA0\x80\"}}]}", std::nullopt, false},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xC0\xAF\"}}]}", std::nullopt, false},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xF4\x90\x80\x80\"}}]}", std::nullopt, false},
        {R"({"choices":[{"delta":{"content":"x"}}]} trailing)", std::nullopt, false},
        {R"({"choices":[{"delta":{"content":"x"}}],})", std::nullopt, false},
        {R"({"choices":[{"delta":{"content":"x"}}],"n":01})", std::nullopt, false},
        {R"({"choices":[{"delta":{"content":"x"}}],"n":1e400})", std::nullopt, false},
        {R"({"choices":[{"delta":{"content":"x"}}],"n":tru})", std::nullopt, false},
        {R"(not json)", std::nullopt, false},
        {R"([{"choices":[]}])", std::nullopt, false},
    };
    // A reading part-way through a stream, which a line must extend, never disturb.
    OpenAIWire::StreamReading before;
    before.content = "earlier ";
    before.reasoningCharacters = 3;
    before.finishReason = "earlier";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(OpenAIWire::chunkFromEvent(c.json), c.expected);
        EXPECT_EQ(OpenAIWire::parseSSELine(std::string("data: ") + c.json), c.expected);
        const auto quick = OpenAIWire::chunkFromCommonEvent(c.json);
        EXPECT_EQ(quick.has_value(), c.readQuickly);
        auto reading = before;
        OpenAIWire::readSSELine(std::string("data: ") + c.json, reading);
        EXPECT_EQ(reading, withChunk(before, c.expected));
        // Every prefix of an event (a line cut short) and every event with one byte changed
        // reads the same both ways whenever the quick reader answers at all, and a line read
        // into a stream adds exactly its chunk.
        const std::string json = c.json;
        for (std::size_t cut = 0; cut <= json.size(); ++cut) {
            for (const std::string& variant : {json.substr(0, cut), json.substr(0, cut) + "\"" + json.substr(cut),
                                               json.substr(0, cut) + "\\" + json.substr(std::min(cut + 1, json.size())),
                                               json.substr(0, cut) + "}" + json.substr(std::min(cut + 1, json.size())),
                                               json.substr(0, cut) + "\x80" + json.substr(std::min(cut + 1, json.size()))}) {
                if (const auto read = OpenAIWire::chunkFromCommonEvent(variant)) {
                    EXPECT_EQ(*read, OpenAIWire::chunkFromEvent(variant)) << variant;
                }
                auto streamed = before;
                OpenAIWire::readSSELine("data: " + variant, streamed);
                EXPECT_EQ(streamed, withChunk(before, OpenAIWire::parseSSELine("data: " + variant))) << variant;
            }
        }
    }
}

TEST(OpenAIWire, DeeplyNestedValuesAreLeftToTheGeneralParser)
{
    const auto nested = [](int depth) {
        return R"({"choices":[{"delta":{"content":"x"}}],"extra":)" + std::string(std::size_t(depth), '[')
               + std::string(std::size_t(depth), ']') + "}";
    };
    EXPECT_TRUE(OpenAIWire::chunkFromCommonEvent(nested(8)));
    EXPECT_FALSE(OpenAIWire::chunkFromCommonEvent(nested(40)));
    EXPECT_EQ(OpenAIWire::parseSSELine("data: " + nested(40))->content, "x");
    EXPECT_FALSE(OpenAIWire::parseSSELine("data: " + nested(300))) << "deeper than any document is read";
}

TEST(OpenAIWire, ReasoningSplitCountsOnlyALeadingBlock)
{
    const auto early = OpenAIWire::splitReasoning("<think>a</think>\n\nTitle");
    EXPECT_EQ(early.visible, "Title");
    const std::string late = std::string(7000, 'x') + "</think>tail";
    EXPECT_EQ(OpenAIWire::splitReasoning(late).visible, late) << "a late close without an opening counts nothing";
    EXPECT_EQ(OpenAIWire::splitReasoning(late).removedCharacters, 0u);
    EXPECT_EQ(OpenAIWire::splitReasoning("  <think>" + late).visible, "tail");
}

class ConnectionTest : public OpenAIGenerator {
protected:
    std::expected<std::vector<std::string>, ProtocolError> test(std::string endpoint, std::optional<std::string> key = {})
    {
        return QCoro::waitFor(OpenAIProtocolGenerator::testConnection(std::move(endpoint), std::move(key), &session));
    }
};

TEST_F(ConnectionTest, ListsModelIdsSortedAndRefusesPlainHttpToAnotherMachine)
{
    server.serve("/v1/models", 200, R"({"data":[{"id":"zeta"},{"name":"no id"},{"id":7},{"id":"alpha"}]})");
    const auto listed = test(server.url("/v1/chat/completions"), "k");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<std::string> {"alpha", "zeta"}));
    ASSERT_EQ(server.requestsTo("/v1/models").size(), 1u) << "plain HTTP on this machine is asked";
    EXPECT_EQ(server.requestsTo("/v1/models")[0].header("Authorization"), "Bearer k");
    EXPECT_EQ(server.requestsTo("/v1/models")[0].method, "GET");

    const auto refused = test("http://192.0.2.10:" + std::to_string(server.port()) + "/v1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().userMessage(),
              "Connection failed: This address uses plain HTTP, so nothing is sent to it. Transcripts and your API key "
              "would cross the network unencrypted. Use an https:// address instead.");
    EXPECT_EQ(test("not a url").error(), ProtocolError::connectionFailed("Invalid endpoint URL"));

    server.serve("/v1/models", 200, "<html>not json</html>");
    ASSERT_TRUE(test(server.url("/v1")));
    EXPECT_TRUE(test(server.url("/v1"))->empty());
    server.serve("/v1/models", 503, "{}");
    EXPECT_EQ(test(server.url("/v1")).error(), ProtocolError::httpError(503, "Failed to fetch models"));
}

}  // namespace
