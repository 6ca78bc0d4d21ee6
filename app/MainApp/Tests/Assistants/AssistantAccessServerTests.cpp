#include "Assistants/AssistantAccessServer.h"

#include "MeetingsTestSupport.h"
#include "Support/WorkerThreads.h"
#include "TemporaryFolder.h"

#include <QTcpSocket>
#include <QUrl>
#include <QTest>


#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

using namespace meetingstest;
using nlohmann::json;

const std::string token(64, 'a');

struct Answer {
    int status = 0;
    std::string contentType;
    std::string body;
    json payload() const { return json::parse(body, nullptr, false); }
};

// The assistant API over real loopback HTTP, on a real encrypted meetings database.
class AssistantServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x42);
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened);
        database = *opened;
        exec(*database, "INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");

        AssistantAccessOperations operations;
        auto db = database;
        operations.workspaces = [db] { return awaitOnWorker([db] { return db->assistantWorkspaces(); }); };
        operations.activeWorkspace = [this] { return active; };
        operations.meetingPage = [db](WorkspaceID workspace, std::int64_t page, std::int64_t size, AssistantMeetingFilters filters) {
            return awaitOnWorker([=] { return db->assistantMeetingPage(workspace, page, size, filters); });
        };
        operations.globalSearch = [db](std::string query, WorkspaceID workspace, std::optional<jsonenc::Timestamp> after,
                                       std::optional<jsonenc::Timestamp> before, std::int64_t limit, AssistantSearchCursors cursors) {
            return awaitOnWorker([=] { return db->assistantSearch(query, workspace, after, before, limit, cursors, at(1'800'000'000)); });
        };
        operations.writeAccessAllowed = [this] { return writesAllowed; };
        operations.appVersion = "1.2.3";
        operations.summary = [db](std::string slug) { return awaitOnWorker([=] { return db->assistantSummary(slug); }); };
        operations.summaries = [db](std::vector<std::string> slugs) { return awaitOnWorker([=] { return db->assistantSummaries(slugs); }); };
        operations.rename = [db](std::string slug, std::string title) {
            return awaitOnWorker([=] { return db->assistantRenameMeeting(slug, title, at(1'800'000'000)); });
        };
        operations.transcript = [db](std::string slug, std::optional<AssistantTranscriptAnchor> anchor, std::int64_t before, std::int64_t after,
                                     std::optional<std::string> cursor, std::int64_t limit) {
            return awaitOnWorker([=] { return db->assistantMeetingTranscript(slug, anchor, before, after, cursor, limit); });
        };
        operations.dictionaryPage = [db](WorkspaceID workspace, std::int64_t page, std::int64_t size) {
            return awaitOnWorker([=] { return db->assistantDictionaryPage(workspace, page, size); });
        };
        operations.upsertDictionaryTerm = [db](WorkspaceID workspace, std::optional<std::string> id, std::string canonical,
                                               std::vector<std::string> variants, bool enabled) {
            return awaitOnWorker([=] { return db->assistantUpsertDictionaryTerm(workspace, id, canonical, variants, enabled, at(1'800'000'000)); });
        };
        operations.templatePage = [db](WorkspaceID workspace, std::int64_t page, std::int64_t size) {
            return awaitOnWorker([=] { return db->assistantTemplatePage(workspace, page, size); });
        };
        operations.templateRecord = [db](std::string id, WorkspaceID workspace) {
            return awaitOnWorker([=] { return db->assistantTemplate(id, workspace); });
        };
        operations.upsertTemplate = [db](WorkspaceID workspace, std::optional<std::string> id, std::optional<std::string> revision,
                                         AssistantTemplateWrite write) {
            return awaitOnWorker([=] { return db->assistantUpsertProtocolTemplate(workspace, id, revision, write, at(1'800'000'000)); });
        };
        server = std::make_unique<AssistantAccessServer>(0, token, std::move(operations));
        server->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->boundPort().has_value(); }, 30'000));
        port = *server->boundPort();
    }

    void addMeetings(int count, const std::string& workspace = "personal")
    {
        for (int i = 0; i < count; ++i) {
            MeetingRow row = meeting("ID-" + workspace + std::to_string(i), workspace + "-" + std::to_string(100 + i),
                                     "Meeting " + std::to_string(i));
            row.workspaceID = workspace;
            row.startedAt = at(1'700'000'000 + i * 60);
            ASSERT_TRUE(database->upsert(row, {}, {}, {}, {}, {}, std::nullopt));
        }
    }

    Answer send(const std::string& method, const std::string& target, std::map<std::string, std::string> headers = {},
                const std::string& body = {})
    {
        headers.try_emplace("Host", "127.0.0.1:" + std::to_string(port));
        headers.try_emplace("Authorization", "Bearer " + token);
        std::string request = method + " " + target + " HTTP/1.1\r\n";
        for (const auto& [name, value] : headers) {
            if (!value.empty() || name == "Origin") {
                request += name + ": " + value + "\r\n";
            }
        }
        if (!body.empty()) {
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        request += "\r\n" + body;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QByteArray received;
        socket.write(request.data(), qint64(request.size()));
        (void)QTest::qWaitFor([&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 5000);
        received += socket.readAll();
        const std::string text = received.toStdString();
        Answer answer;
        const auto headerEnd = text.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
            return answer;
        }
        answer.status = std::stoi(text.substr(9, 3));
        const auto type = text.find("Content-Type: ");
        answer.contentType = text.substr(type + 14, text.find("\r\n", type) - type - 14);
        answer.body = text.substr(headerEnd + 4);
        return answer;
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    Answer sendJSON(const std::string& method, const std::string& target, const json& body)
    {
        return send(method, target, {}, body.dump());
    }

    WorkspaceID active = WorkspaceID::personal();
    bool writesAllowed = true;
    std::unique_ptr<AssistantAccessServer> server;
    std::uint16_t port = 0;
};

TEST_F(AssistantServer, GuardsComeBeforeRouting)
{
    const std::string portText = std::to_string(port);
    struct Case {
        const char* name;
        std::string method, target;
        std::map<std::string, std::string> headers;
        int status;
        const char* contentType;
    };
    const Case cases[] = {
        {"health", "GET", "/internal/v5/health", {}, 200, "application/json"},
        {"older health", "GET", "/internal/v4/health", {}, 200, "application/json"},
        {"web page origin", "GET", "/internal/v5/health", {{"Origin", "https://evil.example"}}, 403, "text/plain"},
        {"null origin", "GET", "/internal/v5/health", {{"Origin", "null"}}, 200, "application/json"},
        {"IPv6 host", "GET", "/internal/v5/health", {{"Host", "[::1]:" + portText}}, 403, "text/plain"},
        {"upper-case host", "GET", "/internal/v5/health", {{"Host", "LOCALHOST"}}, 403, "text/plain"},
        {"foreign name", "GET", "/internal/v5/health", {{"Host", "evil.example:" + portText}}, 403, "text/plain"},
        {"localhost with port", "GET", "/internal/v5/health", {{"Host", "localhost:" + portText}}, 200, "application/json"},
        {"no bearer prefix", "GET", "/internal/v5/health", {{"Authorization", token}}, 401, "text/plain"},
        {"token one short", "GET", "/internal/v5/health", {{"Authorization", "Bearer " + token.substr(1)}}, 401, "text/plain"},
        {"token one different", "GET", "/internal/v5/health", {{"Authorization", "Bearer b" + token.substr(1)}}, 401, "text/plain"},
        {"unknown path with a bad token", "GET", "/nowhere", {{"Authorization", "Bearer x"}}, 401, "text/plain"},
        {"unknown path", "GET", "/nowhere", {}, 404, "text/plain"},
        {"wrong method", "DELETE", "/internal/v5/meetings", {}, 404, "text/plain"},
        {"lower-case method", "get", "/internal/v5/health", {}, 404, "text/plain"},
        {"trailing slash", "GET", "/internal/v5/workspaces/", {}, 404, "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = send(c.method, c.target, c.headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.contentType, c.contentType);
        if (c.status != 200) {
            EXPECT_EQ(answer.body, "");
        }
    }
    EXPECT_EQ(send("GET", "/internal/v5/health").payload(), (json {{"status", "ok"}, {"api_version", 5}, {"app_version", "1.2.3"}}));
    EXPECT_EQ(send("GET", "/internal/v5/health?x=1").payload(),
              (json {{"error", {{"code", "invalid_argument"}, {"message", "That query parameter is not supported."}, {"argument", "x"},
                                {"hint", "Retry with the documented query parameters."}}}}));
}

TEST_F(AssistantServer, WorkspacesAndMeetingPages)
{
    addMeetings(45);
    MeetingRow timed = meeting("ID-timed", "timed", "Zoom");
    timed.workspaceID = "work";
    timed.durationSeconds = 89.5;
    timed.appName = "Zoom";
    ASSERT_TRUE(database->upsert(timed, {}, {}, {}, {}, {}, std::nullopt));
    MeetingRow shortOne = meeting("ID-short", "short", "Short");
    shortOne.workspaceID = "work";
    shortOne.durationSeconds = 0.4;
    shortOne.appName = " Teams ";
    shortOne.startedAt = at(1'600'000'000);
    ASSERT_TRUE(database->upsert(shortOne, {}, {}, {}, {}, {}, std::nullopt));

    const json workspaces = send("GET", "/internal/v5/workspaces").payload();
    EXPECT_EQ(workspaces, (json {{"workspaces", {{{"id", "personal"}, {"name", "Personal"}, {"is_active", true}, {"meeting_count", 45}},
                                                 {{"id", "work"}, {"name", "Work"}, {"is_active", false}, {"meeting_count", 2}}}}}));

    struct Page {
        const char* target;
        std::int64_t returned;
        bool hasMore;
    };
    for (const Page& p : {Page {"/internal/v5/meetings", 20, true}, Page {"/internal/v5/meetings?page=2", 20, true},
                          Page {"/internal/v5/meetings?page=3&page_size=20", 5, false}}) {
        SCOPED_TRACE(p.target);
        const json page = send("GET", p.target).payload();
        EXPECT_EQ(page["pagination"]["returned"], p.returned);
        EXPECT_EQ(page["pagination"]["has_more"], p.hasMore);
        EXPECT_EQ(page["pagination"]["total_pages"], 3);
        EXPECT_EQ(page["workspace"], (json {{"id", "personal"}, {"name", "Personal"}, {"is_active", true}}));
    }
    EXPECT_EQ(send("GET", "/internal/v5/meetings?page_size=1").payload()["meetings"][0],
              (json {{"slug", "personal-144"}, {"title", "Meeting 44"}, {"started_at", "2023-11-14T22:57:20Z"}, {"summary_status", "none"}}));

    const json work = send("GET", "/internal/v5/meetings?workspace=work").payload();
    EXPECT_EQ(work["workspace"]["is_active"], false);
    EXPECT_EQ(work["meetings"][0], (json {{"slug", "timed"}, {"title", "Zoom"}, {"started_at", "2023-11-14T22:13:20Z"},
                                          {"duration", "1 minute 30 seconds"}, {"duration_seconds", 90}, {"summary_status", "none"}}))
        << "an app name equal to the title is left out";
    EXPECT_EQ(work["meetings"][1], (json {{"slug", "short"}, {"title", "Short"}, {"app_name", "Teams"},
                                          {"started_at", "2020-09-13T12:26:40Z"}, {"summary_status", "none"}}));

    struct Refusal {
        const char* target;
        int status;
        const char* code;
        const char* message;
        std::optional<std::string> argument;
        std::optional<std::string> hint;
    };
    const Refusal refusals[] = {
        {"/internal/v5/meetings?page=4", 400, "page_out_of_range", "That page is outside the available meeting list.", "page", "Retry with page from 1 through 3."},
        {"/internal/v5/meetings?page=0", 400, "invalid_argument", "page must be an integer greater than or equal to 1.", "page", "Retry with page 1 or a later page that exists."},
        {"/internal/v5/meetings?page_size=101", 400, "invalid_argument", "page_size must be an integer from 1 to 100.", "page_size", "Retry with page_size from 1 to 100."},
        {"/internal/v5/meetings?page_size=ab", 400, "invalid_argument", "page_size must be an integer from 1 to 100.", "page_size", "Retry with page_size from 1 to 100."},
        {"/internal/v5/meetings?started_after=2025-03-01T09:00:00Z&started_before=2025-03-01T09:00:00Z", 400, "invalid_argument",
         "started_after must be earlier than started_before.", "started_after", "Retry with a non-empty chronological date range."},
        {"/internal/v5/meetings?started_after=2025-03-01T09:00:00", 400, "invalid_argument",
         "started_after must be an ISO-8601 date and time.", "started_after", "Retry with a timestamp such as 2026-08-27T10:14:00Z."},
        {"/internal/v5/meetings?summary_status=Stale", 400, "invalid_argument", "summary_status must be none, current, or stale.",
         "summary_status", "Retry with one of the documented Summary statuses."},
        {"/internal/v5/meetings?workspace=%20%20", 400, "invalid_argument", "workspace_id must not be empty.", "workspace_id",
         "Retry without workspace_id or use an id from list_workspaces."},
        {"/internal/v5/meetings?workspace=%20work%20", 404, "unknown_workspace",
         "No workspace with that id. Call list_workspaces to see the available ids.", "workspace_id", "Retry with an id from list_workspaces."},
        {"/internal/v5/meetings?workspace_id=work", 400, "invalid_argument", "That query parameter is not supported.", "workspace_id",
         "Retry with the documented query parameters."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.target);
        const Answer answer = send("GET", r.target);
        EXPECT_EQ(answer.status, r.status);
        json expected = {{"code", r.code}, {"message", r.message}};
        if (r.argument) expected["argument"] = *r.argument;
        if (r.hint) expected["hint"] = *r.hint;
        EXPECT_EQ(answer.payload(), (json {{"error", expected}}));
    }

    active = WorkspaceID {"empty"};
    exec(*database, "INSERT INTO workspace VALUES ('empty', 'Empty', 'blue', 2, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");
    const json empty = send("GET", "/internal/v5/meetings").payload();
    EXPECT_EQ(empty["pagination"], (json {{"page", 1}, {"page_size", 20}, {"returned", 0}, {"total", 0}, {"total_pages", 1}, {"has_more", false}}));
    EXPECT_EQ(send("GET", "/internal/v5/meetings?page=2").payload()["error"]["hint"], "Retry with page from 1 through 1.");
}

TEST_F(AssistantServer, SearchGroupsAnchorsAndRefusals)
{
    MeetingRow spoken = meeting("ID-spoken", "spoken", "Planning");
    ASSERT_TRUE(database->upsert(spoken, {}, {turn("ID-spoken", 0, "", "the budget is tight", 4.5)}, {}, {}, {}, std::nullopt));

    const json found = send("GET", "/internal/v5/meetings/search?query=%20budget%20").payload();
    EXPECT_EQ(found["query"], " budget ") << "echoed untrimmed";
    EXPECT_EQ(found["titles"], (json {{"returned", 0}, {"has_more", false}, {"matches", json::array()}}));
    ASSERT_EQ(found["transcripts"]["returned"], 1);
    EXPECT_EQ(found["transcripts"]["matches"][0]["occurrences"][0],
              (json {{"text", "the budget is tight"}, {"anchor", {{"turn_index", 0}, {"start_seconds", 4.5}, {"transcript_revision", 0}}}}))
        << "a turn without a speaker has no speaker key";
    EXPECT_EQ(found["transcripts"]["matches"][0]["meeting"]["slug"], "spoken");

    const std::string cursor(513, 'a');
    struct Refusal {
        std::string target;
        int status;
        const char* message;
        std::optional<std::string> argument;
    };
    const Refusal refusals[] = {
        {"?query=", 400, "query must not be empty.", "query"},
        {"?query=%20%20&limit=0", 400, "query must not be empty.", "query"},
        {"?query=%3F%21", 400, "query must contain at least one letter or number.", "query"},
        {"?query=" + std::string(500, 'a') + "%20", 400, "query must not exceed 500 characters.", "query"},
        {"?query=budget&limit=21", 400, "limit must be an integer from 1 to 20.", "limit"},
        {"?query=budget&limit=", 400, "limit must be an integer from 1 to 20.", "limit"},
        {"?query=budget&workspace=", 400, "workspace_id must not be empty.", "workspace_id"},
        {"?query=budget&workspace=nowhere", 404, "No workspace with that id. Call list_workspaces to see the available ids.", "workspace_id"},
        {"?query=budget&titles_cursor=", 400, "titles_cursor must be a non-empty cursor of at most 512 characters.", "titles_cursor"},
        {"?query=budget&transcripts_cursor=" + cursor, 400, "transcripts_cursor must be a non-empty cursor of at most 512 characters.", "transcripts_cursor"},
        {"?query=budget&summaries_cursor=" + cursor.substr(1), 400, "The search cursor is not valid for this query.", "cursor"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.target.substr(0, 60));
        const Answer answer = send("GET", "/internal/v5/meetings/search" + r.target);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(answer.payload()["error"]["message"], r.message);
        EXPECT_EQ(answer.payload()["error"].value("argument", std::string()), r.argument.value_or(""));
    }
    EXPECT_EQ(send("GET", "/internal/v5/meetings/search?query=" + std::string(500, 'a')).status, 200);
}

TEST_F(AssistantServer, AFailingStoreAnswersUnavailable)
{
    exec(*database, "DROP TABLE meeting_search");
    exec(*database, "ALTER TABLE workspace RENAME TO workspace_gone");
    const Answer answer = send("GET", "/internal/v5/workspaces");
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.payload(), (json {{"error", {{"code", "store_unavailable"}, {"message", "Tallyhollow cannot read your meetings right now. Try again."},
                                                  {"hint", "Open Tallyhollow and retry the read."}}}}));
}

// One refused request and the error envelope it must get.
struct Refusal {
    const char* name;
    std::string method, target, body;
    int status;
    const char* code;
    const char* message;
    std::optional<std::string> argument;
};

void expectRefusals(const std::function<Answer(const std::string&, const std::string&, const std::string&)>& send,
                    const std::vector<Refusal>& refusals)
{
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const Answer answer = send(r.method, r.target, r.body);
        EXPECT_EQ(answer.status, r.status);
        const json error = answer.payload()["error"];
        EXPECT_EQ(error.value("code", ""), r.code);
        EXPECT_EQ(error.value("message", ""), r.message);
        EXPECT_EQ(error.contains("argument") ? std::optional<std::string>(error["argument"]) : std::nullopt, r.argument);
    }
}

TEST_F(AssistantServer, SummariesServeTheBodyBeforeTheTranscriptHeading)
{
    MeetingRow planned = meeting("ID-plan", "team/plan", "Planning");
    planned.protocolMD = "# Notes\nBudget agreed.\n\n## Full Transcript\nA: hello";
    planned.protocolStale = true;
    ASSERT_TRUE(database->upsert(planned, {}, {}, {}, {}, {}, std::nullopt));
    MeetingRow bare = meeting("ID-bare", "bare", "Bare");
    bare.protocolMD = "## Full Transcript\nA: hello";
    ASSERT_TRUE(database->upsert(bare, {}, {}, {}, {}, {}, std::nullopt));

    EXPECT_EQ(send("GET", "/internal/v5/meetings/team%2Fplan/summary").payload(),
              (json {{"slug", "team/plan"}, {"title", "Planning"}, {"started_at", "2023-11-14T22:13:20Z"}, {"summary", "# Notes\nBudget agreed."}}))
        << "a stale summary is served like a current one";

    const json batch = sendJSON("POST", "/internal/v5/meetings/summaries", {{"slugs", {"bare", "team/plan", "nowhere", "bare "}}}).payload();
    EXPECT_EQ(batch, (json {{"results",
                             {{{"slug", "bare"}, {"error", {{"code", "summary_unavailable"}, {"message", "That meeting has no Summary yet."},
                                                            {"argument", "slug"}, {"hint", "Retry after Tallyhollow finishes generating its Summary."}}}},
                              {{"slug", "team/plan"}, {"summary", "# Notes\nBudget agreed."}},
                              {{"slug", "nowhere"}, {"error", {{"code", "unknown_meeting"}, {"message", "No meeting with that slug."},
                                                               {"argument", "slug"}, {"hint", "Retry with a slug from list_meetings."}}}},
                              {{"slug", "bare "}, {"error", {{"code", "unknown_meeting"}, {"message", "No meeting with that slug."},
                                                             {"argument", "slug"}, {"hint", "Retry with a slug from list_meetings."}}}}}}}))
        << "one item per slug in request order; slugs are matched exactly, untrimmed";

    std::vector<std::string> many;
    for (int i = 0; i < 21; ++i) {
        many.push_back("m" + std::to_string(i));
    }
    const std::string batchPath = "/internal/v5/meetings/summaries";
    expectRefusals([&](auto& m, auto& t, auto& b) { return send(m, t, {}, b); },
                   {
                       {"no summary", "GET", "/internal/v5/meetings/bare/summary", "", 404, "summary_unavailable", "That meeting has no Summary yet.", "slug"},
                       {"no meeting", "GET", "/internal/v5/meetings/%20bare/summary", "", 404, "unknown_meeting",
                        "No meeting with that slug. Call list_meetings to see the available slugs.", "slug"},
                       {"blank slug", "GET", "/internal/v5/meetings/%20/summary", "", 400, "invalid_argument", "slug must not be empty.", "slug"},
                       {"empty slug", "GET", "/internal/v5/meetings/summary", "", 400, "invalid_argument", "slug must not be empty.", "slug"},
                       {"literal slash", "GET", "/internal/v5/meetings/a/b/summary", "", 400, "invalid_argument", "slug is not valid URL encoding.", "slug"},
                       {"query on summary", "GET", "/internal/v5/meetings/bare/summary?x=1", "", 400, "invalid_argument",
                        "That query parameter is not supported.", "x"},
                       {"query on batch", "POST", batchPath + "?x=1", R"({"slugs":["a"]})", 400, "invalid_argument",
                        "That query parameter is not supported.", "x"},
                       {"array body", "POST", batchPath, "[]", 400, "invalid_argument", "The request body must be a JSON object.", std::nullopt},
                       {"other field", "POST", batchPath, R"({"slugs":["a"],"limit":1})", 400, "invalid_argument",
                        "That request field is not supported.", "limit"},
                       {"slugs not an array", "POST", batchPath, R"({"slugs":"a"})", 400, "invalid_argument", "slugs must be an array of strings.", "slugs"},
                       {"a number", "POST", batchPath, R"({"slugs":["a",1]})", 400, "invalid_argument", "Every item in slugs must be a string.", "slugs"},
                       {"none", "POST", batchPath, R"({"slugs":[]})", 400, "invalid_argument", "slugs must contain from 1 to 20 items.", "slugs"},
                       {"21", "POST", batchPath, json {{"slugs", many}}.dump(), 400, "invalid_argument", "slugs must contain from 1 to 20 items.", "slugs"},
                       {"blank", "POST", batchPath, R"({"slugs":["a","  "]})", 400, "invalid_argument", "slugs must not contain an empty value.", "slugs"},
                       {"twice", "POST", batchPath, R"({"slugs":["a","a"]})", 400, "invalid_argument", "slugs must not contain duplicates.", "slugs"},
                   });
}

TEST_F(AssistantServer, RenameIsRefusedBeforeItsBodyWhileWritesAreOff)
{
    ASSERT_TRUE(database->upsert(meeting("ID-a", "sync-a", "Weekly sync"), {}, {}, {}, {}, {}, std::nullopt));
    const auto title = [&] { return (*database->assistantSummary("sync-a"))->title; };

    writesAllowed = false;
    const Answer off = send("PATCH", "/internal/v5/meetings/sync-a/title", {}, "not json");
    EXPECT_EQ(off.status, 403);
    EXPECT_EQ(off.payload()["error"]["code"], "write_access_off");
    writesAllowed = true;

    EXPECT_EQ(sendJSON("PATCH", "/internal/v5/meetings/sync-a/title", {{"title", "\u00A0 Budget review \n\u2028"}}).payload(),
              (json {{"slug", "sync-a"}, {"title", "Budget review"}}))
        << "Unicode white space and line breaks are trimmed too";
    EXPECT_EQ(title(), "Budget review");
    EXPECT_EQ(sendJSON("PATCH", "/internal/v5/meetings/sync-a/title", {{"title", " Budget review "}}).status, 200) << "same title";

    const std::string path = "/internal/v5/meetings/sync-a/title";
    expectRefusals([&](auto& m, auto& t, auto& b) { return send(m, t, {}, b); },
                   {
                       {"unknown", "PATCH", "/internal/v5/meetings/nope/title", R"({"title":"x"})", 404, "unknown_meeting", "No meeting with that slug.", "slug"},
                       {"number", "PATCH", path, R"({"title":5})", 400, "invalid_argument", "title must be a string.", "title"},
                       {"blank", "PATCH", path, R"({"title":" \n"})", 400, "invalid_argument", "title must not be empty.", "title"},
                       {"other field", "PATCH", path, R"({"title":"x","slug":"y"})", 400, "invalid_argument", "That request field is not supported.", "slug"},
                       {"blank slug", "PATCH", "/internal/v5/meetings/%20/title", R"({"title":"x"})", 400, "invalid_argument", "slug must not be empty.", "slug"},
                   });
    EXPECT_EQ(title(), "Budget review");
}

TEST_F(AssistantServer, TranscriptPagesAnchorsCursorsAndStaleness)
{
    std::vector<TranscriptTurnRow> turns;
    for (int i = 0; i < 30; ++i) {
        turns.push_back(turn("ID-t", i, i % 2 ? "Ana" : "", "line " + std::to_string(i)));
    }
    ASSERT_TRUE(database->upsert(meeting("ID-t", "talk", "Talk"), {}, turns, {}, {}, {}, std::nullopt));
    ASSERT_TRUE(database->upsert(meeting("ID-q", "quiet", "Quiet"), {}, {}, {}, {}, {}, std::nullopt));

    const json first = send("GET", "/internal/v5/meetings/talk/transcript").payload();
    EXPECT_EQ(first["returned"], 20);
    EXPECT_EQ(first["has_more"], true);
    EXPECT_EQ(first["meeting"]["slug"], "talk");
    EXPECT_EQ(first["turns"][0], (json {{"turn_index", 0}, {"start_seconds", 0.0}, {"text", "line 0"}})) << "no speaker key without a speaker";
    EXPECT_EQ(first["turns"][1]["speaker"], "Ana");
    const std::string cursor = first["next_cursor"];
    const json rest = send("GET", "/internal/v5/meetings/talk/transcript?cursor=" + QUrl::toPercentEncoding(QString::fromStdString(cursor)).toStdString()).payload();
    EXPECT_EQ(rest["returned"], 10);
    EXPECT_EQ(rest["turns"][0]["turn_index"], 20);
    EXPECT_FALSE(rest.contains("next_cursor"));

    const std::string anchor = "turn_index=12&start_seconds=120.0&transcript_revision=0";
    const json alone = send("GET", "/internal/v5/meetings/talk/transcript?" + anchor + "&before=0&after=0").payload();
    EXPECT_EQ(alone["returned"], 1);
    EXPECT_EQ(alone["turns"][0]["turn_index"], 12);
    EXPECT_EQ(alone["has_more"], false);

    // The window (turns 0 to 29 around 12 here) is read five at a time to its end.
    std::vector<std::int64_t> seen;
    std::string next = "/internal/v5/meetings/talk/transcript?" + anchor + "&before=20&after=50&limit=5";
    for (int pages = 0; pages < 10 && !next.empty(); ++pages) {
        const json page = send("GET", next).payload();
        for (const auto& item : page["turns"]) {
            seen.push_back(item["turn_index"]);
        }
        next = page.contains("next_cursor")
            ? "/internal/v5/meetings/talk/transcript?limit=5&cursor=" + QUrl::toPercentEncoding(QString::fromStdString(page["next_cursor"])).toStdString()
            : "";
    }
    EXPECT_EQ(seen.size(), 30u);
    EXPECT_EQ(seen.back(), 29);

    const std::string base = "/internal/v5/meetings/talk/transcript";
    const std::string longCursor(513, 'a');
    expectRefusals([&](auto& m, auto& t, auto& b) { return send(m, t, {}, b); },
                   {
                       {"empty slug", "GET", "/internal/v5/meetings//transcript", "", 400, "invalid_argument", "slug must not be empty.", "slug"},
                       {"literal slash", "GET", "/internal/v5/meetings/a/b/transcript", "", 400, "invalid_argument", "slug is not valid URL encoding.", "slug"},
                       {"anchor part", "GET", base + "?transcript_revision=0&turn_index=1", "", 400, "invalid_argument",
                        "turn_index, start_seconds, and transcript_revision must be provided together.", "turn_index"},
                       {"negative start", "GET", base + "?turn_index=1&start_seconds=-1&transcript_revision=0", "", 400, "invalid_argument",
                        "The transcript anchor contains invalid numeric values.", "anchor"},
                       {"nan start", "GET", base + "?turn_index=1&start_seconds=nan&transcript_revision=0", "", 400, "invalid_argument",
                        "The transcript anchor contains invalid numeric values.", "anchor"},
                       {"inf start", "GET", base + "?turn_index=1&start_seconds=inf&transcript_revision=0", "", 400, "invalid_argument",
                        "The transcript anchor contains invalid numeric values.", "anchor"},
                       {"after alone too far", "GET", base + "?" + anchor + "&after=51", "", 400, "invalid_argument",
                        "before, after, and limit must be within their documented ranges.", "limit"},
                       {"after too far with before", "GET", base + "?" + anchor + "&after=51&before=2", "", 400, "invalid_argument",
                        "before, after, and limit must be within their documented ranges.", "before"},
                       {"long cursor", "GET", base + "?cursor=" + longCursor, "", 400, "invalid_argument",
                        "cursor must be a non-empty value of at most 512 characters.", "cursor"},
                       {"empty cursor", "GET", base + "?cursor=", "", 400, "invalid_argument", "cursor must be a non-empty value of at most 512 characters.", "cursor"},
                       {"anchor and cursor", "GET", base + "?" + anchor + "&cursor=abc", "", 400, "invalid_argument",
                        "anchor and cursor are mutually exclusive.", "cursor"},
                       {"after without anchor", "GET", base + "?after=2", "", 400, "invalid_argument", "before and after require an anchor.", "after"},
                       {"undecodable cursor", "GET", base + "?cursor=abc", "", 400, "invalid_argument",
                        "The transcript cursor is not valid for this meeting.", "cursor"},
                       {"unknown meeting", "GET", "/internal/v5/meetings/none/transcript", "", 404, "unknown_meeting", "No meeting with that slug.", "slug"},
                       {"no turns", "GET", "/internal/v5/meetings/quiet/transcript?" + anchor, "", 404, "transcript_unavailable",
                        "That meeting has no transcript yet.", "slug"},
                   });

    exec(*database, "UPDATE meeting SET transcript_revision = 1 WHERE slug = 'talk'");
    for (const std::string& stale : {base + "?" + anchor, base + "?cursor=" + QUrl::toPercentEncoding(QString::fromStdString(cursor)).toStdString()}) {
        const Answer answer = send("GET", stale);
        EXPECT_EQ(answer.status, 409);
        EXPECT_EQ(answer.payload(), (json {{"error", {{"code", "stale_search_hit"}, {"message", "The transcript changed after this search result was created."},
                                                      {"hint", "Run search again and use the new anchor."}}}}));
    }
}

TEST_F(AssistantServer, DictionaryListsAndWholeTermWrites)
{
    const json empty = send("GET", "/internal/v5/dictionary/terms").payload();
    EXPECT_EQ(empty, (json {{"workspace", {{"id", "personal"}, {"name", "Personal"}, {"is_active", true}}},
                            {"pagination", {{"page", 1}, {"page_size", 20}, {"returned", 0}, {"total", 0}, {"total_pages", 1}, {"has_more", false}}},
                            {"terms", json::array()}}));

    const json created = sendJSON("PUT", "/internal/v5/dictionary/terms",
                                  {{"workspace_id", " work "}, {"canonical_text", " Kubernetes "}, {"variants", {"cube ernetes", "k8s"}}, {"is_enabled", true}})
                             .payload();
    EXPECT_EQ(created["created"], true);
    EXPECT_EQ(created["changed"], true);
    EXPECT_EQ(created["workspace"], (json {{"id", "work"}, {"name", "Work"}, {"is_active", false}}));
    EXPECT_EQ(created["term"]["canonical_text"], "Kubernetes");
    EXPECT_EQ(created["term"]["variants"], (json {"cube ernetes", "k8s"}));
    EXPECT_EQ(created["term"]["updated_at"], "2027-01-15T08:00:00Z");
    const std::string id = created["term"]["id"];

    const json again = sendJSON("PUT", "/internal/v5/dictionary/terms",
                                {{"workspace_id", "work"}, {"term_id", id}, {"canonical_text", "Kubernetes"}, {"variants", {"cube ernetes", "k8s"}}, {"is_enabled", true}})
                           .payload();
    EXPECT_EQ(again["created"], false);
    EXPECT_EQ(again["changed"], false) << "the stored state sent again changes nothing";
    EXPECT_EQ(send("GET", "/internal/v5/dictionary/terms?workspace=%20work").payload()["terms"][0]["id"], id) << "the workspace is trimmed";

    const std::string path = "/internal/v5/dictionary/terms";
    const std::string redisID = sendJSON("PUT", path, {{"workspace_id", "work"}, {"canonical_text", "Redis"}, {"variants", {"red is"}}, {"is_enabled", false}})
                                    .payload()["term"]["id"];
    const auto body = [](json changes) {
        json object = {{"workspace_id", "work"}, {"canonical_text", "Postgres"}, {"variants", {"postgress"}}, {"is_enabled", true}};
        for (const auto& [key, value] : changes.items()) {
            if (value.is_discarded()) {
                object.erase(key);
            } else {
                object[key] = value;
            }
        }
        return object.dump();
    };
    std::vector<std::string> many(51);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i] = "v" + std::to_string(i);
    }
    expectRefusals([&](auto& m, auto& t, auto& b) { return send(m, t, {}, b); },
                   {
                       {"page size 0", "GET", path + "?page_size=0", "", 400, "invalid_argument", "page_size must be an integer from 1 to 100.", "page_size"},
                       {"page size empty", "GET", path + "?page_size=", "", 400, "invalid_argument", "page_size must be an integer from 1 to 100.", "page_size"},
                       {"page 0", "GET", path + "?page=0", "", 400, "invalid_argument", "page must be an integer greater than or equal to 1.", "page"},
                       {"past the end", "GET", path + "?page=2", "", 400, "page_out_of_range", "That page is outside the available Dictionary list.", "page"},
                       {"blank workspace", "GET", path + "?workspace=%20", "", 400, "invalid_argument", "workspace_id must not be empty.", "workspace_id"},
                       {"unknown workspace", "GET", path + "?workspace=nowhere", "", 404, "unknown_workspace",
                        "No workspace with that id. Call list_workspaces to see the available ids.", "workspace_id"},
                       {"other key", "PUT", path, body({{"zeta", 1}}), 400, "invalid_argument", "That request field is not supported.", "zeta"},
                       {"null term id", "PUT", path, body({{"term_id", nullptr}}), 400, "invalid_argument",
                        "term_id must be a non-empty string when provided.", "term_id"},
                       {"term id with blanks", "PUT", path, body({{"term_id", " " + id}}), 404, "unknown_dictionary_term",
                        "No Dictionary term with that id in the requested workspace.", "term_id"},
                       {"no variants", "PUT", path, body({{"variants", json::array()}}), 400, "invalid_argument",
                        "variants must contain from 1 to 50 items.", "variants"},
                       {"51 variants", "PUT", path, body({{"variants", many}}), 400, "invalid_argument", "variants must contain from 1 to 50 items.", "variants"},
                       {"number variant", "PUT", path, body({{"variants", {"a", 1}}}), 400, "invalid_argument",
                        "Every item in variants must be a string.", "variants"},
                       {"case twins", "PUT", path, body({{"variants", {"Post  Gres", "post gres"}}}), 400, "invalid_argument",
                        "variants must not contain duplicate spellings.", "variants"},
                       {"canonical 501", "PUT", path, body({{"canonical_text", " " + std::string(501, 'x') + " "}}), 400, "invalid_argument",
                        "canonical_text must not exceed 500 characters.", "canonical_text"},
                       {"enabled as text", "PUT", path, body({{"is_enabled", "true"}}), 400, "invalid_argument", "is_enabled must be a boolean.", "is_enabled"},
                       {"canonical taken", "PUT", path, body({{"term_id", redisID}, {"canonical_text", "Kubernetes"}, {"variants", {"kube"}}}), 409,
                        "dictionary_canonical_conflict", "A Dictionary term with that canonical spelling already exists: Kubernetes.", "canonical_text"},
                       {"variant taken", "PUT", path, body({{"variants", {"K8S"}}}), 409, "dictionary_variant_conflict",
                        "A recognition variant is already used by the Dictionary term Kubernetes.", "variants"},
                   });
    EXPECT_EQ(sendJSON("PUT", path, json::parse(body({{"canonical_text", " " + std::string(500, 'x') + " "}}))).status, 200);

    writesAllowed = false;
    EXPECT_EQ(send("PUT", path, {}, "{").payload()["error"]["code"], "write_access_off");
}

TEST_F(AssistantServer, TemplatesReadAndWriteUnderTheirRevision)
{
    const json list = send("GET", "/internal/v5/templates?page_size=2").payload();
    EXPECT_EQ(list["pagination"]["total"], 5);
    EXPECT_EQ(list["pagination"]["total_pages"], 3);
    EXPECT_FALSE(list["templates"][0].contains("prompt_fragment"));
    EXPECT_TRUE(list["templates"][0].contains("fragment_length"));

    const json general = send("GET", "/internal/v5/templates/general?workspace=work").payload();
    EXPECT_EQ(general["is_built_in"], true);
    EXPECT_TRUE(general.contains("prompt_fragment"));

    const std::string path = "/internal/v5/templates";
    const json created = sendJSON("PUT", path, {{"workspace_id", "work"}, {"name", "Retro"}, {"template_description", "   "},
                                                {"prompt_fragment", "## Cafe\u0301 \U0001F44D\U0001F3FD"}, {"is_enabled", true}, {"auto_detect", false}})
                             .payload();
    EXPECT_EQ(created["created"], true);
    EXPECT_EQ(created["template"]["fragment_length"], 9) << "counted as people read it, not in bytes";
    EXPECT_EQ(created["template"]["template_description"], "");
    const std::string id = created["template"]["id"];
    const std::string revision = created["template"]["revision"];

    const json update = {{"workspace_id", "work"}, {"template_id", id}, {"expected_revision", revision}, {"name", "Retro 2"},
                         {"template_description", ""}, {"prompt_fragment", "## Went well"}, {"is_enabled", true}, {"auto_detect", false}};
    const json updated = sendJSON("PUT", path, update).payload();
    EXPECT_EQ(updated["changed"], true);
    EXPECT_NE(updated["template"]["revision"], revision);
    json repeat = update;
    repeat["expected_revision"] = updated["template"]["revision"];
    EXPECT_EQ(sendJSON("PUT", path, repeat).payload()["changed"], false);

    const auto body = [](json object) { return object.dump(); };
    expectRefusals([&](auto& m, auto& t, auto& b) { return send(m, t, {}, b); },
                   {
                       {"empty id", "GET", path + "/", "", 400, "invalid_argument", "template_id is not valid URL encoding.", "template_id"},
                       {"slash in id", "GET", path + "/a/b", "", 400, "invalid_argument", "template_id is not valid URL encoding.", "template_id"},
                       {"past the end", "GET", path + "?page=9", "", 400, "page_out_of_range", "page 9 is past the last page (1).", "page"},
                       {"own template elsewhere", "GET", path + "/" + id, "", 404, "unknown_template",
                        "No template with that id in that workspace. Call list_protocol_templates to see the available ids.", "template_id"},
                       {"unknown workspace first", "GET", path + "/general?workspace=nowhere", "", 404, "unknown_workspace",
                        "No workspace with that id. Call list_workspaces to see the available ids.", "workspace_id"},
                       {"stale revision", "PUT", path, body(update), 409, "template_revision_conflict",
                        "That template changed since you read it, so the write was refused.", "expected_revision"},
                       {"no revision", "PUT", path, body({{"workspace_id", "work"}, {"template_id", id}, {"is_enabled", true}}), 400,
                        "invalid_argument", "expected_revision is required when template_id is given.", "expected_revision"},
                       {"revision on create", "PUT", path, body({{"workspace_id", "work"}, {"expected_revision", "x"}}), 400, "invalid_argument",
                        "expected_revision applies to an existing template, so it needs template_id.", "expected_revision"},
                       {"blank template id", "PUT", path, body({{"workspace_id", "work"}, {"template_id", "  "}}), 400, "invalid_argument",
                        "template_id must not be empty.", "template_id"},
                       {"name not text", "PUT", path, body({{"workspace_id", "work"}, {"name", 3}}), 400, "invalid_argument", "name must be a string.", "name"},
                       {"flag not boolean", "PUT", path, body({{"workspace_id", "work"}, {"auto_detect", "no"}}), 400, "invalid_argument",
                        "auto_detect must be a boolean.", "auto_detect"},
                       {"create without auto_detect", "PUT", path,
                        body({{"workspace_id", "work"}, {"name", "A"}, {"template_description", ""}, {"prompt_fragment", "B"}, {"is_enabled", true}}),
                        400, "invalid_argument", "auto_detect is required: a write carries the template's complete state.", "auto_detect"},
                       {"name 99 plus blanks", "PUT", path,
                        body({{"workspace_id", "work"}, {"name", std::string(99, 'n') + "  "}, {"template_description", ""}, {"prompt_fragment", "B"},
                              {"is_enabled", true}, {"auto_detect", true}}),
                        400, "invalid_argument", "name must be at most 100 characters.", "name"},
                       {"blank fragment", "PUT", path,
                        body({{"workspace_id", "work"}, {"name", "A"}, {"template_description", ""}, {"prompt_fragment", "  "}, {"is_enabled", true},
                              {"auto_detect", true}}),
                        400, "invalid_argument", "prompt_fragment must not be empty.", "prompt_fragment"},
                       {"built-in name", "PUT", path,
                        body({{"workspace_id", "work"}, {"template_id", "general"}, {"expected_revision", general["revision"]}, {"name", general["name"]},
                              {"is_enabled", true}, {"auto_detect", true}}),
                        400, "invalid_argument", "name cannot be changed on a built-in template; only is_enabled and auto_detect can.", "name"},
                       {"general off", "PUT", path,
                        body({{"workspace_id", "work"}, {"template_id", "general"}, {"expected_revision", general["revision"]}, {"is_enabled", false},
                              {"auto_detect", true}}),
                        400, "invalid_argument", "The General template cannot be disabled: every unclassified meeting falls back to it.", "is_enabled"},
                   });

    writesAllowed = false;
    EXPECT_EQ(send("PUT", path, {}, "[]").payload()["error"]["code"], "write_access_off");
}

}  // namespace
