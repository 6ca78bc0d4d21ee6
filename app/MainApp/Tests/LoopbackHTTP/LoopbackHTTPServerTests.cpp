#include "LoopbackHTTP/LoopbackHTTPServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Echoes what the route saw, so a test reads the parsed request back over the wire.
QCoro::Task<HTTPResponse> echo(HTTPRequest request)
{
    co_return HTTPResponse {200, "OK", request.method + " " + request.path + " [" + request.body + "]", "text/plain"};
}

class LoopbackServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<LoopbackHTTPServer>(0, "TestServer", echo);
        server->start();
        EXPECT_EQ(server->state().kind, LoopbackServerState::Kind::starting);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->state().kind == LoopbackServerState::Kind::ready; }));
        port = server->state().port;
    }

    std::unique_ptr<QTcpSocket> connectClient(int waitMilliseconds = 2000)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        // The event loop keeps running: the server accepts on this thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, waitMilliseconds));
        return socket;
    }

    // Everything the server sends until it closes; none when it closes without an answer.
    static QByteArray answerOf(QTcpSocket& socket, std::chrono::milliseconds limit = 3s)
    {
        QByteArray received;
        (void)QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            int(limit.count()));
        received += socket.readAll();
        return received;
    }

    std::unique_ptr<LoopbackHTTPServer> server;
    std::uint16_t port = 0;
};

TEST_F(LoopbackServer, OneRequestPerConnectionAnsweredAndClosed)
{
    struct Case {
        const char* name;
        std::vector<QByteArray> parts;  // written with a pause between
        QByteArray expected;  // empty: closed without an answer
    };
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\nConnection: close\r\n\r\n";
    const Case cases[] = {
        {"header and body in separate reads", {"POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "abcEXTRA"},
         answer + "POST /x [abc]"},
        {"short body then end of stream", {"POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"}, ""},
        {"malformed then end of stream", {"NONSENSE\r\n\r\n"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = connectClient();
        for (const QByteArray& part : c.parts) {
            socket->write(part);
            socket->flush();
            QTest::qWait(50);
        }
        if (c.expected.isEmpty()) {
            socket->disconnectFromHost();
        }
        EXPECT_EQ(answerOf(*socket), c.expected);
    }
}

TEST_F(LoopbackServer, TheBufferLimitIsSixtyFourKibibytes)
{
    for (const auto& [size, answered] : {std::pair {65'536, true}, std::pair {65'537, false}}) {
        SCOPED_TRACE(size);
        const QByteArray head = "GET / HTTP/1.1\r\nX: ";
        QByteArray request = head + QByteArray(size - head.size() - 4, 'a') + "\r\n\r\n";
        ASSERT_EQ(request.size(), size);
        auto socket = connectClient();
        socket->write(request);
        EXPECT_EQ(answerOf(*socket).startsWith("HTTP/1.1 200 OK"), answered);
    }
}

TEST_F(LoopbackServer, ASlowClientIsClosedAfterTenSeconds)
{
    auto socket = connectClient();
    socket->write("GET / HTTP/1.1\r\n");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(answerOf(*socket, 15s), QByteArray());
    EXPECT_GE(clock.elapsed(), 9'500);
    EXPECT_LT(clock.elapsed(), 13'000);
}

TEST_F(LoopbackServer, IdleSocketsNeverExceedTheCap)
{
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int highest = 0;
    for (int i = 0; i < 300; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        idle.push_back(std::move(socket));
        QCoreApplication::processEvents();
        highest = std::max(highest, server->openConnections());
    }
    (void)QTest::qWaitFor([&] {
        highest = std::max(highest, server->openConnections());
        return server->openConnections() == LoopbackHTTPServer::maximumConnections;
    }, 3000);
    EXPECT_EQ(highest, LoopbackHTTPServer::maximumConnections);
    // Closing idle sockets lets the waiting ones in, and a real request is answered in the end.
    idle.resize(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->openConnections() <= 20; }, 10'000));
    auto socket = connectClient(10'000);
    socket->write("GET /late HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answerOf(*socket, 12s).endsWith("GET /late []"));
    EXPECT_LE(server->openConnections(), LoopbackHTTPServer::maximumConnections);
}

TEST_F(LoopbackServer, StartStopAndATakenPort)
{
    server->start();
    EXPECT_EQ(server->state(), LoopbackServerState::ready(port)) << "a second start keeps the listener";
    LoopbackHTTPServer rival(port, "Rival", echo);
    rival.start();
    EXPECT_EQ(rival.state().kind, LoopbackServerState::Kind::failed);
    server->stop();
    EXPECT_EQ(server->state().kind, LoopbackServerState::Kind::idle);
    rival.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rival.state() == LoopbackServerState::ready(port); }))
        << "a start after failing builds a new listener";
}

}  // namespace
