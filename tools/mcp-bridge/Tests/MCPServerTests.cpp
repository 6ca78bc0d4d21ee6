// The JSON-RPC layer over real pipes with tools that take their time: answers leave as calls
// finish, and a cancelled call is never answered.
#include "MCPServer.h"
#include "StdioTransport.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using nlohmann::json;

QCoro::Task<json> slowTool(std::string name, json arguments)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(arguments.value("delay_ms", 0));
    co_await timer;
    co_return json {{"content", {{{"type", "text"}, {"text", name}}}}};
}

TEST(MCPServer, CallsAreAnsweredAsTheyFinishAndCancelledOnesNever)
{
    int argc = 0;
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance()) {
        application = std::make_unique<QCoreApplication>(argc, nullptr);
    }
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);  // the test's own end only
    StdioTransport transport(input[0], output[1]);
    MCPServer server(transport, {[] { return json::array(); }, slowTool});
    QObject::connect(&transport, &StdioTransport::lineReceived, &server, &MCPServer::handle);
    transport.connect();

    std::string received;
    std::vector<json> answers;
    const auto collect = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, std::size_t(n));
        }
        for (std::size_t end; (end = received.find('\n')) != std::string::npos;) {
            answers.push_back(json::parse(received.substr(0, end)));
            received.erase(0, end + 1);
        }
    };
    const auto send = [&](const json& message) {
        const std::string line = message.dump() + "\n";
        ASSERT_EQ(::write(input[1], line.data(), line.size()), ssize_t(line.size()));
    };
    const auto call = [](json id, int delay) {
        return json {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "t"}, {"arguments", {{"delay_ms", delay}}}}}};
    };

    send(call(1, 400));
    send(call("two", 10));
    send(call(3, 200));
    send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 3}, {"reason", "gone"}}}});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        collect();
        return answers.size() >= 2;
    }, 5000));
    QTest::qWait(100);
    send({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        collect();
        return answers.size() >= 3;
    }, 5000));
    QTest::qWait(50);
    collect();

    std::vector<json> ids;
    for (const json& answer : answers) {
        ids.push_back(answer["id"]);
    }
    EXPECT_EQ(ids, (std::vector<json> {"two", 1, 4})) << "the quick call first; the cancelled call 3 gets no answer";

    ::close(input[1]);
    ::close(output[0]);
}

}  // namespace
