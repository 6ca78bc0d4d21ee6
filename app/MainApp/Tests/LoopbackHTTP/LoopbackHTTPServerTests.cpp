#include "LoopbackHTTP/LoopbackHTTPServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->state().kind == LoopbackServerState::Kind::ready; }, 30'000));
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

int openDescriptors()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator {}));
}

// A client from outside the event loop: plain blocking-free sockets on their own thread.
int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd writable {fd, POLLOUT, 0};
    if (::poll(&writable, 1, 5000) != 1 || (writable.revents & (POLLERR | POLLHUP)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(LoopbackServer, StalledConnectionsNeverDelayACompleteRequestAndEachEndsAtItsOwnDeadline)
{
    using Clock = std::chrono::steady_clock;
    struct Stalled {
        int fd = -1;
        Clock::time_point connected;
        std::optional<Clock::time_point> closed;
    };
    const int idleDescriptors = openDescriptors();
    std::vector<Stalled> stalled(300);
    std::optional<std::chrono::milliseconds> answeredAfter;
    std::string answer;
    std::atomic<bool> done = false;

    std::thread outside([&] {
        for (Stalled& s : stalled) {
            s.fd = connectTo(port);
            s.connected = Clock::now();
            if (s.fd >= 0) {
                (void)::write(s.fd, "GET /stalled HTTP/1.1\r\n", 23);  // one header line, then nothing
            }
        }
        const auto asked = Clock::now();
        if (const int fd = connectTo(port); fd >= 0) {
            const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            (void)::write(fd, request.data(), request.size());
            for (pollfd readable {fd, POLLIN, 0}; ::poll(&readable, 1, 15'000) == 1;) {
                char chunk[4096];
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                answer.append(chunk, std::size_t(n));
            }
            answeredAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
            ::close(fd);
        }
        // Every stalled socket must see its end; give each its deadline and a little more.
        const auto giveUp = Clock::now() + LoopbackHTTPServer::requestTimeout + 3s;
        for (std::size_t left = stalled.size(); left > 0 && Clock::now() < giveUp;) {
            std::vector<pollfd> watched;
            std::vector<Stalled*> owners;
            for (Stalled& s : stalled) {
                if (s.fd >= 0 && !s.closed) {
                    watched.push_back({s.fd, POLLIN, 0});
                    owners.push_back(&s);
                }
            }
            left = watched.size();
            if (left == 0 || ::poll(watched.data(), watched.size(), 100) <= 0) {
                continue;
            }
            for (std::size_t i = 0; i < watched.size(); ++i) {
                char byte;
                if (watched[i].revents != 0 && ::read(watched[i].fd, &byte, 1) <= 0) {
                    owners[i]->closed = Clock::now();
                }
            }
        }
        for (Stalled& s : stalled) {
            if (s.fd >= 0) {
                ::close(s.fd);
            }
        }
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60'000);
    outside.join();
    ASSERT_TRUE(finished);

    ASSERT_TRUE(answeredAfter);
    EXPECT_LT(*answeredAfter, 1s) << "answered after " << answeredAfter->count() << " ms";
    EXPECT_TRUE(answer.ends_with("GET /health []")) << answer;
    int neverClosed = 0;
    for (const Stalled& s : stalled) {
        ASSERT_GE(s.fd, 0) << "the queue holds the burst";
        if (!s.closed) {
            ++neverClosed;
            continue;
        }
        EXPECT_LE(*s.closed - s.connected, LoopbackHTTPServer::requestTimeout + 1s);
    }
    EXPECT_EQ(neverClosed, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->openConnections() == 0 && openDescriptors() == idleDescriptors; }, 30'000))
        << server->openConnections() << " connections, " << openDescriptors() << " descriptors against " << idleDescriptors;
}

// More clients than the cap, each connected before any writes its request (as a burst whose
// writers are not scheduled yet): a connection that has sent nothing is not taken for a stalled one.
TEST_F(LoopbackServer, ABurstOverTheCapIsAnsweredWhole)
{
    const int clients = 2 * LoopbackHTTPServer::maximumConnections;
    std::vector<int> fds;
    std::vector<std::string> answers(static_cast<std::size_t>(clients));
    std::atomic<bool> done = false;
    std::atomic<bool> connected = false;
    std::atomic<bool> atTheCap = false;
    std::thread outside([&] {
        for (int i = 0; i < clients; ++i) {
            fds.push_back(connectTo(port));
        }
        connected = true;
        // Write only once the server holds as many silent connections as it may.
        while (!atTheCap) {
            std::this_thread::sleep_for(1ms);
        }
        const std::string request = "GET /burst HTTP/1.1\r\n\r\n";
        for (const int fd : fds) {
            if (fd >= 0) {
                (void)::write(fd, request.data(), request.size());
            }
        }
        // Read until every connection has ended or nothing has moved for 15 s.
        std::vector<bool> ended(fds.size(), false);
        for (bool any = true; any;) {
            std::vector<pollfd> watched;
            std::vector<std::size_t> owners;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i] >= 0 && !ended[i]) {
                    watched.push_back({fds[i], POLLIN, 0});
                    owners.push_back(i);
                }
            }
            any = !watched.empty() && ::poll(watched.data(), watched.size(), 15'000) > 0;
            for (std::size_t k = 0; any && k < watched.size(); ++k) {
                if (watched[k].revents == 0) {
                    continue;
                }
                char chunk[4096];
                const ssize_t n = ::read(watched[k].fd, chunk, sizeof chunk);
                if (n <= 0) {
                    ended[owners[k]] = true;
                } else {
                    answers[owners[k]].append(chunk, std::size_t(n));
                }
            }
        }
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        done = true;
    });
    (void)QTest::qWaitFor([&] { return connected && server->openConnections() == LoopbackHTTPServer::maximumConnections; }, 30'000);
    QCoreApplication::processEvents();  // the next pending connection is looked at
    atTheCap = true;
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 120'000);
    outside.join();
    ASSERT_TRUE(finished);
    int unanswered = 0;
    for (int i = 0; i < clients; ++i) {
        ASSERT_GE(fds[std::size_t(i)], 0) << "the queue holds the burst";
        unanswered += answers[std::size_t(i)].ends_with("GET /burst []") ? 0 : 1;
    }
    EXPECT_EQ(unanswered, 0) << "of " << clients;
}

TEST_F(LoopbackServer, StartStopAndATakenPort)
{
    server->start();
    EXPECT_EQ(server->state(), LoopbackServerState::ready(port)) << "a second start keeps the listener";
    LoopbackHTTPServer rival(port, "Rival", echo);
    rival.start();
    EXPECT_EQ(rival.state(), LoopbackServerState::portTaken(port)) << "fails at once, saying why";
    // This process holds the port, so the system can tell who does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rival.state().holder.has_value(); }, 30'000));
    EXPECT_EQ(rival.state().holder->pid, ::getpid());
    {
        LoopbackHTTPServer gone(port, "Gone", echo);
        gone.start();  // fails; its lookup of the holder is still running when it goes
    }
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30'000));
    QCoreApplication::processEvents();  // an answer for the server that went must not arrive
    server->stop();
    EXPECT_EQ(server->state().kind, LoopbackServerState::Kind::idle);
    rival.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rival.state() == LoopbackServerState::ready(port); }, 30'000))
        << "a start after failing builds a new listener";
}

// Whatever address the listener took, the port's holder is found, and nothing once it is closed.
TEST(PortHolder, NamesTheProcessListeningOnThePort)
{
    std::ifstream comm("/proc/self/comm");
    std::string ownName;
    std::getline(comm, ownName);
    const QHostAddress addresses[] = {QHostAddress::LocalHost, QHostAddress::AnyIPv4, QHostAddress::Any};
    for (const QHostAddress& address : addresses) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(address, 0));
        const auto port = listener.serverPort();
        EXPECT_EQ(findPortHolder(port), (PortHolder {::getpid(), ownName}));
        listener.close();
        EXPECT_EQ(findPortHolder(port), std::nullopt);
    }
}

}  // namespace
