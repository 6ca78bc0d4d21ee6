#include "Assistants/AssistantAccessServer.h"
#include "Debug/RPCServerController.h"
#include "LoopbackHTTP/TokenFile.h"

#include "TemporaryFolder.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

namespace {

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The status of a health request with this token, 0 when nothing answers.
int healthStatus(std::uint16_t port, const std::string& token)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const std::string request = "GET /internal/v5/health HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    socket.write(request.data(), qint64(request.size()));
    QByteArray received;
    (void)QTest::qWaitFor([&] {
        received += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 3000);
    received += socket.readAll();
    return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0;
}

class AccessSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        tokenFile = folder / "data" / ".mcp-token";
        controller = std::make_unique<RPCServerController>(RPCServerController::Hooks {
            [this] { return consent; },
            [this] { return environmentForced && consent; },
            [this] { return LoopbackServerSecurity::rotateToken(tokenFile).has_value(); },
        });
    }

    void activate()
    {
        controller->activate([this]() -> std::unique_ptr<RPCServing> {
            const auto token = AssistantAccessServer::tokenForNewServer(tokenFile);
            if (!token) {
                return nullptr;
            }
            AssistantAccessOperations operations;
            operations.appVersion = "1.0";
            return std::make_unique<AssistantAccessServer>(0, *token, std::move(operations));
        });
    }

    std::uint16_t runningPort()
    {
        auto* server = dynamic_cast<AssistantAccessServer*>(controller->server());
        if (!server) {
            return 0;
        }
        (void)QTest::qWaitFor([&] { return server->boundPort().has_value(); }, 3000);
        return server->boundPort().value_or(0);
    }

    TemporaryFolder folder;
    std::filesystem::path tokenFile;
    bool consent = false;
    bool environmentForced = false;
    std::unique_ptr<RPCServerController> controller;
};

TEST_F(AccessSwitch, ConsentStartsWithANewTokenAndWithdrawalFreesThePort)
{
    environmentForced = true;
    activate();
    EXPECT_EQ(controller->server(), nullptr) << "the variable alone starts nothing";
    EXPECT_FALSE(std::filesystem::exists(tokenFile));

    std::filesystem::create_directories(tokenFile.parent_path());
    std::ofstream(tokenFile) << "old-token";
    ::chmod(tokenFile.c_str(), 0644);
    consent = true;
    controller->apply();
    const std::string token = fileText(tokenFile);
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
    struct stat info {};
    ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::uint16_t port = runningPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(healthStatus(port, token), 200);
    EXPECT_EQ(healthStatus(port, "old-token"), 401);

    controller->apply();
    EXPECT_EQ(fileText(tokenFile), token) << "consent that stays active keeps server and token";

    consent = false;
    controller->apply();
    EXPECT_EQ(controller->server(), nullptr);
    EXPECT_EQ(healthStatus(port, token), 0) << "the port is free again";

    consent = true;
    controller->apply();
    EXPECT_NE(fileText(tokenFile), token) << "given again: a new token";
    EXPECT_EQ(healthStatus(runningPort(), fileText(tokenFile)), 200);
}

TEST_F(AccessSwitch, AtLaunchTheExistingTokenIsKept)
{
    std::filesystem::create_directories(tokenFile.parent_path());
    std::ofstream(tokenFile) << "  earlier-token\n";
    consent = true;
    activate();
    EXPECT_EQ(healthStatus(runningPort(), "earlier-token"), 200);
    EXPECT_EQ(fileText(tokenFile), "  earlier-token\n");
}

TEST_F(AccessSwitch, AnUnwritableTokenFileStartsNoServer)
{
    // A file where the data folder should be: no one, root included, can write the token.
    std::ofstream(folder / "data") << "not a folder";
    activate();
    consent = true;
    controller->apply();
    EXPECT_EQ(controller->server(), nullptr);
    EXPECT_TRUE(controller->failed());
    consent = false;
    controller->apply();
    EXPECT_FALSE(controller->failed());
}

TEST(TokenRotation, AFailingRandomSourceFallsBackToAUUID)
{
    TemporaryFolder folder;
    const auto token = LoopbackServerSecurity::rotateToken(folder / ".mcp-token", [](std::span<std::uint8_t>) { return false; });
    ASSERT_TRUE(token);
    EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(fileText(folder / ".mcp-token"), *token);
}

}  // namespace
