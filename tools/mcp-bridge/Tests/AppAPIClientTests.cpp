// The companion's client against a stand-in of the application's API (a small Python HTTP
// server that records every request), so paths, query order, headers and bodies are checked
// on the wire.
#include "AppAPIClient.h"
#include "BridgeTools.h"

#include "FakeAPI.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <fstream>

namespace {

using nlohmann::json;
using Kind = ClientError::Kind;
using fakeapi::FakeAPI;
using fakeapi::run;
using fakeapi::token;

const std::string workspacesBody = R"({"workspaces":[{"id":"personal","name":"Personal","is_active":true,"meeting_count":3}]})";

TEST_F(FakeAPI, EveryWayAReplyFailsBecomesOneClientError)
{
    const std::string envelope = R"({"error":{"code":"unknown_meeting","message":"No meeting with that slug.","argument":"slug"}})";
    const std::string noMessage = R"({"error":{"code":"unknown_meeting"}})";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string mode;
        std::optional<ClientError> expected;  // none: the call succeeds
    };
    const Case cases[] = {
        {"a decodable answer", 200, workspacesBody, "", std::nullopt},
        {"401 with an envelope", 401, envelope, "", ClientError::of(Kind::unauthorized)},
        {"404 with an envelope", 404, envelope, "", ClientError::fromRemote({"unknown_meeting", "No meeting with that slug.", "slug", std::nullopt})},
        {"409 with an envelope", 409, envelope, "", ClientError::fromRemote({"unknown_meeting", "No meeting with that slug.", "slug", std::nullopt})},
        {"404 without a body", 404, "", "", ClientError::http(404)},
        {"404 whose envelope lacks a message", 404, noMessage, "", ClientError::http(404)},
        {"503 not JSON", 503, "oops", "",
         ClientError::fromRemote({"store_unavailable", "Tallyhollow cannot read your meetings right now.", std::nullopt, "Open Tallyhollow and retry the read."})},
        {"503 whose envelope lacks a message", 503, noMessage, "",
         ClientError::fromRemote({"store_unavailable", "Tallyhollow cannot read your meetings right now.", std::nullopt, "Open Tallyhollow and retry the read."})},
        {"500 with an envelope", 500, envelope, "", ClientError::http(500)},
        {"402", 402, "", "", ClientError::http(402)},
        {"2xx with an empty body", 200, "", "", ClientError::of(Kind::invalidResponse)},
        {"is_active as text", 200, R"({"workspaces":[{"id":"p","name":"P","is_active":"yes","meeting_count":1}]})", "",
         ClientError::of(Kind::invalidResponse)},
        {"connection dropped", 200, "", "close", ClientError::of(Kind::appNotRunning)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply("GET /internal/v5/workspaces", c.status, c.body, c.mode);
        const auto result = run(client().workspaces());
        if (!c.expected) {
            ASSERT_TRUE(result);
            ASSERT_EQ(result->workspaces.size(), 1u);
            EXPECT_EQ(result->workspaces[0].meetingCount, 3);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.expected);
        }
    }

    reply("GET /internal/v5/workspaces", 200, "", "hang");
    EXPECT_EQ(run(client(std::chrono::milliseconds(300)).workspaces()).error(), ClientError::http(0)) << "a time-out is HTTP 0";

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const auto freePort = closed.serverPort();
    closed.close();
    AppAPIClient nobody(QUrl(QString("http://127.0.0.1:%1").arg(freePort)), token, session);
    EXPECT_EQ(run(nobody.workspaces()).error(), ClientError::of(Kind::appNotRunning)) << "connection refused";
}

