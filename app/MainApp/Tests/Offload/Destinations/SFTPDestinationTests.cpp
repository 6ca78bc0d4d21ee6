#include "Offload/Destinations/SFTPDestination.h"
#include "Offload/Destinations/SFTPHostKey.h"
#include "Offload/Destinations/SFTPSessionPool.h"

#include "SSHTestServer.h"

#include "DestinationTestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <span>
#include <thread>

namespace fs = std::filesystem;
using namespace destinationtests;

namespace {

struct SFTPFixture : ::testing::Test {
    static inline std::unique_ptr<SSHTestServer> server;

    static void SetUpTestSuite() { server = std::make_unique<SSHTestServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    SFTPDestination destination(std::optional<std::string> pinned, std::string secret = SSHTestServer::passphrase,
                                std::string remotePath = {}) const
    {
        SFTPConfig config {"127.0.0.1",
                           server->port(),
                           currentUser(),
                           remotePath.empty() ? server->remote().string() + "/" : remotePath,
                           SFTPConfig::AuthMethod::privateKey,
                           server->userKey().file.string(),
                           std::move(pinned)};
        return SFTPDestination("ID", "SFTP", config, std::move(secret));
    }

    TemporaryFolder local;
};

}  // namespace

TEST_F(SFTPFixture, CapturingReadsTheKeyWithoutLoggingIn)
{
    const auto captured = destination(std::nullopt, "wrong passphrase").captureHostKey();
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(captured->hostKeyLine, server->hostKey().line);
    EXPECT_EQ(captured->fingerprint, server->hostKey().fingerprint);
    EXPECT_EQ(SFTPHostKey::fingerprint(server->hostKey().line), server->hostKey().fingerprint);

    // Without a confirmed key nothing is sent to the server.
    const auto unconfirmed = destination(std::nullopt);
    EXPECT_EQ(unconfirmed.testConnection(), ConnectionProbe::failed("This destination has no confirmed host key."));
    writeFile(local.path() / "a.sealed", "x");
    EXPECT_TRUE(unconfirmed.upload(local.path() / "a.sealed", "a.sealed")
                    .error()
                    .isOffload(OffloadError::Kind::destinationUnavailable));
    const auto probed = unconfirmed.probeAndCaptureHostKey();
    EXPECT_EQ(probed.hostKeyLine, server->hostKey().line);
    EXPECT_EQ(probed.probe.failure, "This destination has no confirmed host key.");
    EXPECT_TRUE(transientFiles(server->remote()).empty());
}

TEST_F(SFTPFixture, RoundTripsBytesAndNeverReplacesAnObject)
{
    const auto sftp = destination(server->hostKey().line);
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 5);
    writeFile(local.path() / "a.sealed", bytes);
    writeFile(local.path() / "empty.sealed", "");

