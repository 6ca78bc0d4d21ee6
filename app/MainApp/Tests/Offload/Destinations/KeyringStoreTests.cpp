// The store over the desktop keyring: the test keyring of scripts/with-test-services, or, in
// the second program, a session bus that points at nothing.
#include "Offload/Destinations/OffloadDestinationStore.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Settings/Store/KeychainHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const S3Config config {"s3.example.com", "us-east-1", "bucket", "", "AKID"};

bool keyringMissing()
{
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && std::string_view(bus).find("/nonexistent/") != std::string_view::npos;
}

}  // namespace

// The program without a keyring names its suite apart.
#ifndef DESTINATION_KEYRING_SUITE
#define DESTINATION_KEYRING_SUITE DestinationKeyring
#endif

TEST(DESTINATION_KEYRING_SUITE, SecretsLiveInTheKeyringOrNoRowIsWritten)
{
    auto db = MeetingsDatabase::openInMemory().value();
    const OffloadDestinationStore store(db);
    const auto added = store.addS3("", config, "s3-secret \u00E9");
    if (keyringMissing()) {
        ASSERT_FALSE(added);
        EXPECT_TRUE(added.error().isOffload(OffloadError::Kind::credentialsUnavailable));
        EXPECT_EQ(added.error().userMessage(), "Couldn't save credentials in the system keyring. Try again.");
        EXPECT_TRUE(store.summaries().value().empty());
        return;
    }
    ASSERT_TRUE(added) << added.error();
    const auto account = "offload.secret." + *added;
    EXPECT_EQ(KeychainHelper::read(account, "com.tallyhollow"), "s3-secret \u00E9");
    EXPECT_NE(store.destination(*added).value(), nullptr);

    ASSERT_TRUE(store.updateS3(*added, "", config, std::nullopt));
    EXPECT_EQ(KeychainHelper::read(account, "com.tallyhollow"), "s3-secret \u00E9");

    ASSERT_TRUE(store.remove(*added));
    EXPECT_EQ(KeychainHelper::read(account, "com.tallyhollow"), std::nullopt);
}