TEST_F(FakeAPI, HealthRequiresVersionFive)
{
    struct Case {
        const char* body;
        std::optional<ClientError> expected;
    };
    const Case cases[] = {
        {R"({"api_version":5,"status":"ok"})", std::nullopt},
        {R"({"status":"ok"})", ClientError::of(Kind::invalidResponse)},
        {R"({"api_version":6})", ClientError::versionMismatch(6, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        reply("GET /internal/v5/health", 200, c.body);
        const auto result = run(client().checkHealth());
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.expected);
        const json request = lastRequest();
        EXPECT_EQ(request["headers"]["authorization"], "Bearer " + token);
        EXPECT_FALSE(request["headers"].contains("content-type")) << "no body, no content type";
    }
}

// Only a test names another port, and only ever on this computer.
TEST(AppAPIClientBase, ThePortVariableMovesOnlyThePort)
{
    struct Case { std::optional<std::string> port; std::string url; };
    const Case cases[] = {
        {std::nullopt, "http://127.0.0.1:9877"}, {"40123", "http://127.0.0.1:40123"}, {"0", "http://127.0.0.1:9877"},
        {"65536", "http://127.0.0.1:9877"}, {"80 ", "http://127.0.0.1:9877"}, {"evil.example:80", "http://127.0.0.1:9877"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> environment;
        if (c.port) environment["TALLYHOLLOW_ASSISTANT_API_PORT"] = *c.port;
        EXPECT_EQ(AppAPIClient::baseURL(environment).toString().toStdString(), c.url) << c.port.value_or("none");
    }
}

TEST(ClientErrors, FailureTexts)
{
    struct Case {
        ClientError error;
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {ClientError::versionMismatch(4, 5), "api_version_mismatch",
         "This connector speaks version 5 of Tallyhollow's local API, but the app is serving version 4. Update Tallyhollow and this connector together."},
        {ClientError::http(0), "connector_error",
         "Tallyhollow returned HTTP 0. Retry the tool call; if it persists, update Tallyhollow and the connector together."},
        {ClientError::of(Kind::appNotRunning), "tallyhollow_not_running",
         "Tallyhollow can\u2019t be reached. Open Tallyhollow. If it is already open, go to Settings \u2192 AI Assistants and turn on Allow AI "
         "assistants to access your meetings."},
        {ClientError::of(Kind::missingToken), "assistant_access_disabled",
         "AI assistant access is off in Tallyhollow. Open Settings \u2192 AI Assistants and allow access."},
        {ClientError::of(Kind::unauthorized), "access_token_rejected",
         "Tallyhollow rejected the access token. Restart the assistant so it reads the current token."},
        {ClientError::of(Kind::invalidResponse), "connector_error",
         "Tallyhollow returned an invalid response. Update Tallyhollow and the connector together."},
        {ClientError::fromRemote({"x", "Only the message.", "a", ""}), "x", "Only the message."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.error.failure().code, c.code);
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_EQ(c.error.failure().argument.has_value(), c.error.kind == Kind::remote);
    }
    EXPECT_EQ(BridgeTools::failureResult(ClientError::http(0).failure())["structuredContent"],
              (json {{"error", {{"code", "connector_error"}, {"message", "Tallyhollow returned HTTP 0."},
                                {"hint", "Retry the tool call; if it persists, update Tallyhollow and the connector together."}}}}))
        << "no argument key when there is none";
}

TEST_F(FakeAPI, RequestsCarryTheirValuesEncodedAndInOrder)
{
    AppAPI::MeetingListRequest list;
    list.workspaceID = "ws 1";
    list.page = 2;
    list.pageSize = 25;
    list.startedAfter = "2026-08-27T10:14:00+02:00";
    list.startedBefore = "2026-08-28T10:14:00Z";
    list.appName = "a&b=c+d/e f\u00E9";
    list.summaryStatus = "stale";
    AppAPI::TemplateWrite nameOnly;
    nameOnly.name = "Retro";
    AppAPI::TemplateWrite flags;
    flags.isEnabled = false;

    struct Case {
        const char* name;
        std::function<QCoro::Task<bool>()> call;
        const char* method;
        std::string target;
        json body;  // null: no body
    };
    const auto done = [](auto task) -> QCoro::Task<bool> { co_return bool(co_await std::move(task)); };
    const AppAPIClient c = client();
    const Case cases[] = {
        {"plain list", [&] { return done(c.meetings({})); }, "GET", "/internal/v5/meetings?page=1&page_size=20", nullptr},
        {"list with everything", [&] { return done(c.meetings(list)); }, "GET",
         "/internal/v5/meetings?workspace=ws%201&page=2&page_size=25&started_after=2026-08-27T10%3A14%3A00%2B02%3A00"
         "&started_before=2026-08-28T10%3A14%3A00Z&app_name=a%26b%3Dc%2Bd%2Fe%20f%C3%A9&summary_status=stale",
         nullptr},
        {"summary", [&] { return done(c.summary("team/sync")); }, "GET", "/internal/v5/meetings/team%2Fsync/summary", nullptr},
        {"rename", [&] { return done(c.renameMeeting("team/sync", "")); }, "PATCH", "/internal/v5/meetings/team%2Fsync/title",
         json {{"title", ""}}},
        {"summaries", [&] { return done(c.summaries({"b", "a", "b"})); }, "POST", "/internal/v5/meetings/summaries",
         json {{"slugs", {"b", "a", "b"}}}},
        {"terms", [&] { return done(c.dictionaryTerms(std::nullopt, 1, 50)); }, "GET", "/internal/v5/dictionary/terms?page=1&page_size=50", nullptr},
        {"term without id", [&] { return done(c.upsertDictionaryTerm("w", std::nullopt, "K8s", {"kates"}, true)); }, "PUT",
         "/internal/v5/dictionary/terms", json {{"workspace_id", "w"}, {"canonical_text", "K8s"}, {"variants", {"kates"}}, {"is_enabled", true}}},
        {"term with id", [&] { return done(c.upsertDictionaryTerm("w", "T1", "K8s", {"kates"}, false)); }, "PUT",
         "/internal/v5/dictionary/terms",
         json {{"workspace_id", "w"}, {"term_id", "T1"}, {"canonical_text", "K8s"}, {"variants", {"kates"}}, {"is_enabled", false}}},
        {"templates", [&] { return done(c.templates("w-2", 1, 50)); }, "GET", "/internal/v5/templates?workspace=w-2&page=1&page_size=50", nullptr},
        {"template", [&] { return done(c.templateRecord("a/b", std::nullopt)); }, "GET", "/internal/v5/templates/a%2Fb", nullptr},
        {"template in a workspace", [&] { return done(c.templateRecord("a/b", "w 1")); }, "GET", "/internal/v5/templates/a%2Fb?workspace=w%201", nullptr},
        {"template name only", [&] { return done(c.upsertTemplate("w", std::nullopt, std::nullopt, nameOnly)); }, "PUT", "/internal/v5/templates",
         json {{"workspace_id", "w"}, {"name", "Retro"}}},
        {"template flag false", [&] { return done(c.upsertTemplate("w", "t", "r", flags)); }, "PUT", "/internal/v5/templates",
         json {{"workspace_id", "w"}, {"template_id", "t"}, {"expected_revision", "r"}, {"is_enabled", false}}},
        {"plain search", [&] { return done(c.search("", std::nullopt, std::nullopt, std::nullopt, 10, {})); }, "GET",
         "/internal/v5/meetings/search?query=&limit=10", nullptr},
        {"search with everything", [&] { return done(c.search("budget q3", "w", "a", "b", 5, {"t+1", "s/2", "r=3"})); }, "GET",
         "/internal/v5/meetings/search?query=budget%20q3&limit=5&workspace=w&started_after=a&started_before=b"
         "&titles_cursor=t%2B1&summaries_cursor=s%2F2&transcripts_cursor=r%3D3",
         nullptr},
        {"legacy search", [&] { return done(c.searchMeetings("x", std::nullopt, std::nullopt, std::nullopt, 3)); }, "GET",
         "/internal/v5/meetings/search?query=x&limit=3", nullptr},
        {"bare transcript", [&] { return done(c.transcript("a/b", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)); }, "GET",
         "/internal/v5/meetings/a%2Fb/transcript", nullptr},
        {"anchored transcript", [&] { return done(c.transcript("s", AppAPI::TranscriptAnchor {4, 75, 2}, 0, 3, std::nullopt, 10)); }, "GET",
         "/internal/v5/meetings/s/transcript?turn_index=4&start_seconds=75.0&transcript_revision=2&before=0&after=3&limit=10", nullptr},
        {"transcript cursor", [&] { return done(c.transcript("s", AppAPI::TranscriptAnchor {1, 12.5, 0}, std::nullopt, std::nullopt, "c+d", std::nullopt)); },
         "GET", "/internal/v5/meetings/s/transcript?turn_index=1&start_seconds=12.5&transcript_revision=0&cursor=c%2Bd", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        (void)run(k.call());
        const json request = lastRequest();
        EXPECT_EQ(request["method"], k.method);
        EXPECT_EQ(request["target"], k.target);
        EXPECT_EQ(request["headers"]["authorization"], "Bearer " + token);
        EXPECT_EQ(request["headers"].value("content-type", ""), k.body.is_null() ? "" : "application/json");
        EXPECT_EQ(k.body.is_null() ? json(nullptr) : json::parse(std::string(request["body"])), k.body);
    }
}

TEST_F(FakeAPI, RepliesAreReadStrictlyButToleratingly)
{
    const json meeting = {{"slug", "s"}, {"title", "T"}, {"started_at", "2026-08-27T10:14:00Z"}, {"summary_status", "none"}};
    const json workspace = {{"id", "w"}, {"name", "W"}, {"is_active", true}};
    const json pagination = {{"page", 1}, {"page_size", 20}, {"returned", 1}, {"total", 1}, {"total_pages", 1}, {"has_more", false}};

    json nulls = meeting;
    nulls["app_name"] = nullptr;
    nulls["duration_seconds"] = 95;
    nulls["duration"] = "1 minute 35 seconds";
    reply("*", 200, json {{"workspace", workspace}, {"pagination", pagination}, {"meetings", {nulls}}}.dump());
    const auto list = run(client().meetings({}));
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->meetings[0].appName);
    EXPECT_EQ(list->meetings[0].durationSeconds, 95.0);

    json noStatus = meeting;
    noStatus.erase("summary_status");
    reply("*", 200, json {{"workspace", workspace}, {"pagination", pagination}, {"meetings", {noStatus}}}.dump());
    EXPECT_EQ(run(client().meetings({})).error(), ClientError::of(Kind::invalidResponse));

    reply("*", 200, R"({"results":[{"slug":"a","summary":null,"error":{"code":"unknown_meeting","message":"No meeting with that slug.","hint":null}}]})");
    const auto batch = run(client().summaries({"a"}));
    ASSERT_TRUE(batch);
    EXPECT_FALSE(batch->results[0].summary);
    EXPECT_EQ(batch->results[0].error, (MCPFailure {"unknown_meeting", "No meeting with that slug.", std::nullopt, std::nullopt}));

    json templateRecord = {{"id", "t"}, {"name", "T"}, {"template_description", ""}, {"fragment_length", 3}, {"is_built_in", false},
                           {"is_enabled", true}, {"auto_detect", true}, {"updated_at", "2026-08-27T10:14:00Z"}, {"revision", "r"}};
    reply("*", 200, templateRecord.dump());
    EXPECT_FALSE(run(client().templateRecord("t", std::nullopt))->promptFragment);
    templateRecord.erase("revision");
    reply("*", 200, templateRecord.dump());
    EXPECT_EQ(run(client().templateRecord("t", std::nullopt)).error(), ClientError::of(Kind::invalidResponse));

    const json occurrence = {{"text", "x"}, {"speaker", nullptr}, {"anchor", {{"turn_index", 1}, {"start_seconds", 2.5}, {"transcript_revision", 0}}}};
    const json group = {{"returned", 0}, {"has_more", false}, {"next_cursor", nullptr}, {"matches", json::array()}};
    json transcripts = {{"returned", 1}, {"has_more", true}, {"next_cursor", "c"},
                        {"matches", {{{"meeting", meeting}, {"occurrences", {occurrence}}, {"occurrences_truncated", false}}}}};
    reply("*", 200, json {{"query", "x"}, {"workspace", workspace}, {"titles", group}, {"summaries", group}, {"transcripts", transcripts}}.dump());
    const auto found = run(client().search("x", std::nullopt, std::nullopt, std::nullopt, 10, {}));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->titles.nextCursor);
    EXPECT_EQ(found->transcripts.matches[0].occurrences[0].anchor, (AppAPI::TranscriptAnchor {1, 2.5, 0}));
    EXPECT_FALSE(found->transcripts.matches[0].occurrences[0].speaker);
    transcripts["matches"][0].erase("occurrences_truncated");
    reply("*", 200, json {{"query", "x"}, {"workspace", workspace}, {"titles", group}, {"summaries", group}, {"transcripts", transcripts}}.dump());
    EXPECT_EQ(run(client().search("x", std::nullopt, std::nullopt, std::nullopt, 10, {})).error(), ClientError::of(Kind::invalidResponse));
}

TEST_F(FakeAPI, TheVersionGateAsksUntilOneCheckSucceeds)
{
    std::ofstream(folder / ".mcp-token") << token << "\n";
    APIVersionGate gate;
    const auto call = [&] {
        return run(BridgeTools::handleToolCall("no_such_tool", json::object(), folder / ".mcp-token", gate, session,
                                               QUrl(QString("http://127.0.0.1:%1").arg(port))));
    };
    reply("GET /internal/v5/health", 200, R"({"api_version":4,"status":"ok"})");
    EXPECT_EQ(call()["structuredContent"]["error"]["code"], "api_version_mismatch");
    EXPECT_EQ(lastRequest()["target"], "/internal/v5/health");
    EXPECT_EQ(call()["structuredContent"]["error"]["code"], "api_version_mismatch") << "a failed check is not remembered";
    EXPECT_EQ(lastRequest()["target"], "/internal/v5/health");

    reply("GET /internal/v5/health", 200, R"({"api_version":5,"status":"ok"})");
    EXPECT_EQ(call()["structuredContent"]["error"]["code"], "unknown_tool");
    EXPECT_EQ(lastRequest()["target"], "/internal/v5/health");
    reply("GET /internal/v5/health", 200, R"({"api_version":4,"status":"ok"})");
    EXPECT_EQ(call()["structuredContent"]["error"]["code"], "unknown_tool") << "checked once per process";
    EXPECT_EQ(lastRequest(), nullptr) << "no further health request";

    std::ofstream(folder / ".mcp-token") << "  \n";
    EXPECT_EQ(call()["structuredContent"]["error"]["code"], "assistant_access_disabled");
}

}  // namespace
