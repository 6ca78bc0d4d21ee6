#include "Assistants/AssistantAccessServer.h"

#include "MeetingsTestSupport.h"
#include "Support/WorkerThreads.h"
#include "TemporaryFolder.h"

#include <QTcpSocket>
#include <QTest>


#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
        operations.writeAccessAllowed = [] { return false; };
        operations.appVersion = "1.2.3";
        server = std::make_unique<AssistantAccessServer>(0, token, std::move(operations));
        server->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->boundPort().has_value(); }));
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

    Answer send(const std::string& method, const std::string& target, std::map<std::string, std::string> headers = {})
    {
        headers.try_emplace("Host", "127.0.0.1:" + std::to_string(port));
        headers.try_emplace("Authorization", "Bearer " + token);
        std::string request = method + " " + target + " HTTP/1.1\r\n";
        for (const auto& [name, value] : headers) {
            if (!value.empty() || name == "Origin") {
                request += name + ": " + value + "\r\n";
            }
        }
        request += "\r\n";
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
    WorkspaceID active = WorkspaceID::personal();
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

}  // namespace
