#include "Offload/Destinations/S3Destination.h"

#include "S3TestServer.h"
#include "SSHTestServer.h"

#include "DestinationTestFiles.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace destinationtests;

namespace {

struct S3Fixture : ::testing::Test {
    static inline std::unique_ptr<TestCertificates> certificates;
    static inline std::unique_ptr<S3TestServer> server;

    static void SetUpTestSuite()
    {
        certificates = std::make_unique<TestCertificates>();
        server = std::make_unique<S3TestServer>(*certificates, TALLYHOLLOW_S3_STUB);
    }
    static void TearDownTestSuite()
    {
        server.reset();
        certificates.reset();
    }

    S3Destination destination(const std::string& bucket, const std::string& prefix = "meetings/",
                              const std::string& secret = S3TestServer::secret,
                              const std::string& accessKey = S3TestServer::accessKey) const
    {
        return S3Destination("ID", "S3", {"127.0.0.1:" + std::to_string(server->port()), "us-east-1", bucket, prefix,
                                          accessKey},
                             secret, {certificates->ca});
    }

    TemporaryFolder local;
};

}  // namespace

TEST_F(S3Fixture, RoundTripsBytesUnderEncodedKeysAndRefusesAnExistingKey)
{
    const auto s3 = destination("my bucket", "a b/");
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    writeFile(local.path() / "x.sealed", bytes);
    const std::string key = "r\xC3\xA9union +=~.sealed";

    EXPECT_EQ(s3.head(key).value(), std::nullopt);
    ASSERT_TRUE(s3.upload(local.path() / "x.sealed", key)) << s3.upload(local.path() / "x.sealed", key).error();
    EXPECT_EQ(s3.head(key).value(), RemoteObject {300'000});
    writeFile(local.path() / "back", "replaced");
    ASSERT_TRUE(s3.download(key, local.path() / "back"));
    EXPECT_EQ(readFile(local.path() / "back"), bytes);
    EXPECT_NE(server->requests().find("PUT /my%20bucket/a%20b/r%C3%A9union%20%2B%3D~.sealed"), std::string::npos);

    writeFile(local.path() / "other", "other");
    const auto again = s3.upload(local.path() / "other", key);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().isOffload(OffloadError::Kind::destinationUnavailable));
    EXPECT_EQ(again.error().userMessage(),
              "An object named \u201c" + key + "\u201d already exists in the destination.");
    ASSERT_TRUE(s3.download(key, local.path() / "back"));
    EXPECT_EQ(readFile(local.path() / "back"), bytes);

    EXPECT_TRUE(s3.deleteObject(key));
    EXPECT_TRUE(s3.deleteObject(key));  // gone already
    EXPECT_EQ(s3.head(key).value(), std::nullopt);
    EXPECT_TRUE(s3.download(key, local.path() / "none").error().isOffload(OffloadError::Kind::destinationUnavailable));
    for (const auto& entry : fs::directory_iterator(local.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".offload-transfer-")) << entry.path();
    }
}

