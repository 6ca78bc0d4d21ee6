// Against s3rver, an S3 server of its own: our signatures, its listing pages, objects s3cmd wrote.
#include "Offload/Destinations/S3Destination.h"

#include "DestinationTestFiles.h"
#include "S3TestServer.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace destinationtests;

namespace {

struct S3rverFixture : ::testing::Test {
    static inline std::unique_ptr<TestCertificates> certificates;
    static inline std::unique_ptr<S3rverServer> server;

    static void SetUpTestSuite()
    {
        if (!fs::exists(TALLYHOLLOW_S3RVER_CLI)) return;
        certificates = std::make_unique<TestCertificates>();
        server = std::make_unique<S3rverServer>(*certificates, TALLYHOLLOW_S3RVER_RUN, TALLYHOLLOW_S3RVER_CLI,
                                                "recordings");
    }
    static void TearDownTestSuite()
    {
        server.reset();
        certificates.reset();
    }
    void SetUp() override
    {
        if (!server) GTEST_SKIP() << "@20minutes/s3rver is not installed (npm)";
    }

    S3Destination destination(const std::string& prefix) const
    {
        return S3Destination("ID", "s3rver",
                             {"127.0.0.1:" + std::to_string(server->port()), "us-east-1", "recordings", prefix,
                              S3rverServer::accessKey},
                             S3rverServer::secret, {certificates->ca});
    }

    TemporaryFolder local;
};

}  // namespace

TEST_F(S3rverFixture, RoundTripsAndReadsWhatS3cmdWrote)
{
    const auto s3 = destination("meetings/");
    const auto bytes = patterned(400'000, 11);
    writeFile(local.path() / "a b+.sealed", bytes);
    ASSERT_TRUE(s3.upload(local.path() / "a b+.sealed", "a b+.sealed"));
    EXPECT_EQ(s3.head("a b+.sealed").value(), RemoteObject {400'000});
    EXPECT_EQ(s3.head("missing.sealed").value(), std::nullopt);
    ASSERT_TRUE(s3.download("a b+.sealed", local.path() / "back"));
    EXPECT_EQ(readFile(local.path() / "back"), bytes);

    const auto probe = s3.testConnection();
    EXPECT_TRUE(probe.canRead && probe.canWrite && probe.canDelete) << probe;
    EXPECT_EQ(probe.usedBytes, 400'000);

    // An object put there by s3cmd, read back byte for byte.
    const auto fromS3cmd = patterned(250'000, 7);
    writeFile(local.path() / "s3cmd.sealed", fromS3cmd);
    writeFile(local.path() / "s3cfg", "[default]\naccess_key = S3RVER\nsecret_key = S3RVER\n");
    const auto endpoint = QString::fromStdString("127.0.0.1:" + std::to_string(server->port()));
    runS3cmd({"-c", QString::fromStdString((local.path() / "s3cfg").string()), "--host", endpoint, "--host-bucket",
              endpoint, "--ca-certs", QString::fromStdString(certificates->ca.string()), "--region", "us-east-1",
              "put", QString::fromStdString((local.path() / "s3cmd.sealed").string()),
              "s3://recordings/meetings/s3cmd.sealed"});
    ASSERT_TRUE(s3.download("s3cmd.sealed", local.path() / "from-s3cmd"));
    EXPECT_EQ(readFile(local.path() / "from-s3cmd"), fromS3cmd);
}

TEST_F(S3rverFixture, CountsUsageOverThreePages)
{
    const auto s3 = destination("pages/");
    writeFile(local.path() / "one", std::string(3, 'x'));
    for (int i = 0; i < 2'500; ++i) {
        ASSERT_TRUE(s3.upload(local.path() / "one", "k" + std::to_string(i))) << i;
    }
    EXPECT_EQ(s3.measureUsage().value(), 7'500);
}

TEST_F(S3rverFixture, RefusedCredentialsAreNamedWithTheServersCode)
{
    const std::string endpoint = "127.0.0.1:" + std::to_string(server->port());
    const struct {
        const char* what;
        std::string accessKey;
        std::string secret;
        std::string code;
    } cases[] = {
        {"wrong secret", S3rverServer::accessKey, "wrong", "SignatureDoesNotMatch"},
        {"unknown access key", "NOBODY", S3rverServer::secret, "InvalidAccessKeyId"},
    };
    for (const auto& c : cases) {
        const S3Destination s3("ID", "s3rver", {endpoint, "us-east-1", "recordings", "", c.accessKey}, c.secret,
                               {certificates->ca});
        const std::string cause = "The server refused the credentials (" + c.code + ").";
        EXPECT_EQ(s3.testConnection(), ConnectionProbe::failed("Couldn't write a test object. Try again. " + cause))
            << c.what;
        EXPECT_EQ(s3.head("k").error().userMessage(), "The server refused the credentials.") << c.what;
    }
}
