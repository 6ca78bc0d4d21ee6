// The assistant API's meeting list over real loopback HTTP beside the database read it wraps,
// in one run, on an encrypted database of 1,000 meetings; then requests per second with 8 and
// 128 clients at once, none failing and never more open connections than the server's cap.
// Last, a worst-case search (three groups of 20 matches, every occurrence at its longest)
// through the companion's "search" tool beside the same raw HTTP request, on a free port the
// companion is told through TALLYHOLLOW_ASSISTANT_API_PORT.
//   bench_assistant_api [requests]   (default 500)
#include "Assistants/AssistantAccessServer.h"

#include "BenchLines.h"

#include "MeetingsTestSupport.h"
#include "Support/WorkerThreads.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

using namespace meetingstest;
using Clock = std::chrono::steady_clock;
const std::string token(64, 'b');
const benchlines::Printer bench("assistant_api");

// The port the server listens on; a server that cannot listen ends the benchmark.
std::uint16_t listening(AssistantAccessServer& server)
{
    while (!server.boundPort()) {
        if (server.transport()->state().kind == LoopbackServerState::Kind::failed) {
            benchlines::fail("assistant_api", "the API server could not listen on 127.0.0.1.");
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return *server.boundPort();
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

const QByteArray request = QByteArray("GET /internal/v5/meetings?page_size=20 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ")
                           + QByteArray::fromStdString(token) + "\r\n\r\n";

// One request on its own connection, the event loop turning meanwhile; false when it failed.
bool roundTrip(std::uint16_t port, const QByteArray& request = ::request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    QByteArray received;
    while (socket.state() != QAbstractSocket::UnconnectedState) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        received += socket.readAll();
    }
    received += socket.readAll();
    return received.startsWith("HTTP/1.1 200");
}

struct Throughput {
    double perSecond = 0;
    int failures = 0;
    int mostOpen = 0;
};

Throughput concurrent(AssistantAccessServer& server, std::uint16_t port, int clients, int total)
{
    struct Client {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray received;
    };
    std::vector<Client> running(static_cast<std::size_t>(clients));
    int started = 0;
    int finished = 0;
    Throughput result;
    const auto launch = [&](Client& client) {
        client.socket = std::make_unique<QTcpSocket>();
        client.received.clear();
        client.socket->connectToHost(QHostAddress::LocalHost, port);
        client.socket->write(request);
        ++started;
    };
    for (auto& client : running) {
        launch(client);
    }
    const auto begin = Clock::now();
    while (finished < total) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        result.mostOpen = std::max(result.mostOpen, server.transport()->openConnections());
        for (auto& client : running) {
            if (!client.socket) {
                continue;
            }
            client.received += client.socket->readAll();
            if (client.socket->state() == QAbstractSocket::UnconnectedState) {
                result.failures += client.received.startsWith("HTTP/1.1 200") ? 0 : 1;
                ++finished;
                client.socket.reset();
                if (started < total) {
                    launch(client);
                }
            }
        }
    }
    result.perSecond = double(total) / std::chrono::duration<double>(Clock::now() - begin).count();
    return result;
}

std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// Search's worst case through the companion and as the raw request, alternating, in one run.
int searchThroughCompanion(const std::filesystem::path& dataDir, int requests)
{
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x23);
    auto database = MeetingsDatabase::open(dataDir / "search.sqlite", &key).value();
    // Every meeting matches in its title, its summary and many transcript turns, with accented
    // and emoji text around each hit so that every snippet is cut at its longest.
    const std::string filler = repeated("caf\u00e9 e\u0301\u0323 \U0001F468\u200D\U0001F469\u200D\U0001F467 ", 120);
    for (int i = 0; i < 30; ++i) {
        const std::string id = "S-" + std::to_string(i);
        MeetingRow row = meeting(id, "search-" + std::to_string(i), "Budget review " + std::to_string(i) + " " + repeated("caf\u00e9 e\u0301\u0323 ", 30));
        row.startedAt = at(1'700'000'000 + i * 60);
        row.protocolMD = filler + " budget " + filler + " budget " + filler + " budget " + filler;
        std::vector<TranscriptTurnRow> turns;
        for (int t = 0; t < 6; ++t) {
            turns.push_back(turn(id, t, "Speaker " + repeated("e\u0301", 150), filler + " budget " + filler));
        }
        if (!database->upsert(row, {}, turns, {}, {}, {}, std::nullopt)) {
            std::fprintf(stderr, "seeding failed\n");
            return 1;
        }
    }
    AssistantAccessOperations operations;
    operations.activeWorkspace = [] { return WorkspaceID::personal(); };
    operations.globalSearch = [database](std::string query, WorkspaceID workspace, std::optional<jsonenc::Timestamp> after,
                                         std::optional<jsonenc::Timestamp> before, std::int64_t limit, AssistantSearchCursors cursors) {
        return awaitOnWorker([=] { return database->assistantSearch(query, workspace, after, before, limit, cursors, at(1'800'000'000)); });
    };
    operations.workspaces = [database] { return awaitOnWorker([database] { return database->assistantWorkspaces(); }); };
    std::ofstream(dataDir / ".mcp-token") << token << "\n";
    AssistantAccessServer server(0, token, std::move(operations));
    server.start();
    const std::uint16_t port = listening(server);
    const QByteArray search = QByteArray("GET /internal/v5/meetings/search?query=budget&limit=20 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ")
                              + QByteArray::fromStdString(token) + "\r\n\r\n";

    QProcess companion;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TALLYHOLLOW_DATA_DIR", QString::fromStdString(dataDir.string()));
    environment.insert("TALLYHOLLOW_ASSISTANT_API_PORT", QString::number(port));
    companion.setProcessEnvironment(environment);
    companion.start(COMPANION_PATH, {});
    if (!companion.waitForStarted()) return 1;
    QByteArray buffered;
    const auto exchange = [&](const nlohmann::json& message) {
        companion.write(QByteArray::fromStdString(message.dump() + "\n"));
        // The server answers on this thread, so the loop turns while the companion works.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!buffered.contains('\n')) {
            if (Clock::now() > deadline) return nlohmann::json();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            buffered += companion.readAllStandardOutput();
        }
        const auto end = buffered.indexOf('\n');
        const auto line = buffered.left(end).toStdString();
        buffered.remove(0, end + 1);
        return nlohmann::json::parse(line, nullptr, false);
    };
    (void)exchange({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                    {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()},
                                {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}});
    const nlohmann::json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                 {"params", {{"name", "search"}, {"arguments", {{"query", "budget"}, {"limit", 20}}}}}};
    const nlohmann::json first = exchange(call);  // also passes the version check
    if (!first.is_object() || !first.contains("result")) {
        std::fprintf(stderr, "the companion did not answer: %s\n", first.dump().substr(0, 400).c_str());
        return 1;
    }
    const auto& content = first["result"]["structuredContent"];
    if (first["result"].value("isError", false) || content["titles"]["returned"] != 20 || content["summaries"]["returned"] != 20
        || content["transcripts"]["returned"] != 20) {
        std::fprintf(stderr, "the search is not at its worst case: %s\n", first.dump().substr(0, 400).c_str());
        return 1;
    }
    std::vector<double> raw;
    std::vector<double> tool;
    for (int i = 0; i < requests; ++i) {
        auto begin = Clock::now();
        if (!roundTrip(port, search)) {
            std::fprintf(stderr, "the raw search failed\n");
            return 1;
        }
        raw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        begin = Clock::now();
        const nlohmann::json answer = exchange(call);
        if (!answer.contains("result") || answer["result"].value("isError", false)) {
            std::fprintf(stderr, "the companion's search failed: %s\n", answer.dump().substr(0, 300).c_str());
            return 1;
        }
        tool.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    companion.closeWriteChannel();
    companion.waitForFinished();
    std::printf("search, worst case (3 groups x 20 matches, longest occurrences), %d requests\n", requests);
    std::printf("  raw HTTP        p50 %.3f ms  p95 %.3f ms\n", percentile(raw, 0.5), percentile(raw, 0.95));
    std::printf("  companion tool  p50 %.3f ms  p95 %.3f ms  (p95 ratio %.2f, target at most 2)\n", percentile(tool, 0.5),
                percentile(tool, 0.95), percentile(tool, 0.95) / percentile(raw, 0.95));
    bench.figure("search_raw_p95", percentile(raw, 0.95), "ms");
    bench.figure("search_tool_p95", percentile(tool, 0.95), "ms");
    bench.ratio("search_tool_over_raw_p95", percentile(tool, 0.95) / percentile(raw, 0.95), "raw HTTP search p95",
                benchlines::atMost(2));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 500;
    TemporaryFolder folder;
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x17);
    auto database = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
    for (int i = 0; i < 1000; ++i) {
        MeetingRow row = meeting("ID-" + std::to_string(i), "m-" + std::to_string(i), "Meeting " + std::to_string(i));
        row.startedAt = at(1'700'000'000 + i * 60);
        row.durationSeconds = 1800;
        if (!database->upsert(row, {}, {}, {}, {}, {}, std::nullopt)) return 1;
    }
    AssistantAccessOperations operations;
    operations.activeWorkspace = [] { return WorkspaceID::personal(); };
    operations.meetingPage = [database](WorkspaceID workspace, std::int64_t page, std::int64_t size, AssistantMeetingFilters filters) {
        return awaitOnWorker([=] { return database->assistantMeetingPage(workspace, page, size, filters); });
    };
    operations.workspaces = [database] { return awaitOnWorker([database] { return database->assistantWorkspaces(); }); };
    AssistantAccessServer server(0, token, std::move(operations));
    server.start();
    const std::uint16_t port = listening(server);

    std::vector<double> direct;
    std::vector<double> http;
    for (int i = 0; i < requests; ++i) {
        auto begin = Clock::now();
        if (!database->assistantMeetingPage(WorkspaceID::personal(), 1, 20, {})) return 1;
        direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        begin = Clock::now();
        if (!roundTrip(port)) return 1;
        http.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::printf("meeting list, %d requests, 1,000 meetings, page of 20\n", requests);
    std::printf("  database read   p50 %.3f ms  p95 %.3f ms\n", percentile(direct, 0.5), percentile(direct, 0.95));
    std::printf("  loopback HTTP   p50 %.3f ms  p95 %.3f ms  (p95 ratio %.2f)\n", percentile(http, 0.5), percentile(http, 0.95),
                percentile(http, 0.95) / percentile(direct, 0.95));
    bench.figure("list_database_p95", percentile(direct, 0.95), "ms");
    bench.figure("list_http_p95", percentile(http, 0.95), "ms");
    bench.ratio("list_http_over_database_p95", percentile(http, 0.95) / percentile(direct, 0.95), "database read p95");
    for (const int clients : {8, 128}) {
        const Throughput t = concurrent(server, port, clients, requests * 2);
        std::printf("  %3d clients     %.0f requests/s  failures %d  most open %d (cap %d)\n", clients, t.perSecond, t.failures,
                    t.mostOpen, LoopbackHTTPServer::maximumConnections);
        const std::string clientsName = "clients_" + std::to_string(clients);
        bench.figure(clientsName + "_requests_per_second", t.perSecond, "req/s");
        bench.figure(clientsName + "_failures", t.failures, "count", benchlines::atMost(0));
        bench.figure(clientsName + "_most_open", t.mostOpen, "count",
                     benchlines::atMost(LoopbackHTTPServer::maximumConnections));
    }
    return searchThroughCompanion(folder.path(), std::max(20, requests / 5));
}