TEST_F(S3Fixture, UsageCountsEveryPageAndStopsOnBadTokens)
{
    const auto s3 = destination("pages", "a/b/");
    fs::create_directories(server->root() / "pages");
    for (int i = 0; i < 2'500; ++i) {
        writeFile(server->root() / "pages" / ("a\x01" "b\x01" + std::to_string(i)), std::string(i % 7, 'x'));
    }
    writeFile(server->root() / "pages" / "other", std::string(1000, 'o'));
    std::int64_t expected = 0;
    for (int i = 0; i < 2'500; ++i) expected += i % 7;
    EXPECT_EQ(s3.measureUsage().value(), expected);
    const auto requests = server->requests();
    EXPECT_NE(requests.find("GET /pages?list-type=2&prefix=a%2Fb%2F\n"), std::string::npos);
    EXPECT_NE(requests.find("continuation-token=tok%2B%2F%3D2000&list-type=2&prefix=a%2Fb%2F"), std::string::npos);

    // The listing asks for the prefix as object names carry it.
    EXPECT_EQ(destination("pages", "/a//b/").measureUsage().value(), expected);

    // A token handed back again or an empty one ends the count; a listing that never ends
    // stops after 10,000 pages.
    for (const auto& [bucket, total] : std::vector<std::pair<std::string, std::int64_t>> {
             {"sametoken", 20}, {"emptytoken", 10}, {"endless", 100'000}}) {
        fs::create_directories(server->root() / bucket);
        writeFile(server->root() / bucket / "k", std::string(10, 'k'));
        EXPECT_EQ(destination(bucket, "").measureUsage().value(), total) << bucket;
    }

    // A size below zero, or sizes whose sum does not fit 64 bits, is not a usage figure.
    for (const std::string bucket : {"negative", "overflow"}) {
        const auto usage = destination(bucket, "").measureUsage();
        EXPECT_FALSE(usage) << bucket << ": " << usage.value_or(0);
    }
}

TEST_F(S3Fixture, ConnectionTestsSayWhatWorked)
{
    const std::string port = std::to_string(server->port());
    const std::string closedPort = std::to_string(freeLoopbackPort());
    const std::string cannotWrite = "Couldn't write a test object. Try again.";
    const auto at = [&](const std::string& endpoint, std::optional<std::filesystem::path> ca) {
        return S3Destination("ID", "S3", {endpoint, "us-east-1", "probe-ok", "", S3TestServer::accessKey},
                             S3TestServer::secret, {std::move(ca)});
    };
    struct Case {
        const char* what;
        S3Destination destination;
        ConnectionProbe expected;
    } cases[] = {
        {"passes", destination("probe-ok", ""), {true, true, true, 0, std::nullopt}},
        {"wrong secret", destination("probe-ok", "", "wrong secret"),
         ConnectionProbe::failed(cannotWrite + " The server refused the credentials (SignatureDoesNotMatch).")},
        {"unknown access key", destination("probe-ok", "", S3TestServer::secret, "AKIDUNKNOWN"),
         ConnectionProbe::failed(cannotWrite + " The server refused the credentials (InvalidAccessKeyId).")},
        {"bucket refused", destination("forbidden", ""),
         ConnectionProbe::failed(cannotWrite + " Permission denied on \u201cforbidden\u201d.")},
        {"server error", destination("broken", ""), ConnectionProbe::failed(cannotWrite)},
        {"read refused", destination("readonly-writes", ""),
         {false, true, false, std::nullopt,
          "Couldn't read back a test object. Try again. Permission denied on \u201creadonly-writes\u201d."}},
        {"nothing listening", at("127.0.0.1:" + closedPort, certificates->ca),
         ConnectionProbe::failed(cannotWrite + " The server at 127.0.0.1:" + closedPort + " refused the connection.")},
        {"unknown name", at("nonexistent.invalid:" + port, certificates->ca),
         ConnectionProbe::failed(cannotWrite + " The server name \u201cnonexistent.invalid\u201d was not found.")},
        {"untrusted certificate", at("127.0.0.1:" + port, std::nullopt),
         ConnectionProbe::failed(cannotWrite + " The certificate of 127.0.0.1 is not trusted.")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.destination.testConnection(), c.expected) << c.what;
    EXPECT_TRUE(fs::is_empty(server->root() / "readonly-writes"));  // its probe was removed again

    // No URL can be formed: a sentence, not a blank "Connected".
    const S3Destination noHost("ID", "S3", {"", "us-east-1", "b", "", "AK"}, "s");
    EXPECT_EQ(noHost.testConnection(), ConnectionProbe::failed("Couldn't reach the destination. Try again."));
    EXPECT_TRUE(noHost.head("k").error().isOffload(OffloadError::Kind::destinationUnavailable));
}

TEST_F(S3Fixture, HeadWithoutLengthIsEmptyAndTlsIsVerified)
{
    fs::create_directories(server->root() / "nolength");
    writeFile(server->root() / "nolength" / "k", "12345");
    EXPECT_EQ(destination("nolength", "").head("k").value(), RemoteObject {0});

    // Without the test authority the server is not trusted.
    const S3Destination untrusted("ID", "S3",
                                  {"127.0.0.1:" + std::to_string(server->port()), "us-east-1", "b", "",
                                   S3TestServer::accessKey},
                                  S3TestServer::secret);
    const auto refused = untrusted.head("k");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DestinationError::Kind::library);
    // The certificate names 127.0.0.1 and localhost, not another host.
    const S3Destination wrongName("ID", "S3",
                                  {"127.0.0.2:" + std::to_string(server->port()), "us-east-1", "b", "",
                                   S3TestServer::accessKey},
                                  S3TestServer::secret, {certificates->ca});
    EXPECT_FALSE(wrongName.head("k"));
}

TEST(S3Destination, ObjectURLsAndTheListingParser)
{
    const auto url = [](const std::string& endpoint, const std::string& bucket, const std::string& prefix,
                        const std::string& key) {
        return S3Destination("ID", "S3", {endpoint, "r", bucket, prefix, "AK"}, "s").objectURL(key);
    };
    EXPECT_EQ(url("h.example:9000", "my bucket", "/meetings//", "a+b.sealed"),
              "https://h.example:9000/my%20bucket/meetings/a%2Bb.sealed");
    EXPECT_EQ(url("h.example", "b", "meetings", "K"), "https://h.example/b/meetingsK");
    EXPECT_EQ(url("h.example:abc", "b", "", "K"), "https://h.example/b/K");
    EXPECT_EQ(url("h.example:443", "b", "", "K"), "https://h.example:443/b/K");
    EXPECT_EQ(url("h.example:70000", "b", "", "K"), std::nullopt);
    EXPECT_EQ(url("", "b", "", "K"), std::nullopt);
    EXPECT_EQ(url("bad host", "b", "", "K"), std::nullopt);

    EXPECT_EQ(s3xml::parseSizes("<Size>10</Size><Size></Size><Size>x</Size><Size>+20</Size><Size>30</Size>"),
              (std::vector<std::int64_t> {10, 20, 30}));
    EXPECT_EQ(s3xml::captures("<a>1</a><a>2", "<a>", "</a>"), (std::vector<std::string> {"1"}));
}
