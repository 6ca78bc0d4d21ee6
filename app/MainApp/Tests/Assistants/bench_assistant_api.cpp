// The assistant API's meeting list over real loopback HTTP beside the database read it wraps,
// in one run, on an encrypted database of 1,000 meetings; then requests per second with 8 and
// 128 clients at once, none failing and never more open connections than the server's cap.
//   bench_assistant_api [requests]   (default 500)
#include "Assistants/AssistantAccessServer.h"

#include "MeetingsTestSupport.h"
#include "Support/WorkerThreads.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace meetingstest;
using Clock = std::chrono::steady_clock;
const std::string token(64, 'b');

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

const QByteArray request = QByteArray("GET /internal/v5/meetings?page_size=20 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ")
                           + QByteArray::fromStdString(token) + "\r\n\r\n";

// One request on its own connection, the event loop turning meanwhile; false when it failed.
bool roundTrip(std::uint16_t port)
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
    while (!server.boundPort()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const std::uint16_t port = *server.boundPort();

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
    for (const int clients : {8, 128}) {
        const Throughput t = concurrent(server, port, clients, requests * 2);
        std::printf("  %3d clients     %.0f requests/s  failures %d  most open %d (cap %d)\n", clients, t.perSecond, t.failures,
                    t.mostOpen, LoopbackHTTPServer::maximumConnections);
    }
    return 0;
}
