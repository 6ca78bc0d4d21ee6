// Runtime endpoint, policy, errors and the health verdict.
#include "Inference/LlamaRuntime.h"

#include "TemporaryFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

TEST(LlamaHealthVerdict, StatusAndBodyDecide)
{
    struct Case {
        std::optional<int> status;
        std::string body;
        LlamaHealthVerdict expected;
    };
    const Case cases[] = {
        {std::nullopt, "ok", LlamaHealthVerdict::notReady},
        {200, "", LlamaHealthVerdict::ready},
        {299, "Loading model", LlamaHealthVerdict::ready},
        {199, "", LlamaHealthVerdict::notReady},
        {300, "", LlamaHealthVerdict::notReady},
        {404, "no slot available", LlamaHealthVerdict::notReady},
        {500, "", LlamaHealthVerdict::notReady},
        {503, R"({"error":{"message":"no slot available"}})", LlamaHealthVerdict::ready},
        {503, "All busy: NO SLOT Available right now", LlamaHealthVerdict::ready},
        {503, R"({"error":{"message":"Loading model"}})", LlamaHealthVerdict::notReady},
        {503, "", LlamaHealthVerdict::notReady},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(healthVerdict(c.status, c.body), c.expected) << c.status.value_or(-1) << " " << c.body;
    }
}

TEST(LlamaEndpoint, KeysAreFreshLowerCaseHex)
{
    const auto first = LlamaEndpoint::randomAPIKey();
    const auto second = LlamaEndpoint::randomAPIKey();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}"))) << first;
    EXPECT_TRUE(std::regex_match(second, std::regex("[0-9a-f]{64}"))) << second;
    EXPECT_NE(first, second);
}

TEST(LlamaEndpoint, FreePortCanBeBoundRightAfter)
{
    const auto port = LlamaEndpoint::freeLoopbackPort();
    ASSERT_TRUE(port);
    EXPECT_GE(*port, 1);
    EXPECT_LE(*port, 65535);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(*port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(LlamaEndpoint, URLsAreComposedFromThePort)
{
    const auto endpoint = LlamaEndpoint::make(50123, "k");
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    EXPECT_EQ(endpoint.healthURL, "http://127.0.0.1:50123/health");
    EXPECT_EQ(endpoint.baseURL, "http://127.0.0.1:50123/v1");
    EXPECT_NE(endpoint, LlamaEndpoint::make(50123, "other"));
}

TEST(LlamaSupervisorPolicy, LiveValuesAndEveryFieldCounts)
{
    LlamaSupervisorPolicy built;
    built.healthFastInterval = 0.1;
    built.healthFastWindow = 2.0;
    built.healthSlowInterval = 0.25;
    built.healthTimeout = 30.0;
    built.idleShutdown = 300.0;
    built.terminationGrace = 2.0;
    built.quitGrace = 0.25;
    built.serverSleepIdle = 120.0;
    built.chatPresetExtras = {};
    built.contextWait = 300.0;
    built.backoffCap = 30.0;
    built.breakerThreshold = 3;
    built.breakerWindow = 600.0;
    EXPECT_EQ(LlamaSupervisorPolicy::live(), built);

    const std::vector<std::function<void(LlamaSupervisorPolicy&)>> changes{
        [](auto& p) { p.healthFastInterval = 0.2; }, [](auto& p) { p.healthFastWindow = 1; },
        [](auto& p) { p.healthSlowInterval = 1; },   [](auto& p) { p.healthTimeout = 1; },
        [](auto& p) { p.idleShutdown = 1; },         [](auto& p) { p.terminationGrace = 1; },
        [](auto& p) { p.quitGrace = 1; },            [](auto& p) { p.serverSleepIdle = 1; },
        [](auto& p) { p.chatPresetExtras["temp"] = "1"; },
        [](auto& p) { p.contextWait = 1; },          [](auto& p) { p.backoffCap = 1; },
        [](auto& p) { p.breakerThreshold = 4; },     [](auto& p) { p.breakerWindow = 1; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto changed = LlamaSupervisorPolicy::live();
        changes[i](changed);
        EXPECT_NE(changed, LlamaSupervisorPolicy::live()) << "field " << i;
    }
}

TEST(LlamaSupervisorPolicy, RestartDelayDoublesUpToTheCap)
{
    const auto live = LlamaSupervisorPolicy::live();
    EXPECT_DOUBLE_EQ(live.restartDelay(1), 0.5);
    EXPECT_DOUBLE_EQ(live.restartDelay(2), 1.0);
    EXPECT_DOUBLE_EQ(live.restartDelay(7), 30.0);
    EXPECT_DOUBLE_EQ(live.restartDelay(60), 30.0);
}

TEST(LlamaRuntimeError, Descriptions)
{
    EXPECT_EQ(LlamaRuntimeError::contextTooSmall(16384, 8192).userMessage(),
              "The built-in runtime is busy with other work. Try again in a moment.");
    EXPECT_EQ(LlamaRuntimeError::notReady("Exactly this.").userMessage(), "Exactly this.");
    EXPECT_EQ(LlamaRuntimeError::contextTooSmall(2, 1), LlamaRuntimeError::contextTooSmall(2, 1));
    EXPECT_NE(LlamaRuntimeError::contextTooSmall(2, 1), LlamaRuntimeError::contextTooSmall(2, 3));
}

namespace {

std::filesystem::path makeFile(const std::filesystem::path& path, std::filesystem::perms perms)
{
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, perms);
    return path;
}

}  // namespace

TEST(BundledRuntime, FindsTheNamedOrNeighbouringExecutable)
{
    using std::filesystem::perms;
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::create_directories(folder / "plain");
    const auto named = makeFile(folder / "server", perms::owner_all);
    const auto beside = makeFile(folder / "bin" / "llama-server", perms::owner_all);
    makeFile(folder / "plain" / "llama-server", perms::owner_read | perms::owner_write);
    std::filesystem::create_directories(folder / "dir" / "llama-server");

    struct Case {
        const char* name;
        Environment environment;
        std::filesystem::path executableFolder;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"named absolute", {{BundledRuntime::serverVariable, named.string()}}, folder / "bin", named},
        {"named relative", {{BundledRuntime::serverVariable, "server"}}, folder / "bin", std::nullopt},
        {"named missing", {{BundledRuntime::serverVariable, (folder / "nope").string()}}, folder / "bin", std::nullopt},
        {"beside", {}, folder / "bin", beside},
        {"beside without execute permission", {}, folder / "plain", std::nullopt},
        {"beside is a folder", {}, folder / "dir", std::nullopt},
        {"no folder", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BundledRuntime::serverURL(c.environment, c.executableFolder), c.expected) << c.name;
    }
}