    EXPECT_EQ(sftp.head("a.sealed").value(), std::nullopt);
    ASSERT_TRUE(sftp.upload(local.path() / "a.sealed", "a.sealed"));
    ASSERT_TRUE(sftp.upload(local.path() / "empty.sealed", "empty.sealed"));
    EXPECT_EQ(sftp.head("a.sealed").value(), RemoteObject {300'000});
    EXPECT_EQ(sftp.head("empty.sealed").value(), RemoteObject {0});
    EXPECT_EQ(readFile(server->remote() / "a.sealed"), bytes);

    writeFile(local.path() / "back", "replaced");
    ASSERT_TRUE(sftp.download("a.sealed", local.path() / "back"));
    EXPECT_EQ(readFile(local.path() / "back"), bytes);
    ASSERT_TRUE(sftp.download("empty.sealed", local.path() / "back"));
    EXPECT_EQ(readFile(local.path() / "back"), "");

    writeFile(local.path() / "other", "other");
    const auto again = sftp.upload(local.path() / "other", "a.sealed");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().userMessage(), "An object named \u201ca.sealed\u201d already exists in the destination.");
    EXPECT_EQ(readFile(server->remote() / "a.sealed"), bytes);
    EXPECT_TRUE(transientFiles(server->remote()).empty());

    CancellationToken cancel;
    cancel.cancel();
    EXPECT_EQ(sftp.upload(local.path() / "a.sealed", "c.sealed", cancel).error().kind,
              DestinationError::Kind::cancelled);
    EXPECT_TRUE(transientFiles(server->remote()).empty());
    EXPECT_EQ(sftp.head("c.sealed").value(), std::nullopt);
}

// Reads are asked for 64 KiB at a time, sixteen ahead of the one being written: sizes on each
// side of one block and of the blocks in flight, each arriving exactly, in order, once.
TEST_F(SFTPFixture, DownloadsEverySizeExactlyAndInOrder)
{
    const auto sftp = destination(server->hostKey().line);
    constexpr std::size_t block = 65536;
    constexpr std::size_t inFlight = 16 * block;
    const std::size_t sizes[] = {1,           block - 1, block,        block + 1,
                                 inFlight - 1, inFlight,  inFlight + 1, 3 * inFlight + block / 2 + 7};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const auto bytes = unrepeating(size, unsigned(size));
        writeFile(server->remote() / "sized.sealed", bytes);
        std::string handed;
        const auto fetched = sftp.downloadStreaming(
            "sized.sealed", local.path() / "back", [&](std::span<const std::uint8_t> got, std::uint64_t offset) {
                if (offset != handed.size()) return false;
                handed.append(reinterpret_cast<const char*>(got.data()), got.size());
                return true;
            });
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_TRUE(readFile(local.path() / "back") == bytes);
        EXPECT_TRUE(handed == bytes);
    }
}

