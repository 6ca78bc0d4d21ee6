// The S3 form against the signature-checking S3 stand-in over TLS: each failed test says what
// failed, and a destination saved after a failed test is listed as failing, not made active.
#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/UI/DestinationFormModels.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/SettingsFile.h"

#include "EventLoopWait.h"
#include "S3TestServer.h"
#include "SSHTestServer.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

struct S3FormServer : ::testing::Test {
    static inline std::unique_ptr<TestCertificates> certificates;
    static inline std::unique_ptr<TestCertificates> otherAuthority;
    static inline std::unique_ptr<S3TestServer> server;

    static void SetUpTestSuite()
    {
        certificates = std::make_unique<TestCertificates>();
        otherAuthority = std::make_unique<TestCertificates>();
        server = std::make_unique<S3TestServer>(*certificates, TALLYHOLLOW_S3_STUB);
    }
    static void TearDownTestSuite()
    {
        server.reset();
        otherAuthority.reset();
        certificates.reset();
    }

    TemporaryFolder root;
    MeetingsDatabase::DatabaseKey key {4, 2};
    std::shared_ptr<MeetingsDatabase> db = MeetingsDatabase::open(root.path() / "meetings.sqlite", &key).value();
    AppSettings settings {SettingsFile::open(root.path() / "settings.json"), root.path() / "Meetings",
                          "com.tallyhollow.tests.s3-form"};
    OffloadDestinationStore::Secrets secrets {[](const std::string&) { return std::optional<std::string>(); },
                                              [](const std::string&, const std::string&) { return true; },
                                              [](const std::string&) { }};

    std::unique_ptr<DestinationsModel> model(const std::filesystem::path& authority)
    {
        std::filesystem::create_directories(root.path() / "Meetings");
        DestinationsModelHooks hooks;
        hooks.minimumActivity = std::chrono::milliseconds(0);
        return std::make_unique<DestinationsModel>(OffloadDestinationStore(db, secrets, {authority}), settings,
                                                   [] { }, hooks);
    }

    static void fill(S3FormModel& form, const std::string& endpoint, const std::string& bucket,
                     const std::string& accessKey, const std::string& secret)
    {
        form.setField(QStringLiteral("endpoint"), QString::fromStdString(endpoint));
        form.setField(QStringLiteral("bucket"), QString::fromStdString(bucket));
        form.setField(QStringLiteral("accessKeyID"), QString::fromStdString(accessKey));
        form.setField(QStringLiteral("secret"), QString::fromStdString(secret));
    }
    static void test(S3FormModel& form)
    {
        form.test();
        ASSERT_TRUE(waitUntil([&] { return !form.testing(); }, 120'000));
    }
};

}  // namespace

TEST_F(S3FormServer, EachFailedTestSaysWhatFailed)
{
    const std::string endpoint = "127.0.0.1:" + std::to_string(server->port());
    const std::string closedPort = std::to_string(freeLoopbackPort());
    const std::string cannotWrite = "Couldn't write a test object. Try again. ";
    const auto trusted = certificates->ca;
    const auto untrusted = otherAuthority->ca;
    struct Case {
        const char* what;
        std::filesystem::path authority;
        std::string endpoint;
        std::string bucket;
        std::string accessKey;
        std::string secret;
        std::string status;
    } cases[] = {
        {"nothing listening", trusted, "127.0.0.1:" + closedPort, "form", S3TestServer::accessKey,
         S3TestServer::secret, cannotWrite + "The server at 127.0.0.1:" + closedPort + " refused the connection."},
        {"unknown name", trusted, "nonexistent.invalid", "form", S3TestServer::accessKey, S3TestServer::secret,
         cannotWrite + "The server name \u201cnonexistent.invalid\u201d was not found."},
        {"untrusted certificate", untrusted, endpoint, "form", S3TestServer::accessKey, S3TestServer::secret,
         cannotWrite + "The certificate of 127.0.0.1 is not trusted."},
        {"wrong secret", trusted, endpoint, "form", S3TestServer::accessKey, "wrong",
         cannotWrite + "The server refused the credentials (SignatureDoesNotMatch)."},
        {"unknown access key", trusted, endpoint, "form", "AKIDUNKNOWN", S3TestServer::secret,
         cannotWrite + "The server refused the credentials (InvalidAccessKeyId)."},
        {"bucket refused", trusted, endpoint, "forbidden", S3TestServer::accessKey, S3TestServer::secret,
         cannotWrite + "Permission denied on \u201cforbidden\u201d."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto destinations = model(c.authority);
        S3FormModel form(*destinations, std::nullopt, std::nullopt);
        fill(form, c.endpoint, c.bucket, c.accessKey, c.secret);
        test(form);
        EXPECT_EQ(form.statusText().toStdString(), c.status);
        EXPECT_FALSE(form.statusReady());
    }

    auto destinations = model(trusted);
    S3FormModel form(*destinations, std::nullopt, std::nullopt);
    fill(form, endpoint, "form", S3TestServer::accessKey, S3TestServer::secret);
    test(form);
    EXPECT_TRUE(form.statusText().startsWith(QStringLiteral("Connected \u00b7 read, write, delete"))) << form.statusText().toStdString();
    EXPECT_TRUE(form.statusReady());
}

TEST_F(S3FormServer, SavedAfterAFailedTestItIsListedAsFailingAndNotMadeActive)
{
    auto destinations = model(certificates->ca);
    S3FormModel form(*destinations, std::nullopt, std::nullopt);
    fill(form, "127.0.0.1:" + std::to_string(freeLoopbackPort()), "form", S3TestServer::accessKey,
         S3TestServer::secret);
    test(form);
    ASSERT_FALSE(form.statusReady());
    EXPECT_TRUE(form.canSave()) << "a failed test does not hold a save back";

    bool done = false;
    QObject::connect(&form, &DestinationFormModel::done, [&done] { done = true; });
    form.save();
    ASSERT_TRUE(waitUntil([&] { return done; }, 60'000));
    ASSERT_EQ(destinations->summaries().size(), 1u);
    const auto id = destinations->summaries()[0].id;
    EXPECT_FALSE(settings.offloadActiveDestinationID().has_value());
    ASSERT_TRUE(destinations->probes().contains(id));
    EXPECT_EQ(destinations->probes().at(id).failure, form.statusText().toStdString());
}