TEST_F(SFTPFixture, ReadsWhatTheSftpCommandWrote)
{
    std::string bytes(150'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 3);
    writeFile(local.path() / "from-sftp.sealed", bytes);
    writeFile(local.path() / "batch", "put " + (local.path() / "from-sftp.sealed").string() + " " +
                                          (server->remote() / "from-sftp.sealed").string() + "\n");
    runTool("sftp", {"-b", QString::fromStdString((local.path() / "batch").string()), "-i",
                     QString::fromStdString(server->clientKey().file.string()), "-P", QString::number(server->port()),
                     "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                     QString::fromStdString(currentUser() + "@127.0.0.1")});
    const auto sftp = destination(server->hostKey().line);
    ASSERT_TRUE(sftp.download("from-sftp.sealed", local.path() / "back"));
    EXPECT_EQ(readFile(local.path() / "back"), bytes);
}

TEST_F(SFTPFixture, DeletesAnObjectAndCountsAnObjectGoneAsRemoved)
{
    const auto folder = server->remote() / "deleting";
    const auto sftp = destination(server->hostKey().line, SSHTestServer::passphrase, folder.string());
    EXPECT_TRUE(sftp.capabilities().canDelete);
    writeFile(local.path() / "a.sealed", "recording");
    ASSERT_TRUE(sftp.upload(local.path() / "a.sealed", "a.sealed"));
    ASSERT_TRUE(fs::exists(folder / "a.sealed"));

    const auto removed = sftp.deleteObject("a.sealed");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(folder / "a.sealed"));
    EXPECT_EQ(sftp.head("a.sealed").value(), std::nullopt);
    EXPECT_TRUE(sftp.deleteObject("a.sealed"));  // gone already
    EXPECT_TRUE(sftp.deleteObject("never-there.sealed"));

    // The folder left empty stays, as a volume's does, and takes the next upload.
    EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
    ASSERT_TRUE(sftp.upload(local.path() / "a.sealed", "a.sealed"));
    EXPECT_EQ(readFile(folder / "a.sealed"), "recording");

    // A download of what is not there says so.
    EXPECT_EQ(sftp.download("never-there.sealed", local.path() / "back").error().userMessage(),
              "The recording was not found in the destination.");
}

TEST_F(SFTPFixture, TheConnectionTestAndAChangedKey)
{
    const auto folder = server->remote() / "probe";
    fs::create_directories(folder / "inner");
    writeFile(folder / "one", std::string(1000, '1'));
    writeFile(folder / "inner" / "two", std::string(500, '2'));
    const auto sftp = destination(server->hostKey().line, SSHTestServer::passphrase, folder.string());
    const auto probe = sftp.testConnection();
    EXPECT_TRUE(probe.canRead && probe.canWrite && probe.canDelete) << probe;
    // The folder's files only: not ".", "..", nor a sub-folder or what it holds.
    EXPECT_EQ(probe.usedBytes, 1000);
    EXPECT_TRUE(transientFiles(folder).empty());
    const auto same = sftp.probeAndCaptureHostKey();
    EXPECT_EQ(same.probe.failure, std::nullopt);
    EXPECT_EQ(same.hostKeyLine, server->hostKey().line);

    // The server presents another key than the one confirmed.
    const SSHKeyPair other(local.path() / "other", "");
    const auto changed = destination(other.line);
    const auto captured = changed.probeAndCaptureHostKey();
    EXPECT_EQ(captured.probe, ConnectionProbe::failed("The server\u2019s host key changed. Verify its fingerprint "
                                                      "before trusting the new key."));
    EXPECT_EQ(captured.hostKeyLine, server->hostKey().line);
    EXPECT_EQ(captured.fingerprint, server->hostKey().fingerprint);
    EXPECT_EQ(changed.testConnection(), ConnectionProbe::failed("Couldn't connect to or write to the server. Try again."));
    EXPECT_FALSE(changed.head("a.sealed"));

    // The server is compared before the key file is read: a changed server is reported as
    // such whatever the state of the credentials.
    const struct {
        const char* what;
        std::string secret;
        fs::path keyFile;
    } credentials[] = {
        {"no passphrase", "", server->userKey().file},
        {"wrong passphrase", "wrong", server->userKey().file},
        {"missing key file", SSHTestServer::passphrase, local.path() / "nothing"},
    };
    for (const auto& c : credentials) {
        SFTPConfig config = changed.config();
        config.privateKeyPath = c.keyFile.string();
        const SFTPDestination edited("ID", "S", config, c.secret);
        EXPECT_EQ(edited.probeAndCaptureHostKey().probe.failure,
                  "The server\u2019s host key changed. Verify its fingerprint before trusting the new key.")
            << c.what;
        EXPECT_TRUE(edited.head("a.sealed").error().isOffload(OffloadError::Kind::hostKeyChanged)) << c.what;
    }

    // Each failure to get in says why.
    const std::string cannotConnect = "Couldn't connect to or write to the server. Try again.";
    const int closedPort = freeLoopbackPort();
    const SSHKeyPair stranger(local.path() / "stranger", "");
    SFTPConfig refused = sftp.config(), unknownName = sftp.config(), notAuthorised = sftp.config();
    refused.port = closedPort;
    unknownName.host = "nonexistent.invalid";
    notAuthorised.privateKeyPath = stranger.file.string();
    const struct {
        const char* what;
        SFTPConfig config;
        std::string secret;
        std::string cause;
    } failures[] = {
        {"nothing listening", refused, SSHTestServer::passphrase,
         "The server at 127.0.0.1:" + std::to_string(closedPort) + " refused the connection."},
        {"unknown name", unknownName, SSHTestServer::passphrase,
         "The server name \u201cnonexistent.invalid\u201d was not found."},
        {"key not authorised", notAuthorised, "", "The server refused the credentials."},
    };
    for (const auto& f : failures) {
        const SFTPDestination failing("ID", "S", f.config, f.secret);
        EXPECT_EQ(failing.testConnection(), ConnectionProbe::failed(cannotConnect + " " + f.cause)) << f.what;
        EXPECT_EQ(failing.head("x").error().userMessage(), f.cause) << f.what;
    }

    // Wrong passphrase, missing key file, ports out of range: errors, no probe passes.
    EXPECT_EQ(destination(server->hostKey().line, "wrong").head("x").error().kind, DestinationError::Kind::library);
    for (int port : {0, 70000}) {
        SFTPConfig config = sftp.config();
        config.port = port;
        EXPECT_FALSE(SFTPDestination("ID", "S", config, SSHTestServer::passphrase).head("x")) << port;
    }
    SFTPConfig missingKey = sftp.config();
    missingKey.privateKeyPath = (local.path() / "nothing").string();
    EXPECT_EQ(SFTPDestination("ID", "S", missingKey, "").head("x").error().kind, DestinationError::Kind::system);
}

namespace {

template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct SFTPSessions : ::testing::Test {
    SSHTestServer server;
    TemporaryFolder local;
    std::shared_ptr<SFTPSessionPool> pool = std::make_shared<SFTPSessionPool>();

    SFTPConfig config() const
    {
        return {"127.0.0.1", server.port(), currentUser(), server.remote().string(), SFTPConfig::AuthMethod::privateKey,
                server.userKey().file.string(), server.hostKey().line};
    }
    SFTPDestination destination(SFTPConfig settings, std::string secret = SSHTestServer::passphrase) const
    {
        return SFTPDestination("ID", "SFTP", std::move(settings), std::move(secret), pool);
    }
};

}  // namespace

TEST_F(SFTPSessions, AMoveLogsInOnceAndADroppedConnectionIsReplacedOnce)
{
    const auto bytes = patterned(300'000, 11);
    writeFile(local.path() / "a.sealed", bytes);
    const auto sftp = destination(config());

    // A move's steps, and the next use through a new value as the store makes one.
    EXPECT_EQ(sftp.head("a.sealed").value(), std::nullopt);
    ASSERT_TRUE(sftp.upload(local.path() / "a.sealed", "a.sealed"));
    EXPECT_EQ(sftp.head("a.sealed").value(), RemoteObject {300'000});
    ASSERT_TRUE(sftp.download("a.sealed", local.path() / "back"));
    EXPECT_EQ(readFile(local.path() / "back"), bytes);
    EXPECT_EQ(destination(config()).head("a.sealed").value(), RemoteObject {300'000});
    EXPECT_EQ(pool->connectionsOpened(), 1);
    EXPECT_EQ(pool->idleConnections(), 1u);

    server.dropConnections();
    EXPECT_EQ(sftp.head("a.sealed").value(), RemoteObject {300'000});
    EXPECT_EQ(pool->connectionsOpened(), 2);
    server.dropConnections();
    ASSERT_TRUE(sftp.upload(local.path() / "a.sealed", "b.sealed"));
    server.dropConnections();
    ASSERT_TRUE(sftp.download("b.sealed", local.path() / "back"));
    EXPECT_EQ(readFile(local.path() / "back"), bytes);
    EXPECT_EQ(pool->connectionsOpened(), 4);
    EXPECT_TRUE(transientFiles(server.remote()).empty());

    // The replacement meets the server's key check again.
    const auto pinned = config();
    server.restartWithNewHostKey();
    EXPECT_TRUE(sftp.head("a.sealed").error().isOffload(OffloadError::Kind::hostKeyChanged));
    EXPECT_EQ(pool->idleConnections(), 0u);
    EXPECT_EQ(pool->connectionsOpened(), 4);
    EXPECT_TRUE(destination(pinned).upload(local.path() / "a.sealed", "c.sealed").error().isOffload(
        OffloadError::Kind::hostKeyChanged));
    EXPECT_FALSE(fs::exists(server.remote() / "c.sealed"));
}

TEST_F(SFTPSessions, OtherSettingsNeverRideAnOpenConnection)
{
    ASSERT_TRUE(destination(config()).head("a.sealed"));
    ASSERT_EQ(pool->idleConnections(), 1u);

    // Each differs from the connection waiting in the pool and must fail on its own.
    const SSHKeyPair other(local.path() / "other", "");
    auto otherKey = config();
    otherKey.pinnedHostKey = other.line;
    auto otherUser = config();
    otherUser.username = "nobody-here";
    const struct {
        const char* what;
        SFTPDestination destination;
    } cases[] = {
        {"wrong passphrase", destination(config(), "wrong")},
        {"another confirmed key", destination(otherKey)},
        {"another user", destination(otherUser)},
    };
    for (const auto& c : cases) EXPECT_FALSE(c.destination.head("a.sealed")) << c.what;
    EXPECT_EQ(pool->connectionsOpened(), 1);
    EXPECT_EQ(pool->idleConnections(), 1u);

    // An edit closes the destination's connections, also one in use at the time.
    pool->forget("ID");
    EXPECT_EQ(pool->idleConnections(), 0u);
    {
        HostKeyCheck check {config().pinnedHostKey};
        auto lease = SFTPSessionPool::acquire(pool, "ID", config(), SSHTestServer::passphrase, check);
        ASSERT_TRUE(lease);
        pool->forget("ID");
    }
    EXPECT_EQ(pool->idleConnections(), 0u);
    ASSERT_TRUE(destination(config()).head("a.sealed"));
    EXPECT_EQ(pool->connectionsOpened(), 3);
    EXPECT_EQ(pool->idleConnections(), 1u);
}

TEST_F(SFTPSessions, AnIdleConnectionIsClosed)
{
    pool = std::make_shared<SFTPSessionPool>(std::chrono::milliseconds(1));
    ASSERT_TRUE(destination(config()).head("a.sealed"));
    EXPECT_TRUE(eventually([&] { return pool->idleConnections() == 0; }));
    ASSERT_TRUE(destination(config()).head("a.sealed"));
    EXPECT_EQ(pool->connectionsOpened(), 2);
}

namespace {

// A destination on the fault server whose key was captured first and then confirmed.
SFTPDestination passwordDestination(const SFTPFaultServer& server)
{
    SFTPConfig config {"127.0.0.1", server.port(), "ann", server.remote().string(), SFTPConfig::AuthMethod::password,
                       "", std::nullopt};
    config.pinnedHostKey = SFTPDestination("ID", "S", config, "").captureHostKey().value().hostKeyLine;
    return SFTPDestination("ID", "SFTP", config, SFTPFaultServer::password);
}

}  // namespace

TEST(SFTPFaults, PasswordLoginsAndServersThatMisbehave)
{
    TemporaryFolder local;
    const auto bytes = patterned(200'000, 29);
    writeFile(local.path() / "a.sealed", bytes);
    {
        // Replies shorter than asked: the fetch goes on from where each ended.
        SFTPFaultServer server(TALLYHOLLOW_SFTP_FAULT_SERVER, "short-reads");
        const auto sftp = passwordDestination(server);
        ASSERT_TRUE(sftp.upload(local.path() / "a.sealed", "a.sealed"));
        ASSERT_TRUE(sftp.download("a.sealed", local.path() / "back"));
        EXPECT_EQ(readFile(local.path() / "back"), bytes);
        // More than the reads kept in flight, every one of them answered short.
        const auto longer = unrepeating(17 * 65536 + 5, 3);
        writeFile(server.remote() / "longer.sealed", longer);
        ASSERT_TRUE(sftp.download("longer.sealed", local.path() / "back"));
        EXPECT_TRUE(readFile(local.path() / "back") == longer);
        const auto refused = SFTPDestination("ID", "S", sftp.config(), "wrong").head("a.sealed");
        EXPECT_EQ(refused.error().kind, DestinationError::Kind::library);
        EXPECT_EQ(refused.error().userMessage(), "The server refused the credentials.");
    }
    {
        SFTPFaultServer server(TALLYHOLLOW_SFTP_FAULT_SERVER, "empty-read");
        const auto sftp = passwordDestination(server);
        writeFile(server.remote() / "a.sealed", bytes);
        EXPECT_TRUE(sftp.download("a.sealed", local.path() / "back")
                        .error()
                        .isOffload(OffloadError::Kind::verificationFailed));
        EXPECT_EQ(sftp.testConnection(),
                  ConnectionProbe::failed("Couldn't connect to or write to the server. Try again."));
    }
    {
        SFTPFaultServer server(TALLYHOLLOW_SFTP_FAULT_SERVER, "no-size");
        const auto sftp = passwordDestination(server);
        writeFile(server.remote() / "a.sealed", bytes);
        EXPECT_TRUE(sftp.head("a.sealed").error().isOffload(OffloadError::Kind::verificationFailed));
        ASSERT_TRUE(sftp.download("a.sealed", local.path() / "back"));
        EXPECT_EQ(readFile(local.path() / "back"), "");
        EXPECT_EQ(sftp.head("missing").value(), std::nullopt);
    }
    {
        SFTPFaultServer server(TALLYHOLLOW_SFTP_FAULT_SERVER, "refuse-rename");
        const auto sftp = passwordDestination(server);
        const auto refused = sftp.upload(local.path() / "a.sealed", "a.sealed");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().userMessage(),
                  "Couldn't rename the upload file on the server: it reported a failure.");  // no name taken
        EXPECT_TRUE(fs::is_empty(server.remote()));
    }
}

TEST(SFTPFaults, AFolderThatRefusesWritesAndAFullDiskAreNamed)
{
    TemporaryFolder local;
    writeFile(local.path() / "a.sealed", patterned(100'000, 3));
    const std::string cannotConnect = "Couldn't connect to or write to the server. Try again.";
    for (const std::string fault : {"read-only", "full"}) {
        SCOPED_TRACE(fault);
        SFTPFaultServer server(TALLYHOLLOW_SFTP_FAULT_SERVER, fault);
        const auto sftp = passwordDestination(server);
        const std::string cause = fault == "full" ? "The destination has no space left."
                                                  : "Permission denied on \u201c" + server.remote().string() + "\u201d.";
        const auto uploaded = sftp.upload(local.path() / "a.sealed", "a.sealed");
        ASSERT_FALSE(uploaded);
        EXPECT_EQ(uploaded.error().userMessage(), cause);
        EXPECT_EQ(sftp.testConnection(), ConnectionProbe::failed(cannotConnect + " " + cause));
        EXPECT_FALSE(fs::exists(server.remote() / "a.sealed"));
    }
}

TEST(SFTPFaults, AServerWithANewKeyIsNotTrusted)
{
    std::optional<SFTPDestination> confirmed;
    {
        SFTPFaultServer first(TALLYHOLLOW_SFTP_FAULT_SERVER, "none");
        confirmed = passwordDestination(first);
        EXPECT_TRUE(confirmed->testConnection().canWrite);
    }
    SFTPFaultServer second(TALLYHOLLOW_SFTP_FAULT_SERVER, "none");
    auto config = confirmed->config();
    config.port = second.port();
    config.remotePath = second.remote().string();
    const SFTPDestination moved("ID", "SFTP", config, SFTPFaultServer::password);
    const auto captured = moved.probeAndCaptureHostKey();
    EXPECT_EQ(captured.probe.failure,
              "The server\u2019s host key changed. Verify its fingerprint before trusting the new key.");
    EXPECT_FALSE(captured.probe.canWrite);
    ASSERT_TRUE(captured.hostKeyLine);
    EXPECT_NE(captured.hostKeyLine, config.pinnedHostKey);
    EXPECT_EQ(captured.hostKeyLine, moved.captureHostKey().value().hostKeyLine);
    EXPECT_TRUE(fs::is_empty(second.remote()));  // nothing was written with the old trust
}
