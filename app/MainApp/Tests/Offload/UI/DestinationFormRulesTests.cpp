// The decisions of the destinations sheet and its forms: status texts, what makes a form
// complete, when an edit adds a destination, and which server key a test or a save trusts.
#include "Offload/UI/DestinationFormRules.h"

#include <gtest/gtest.h>

using namespace DestinationForms;

TEST(DestinationForms, TheConnectionStatusNamesWhatWorkedOrTheFailure)
{
    struct Case {
        ConnectionProbe probe;
        std::string text;
        bool ready;
    };
    const Case cases[] = {
        {{false, false, false, std::nullopt, std::nullopt}, "Connected \u00b7 ", false},
        {{true, true, true, std::nullopt, std::nullopt}, "Connected \u00b7 read, write, delete", true},
        {{true, true, false, 1'500'000, std::nullopt}, "Connected \u00b7 read, write \u00b7 1.5 MB used", true},
        {{true, false, false, std::nullopt, std::nullopt}, "Connected \u00b7 read", false},
        // A failure is shown alone, whatever the flags say.
        {{true, true, true, 10, std::string("The server refused.")}, "The server refused.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(connectionStatus(c.probe), c.text);
        EXPECT_EQ(isReady(c.probe), c.ready);
    }
}

TEST(DestinationForms, TheSheetShowsTheFormOfTheRouteOrTheMissingPage)
{
    using Kind = SheetRoute::Kind;
    EXPECT_EQ(sheetPage({}, std::nullopt), SheetPage::list);
    EXPECT_EQ(sheetPage({Kind::add, DestinationType::sftp, {}}, std::nullopt), SheetPage::sftp);
    EXPECT_EQ(sheetPage({Kind::edit, DestinationType::externalVolume, "a"}, DestinationType::s3), SheetPage::s3);
    // A destination removed while its form shows turns the page into the missing page.
    EXPECT_EQ(sheetPage({Kind::edit, DestinationType::externalVolume, "a"}, std::nullopt), SheetPage::missing);
    EXPECT_EQ(disconnectMessage(0), "Recordings for 0 meetings will remain outside this computer. Reconnect the same "
                                    "destination to restore access.");
    EXPECT_EQ(removeHelp(false), "Select a destination first.");
}

TEST(DestinationForms, AnS3FormIsCompleteWithItsFourFieldsAndASecretUnlessEditing)
{
    const S3Fields filled {"", "s3.example.com", "eu-1", "bucket", "", "KEY", "secret"};
    EXPECT_TRUE(S3::isComplete(filled, false));
    auto noSecret = filled;
    noSecret.secret.clear();
    EXPECT_FALSE(S3::isComplete(noSecret, false));
    EXPECT_TRUE(S3::isComplete(noSecret, true));  // the stored secret stands in
    auto spaces = filled;
    spaces.region = " ";
    EXPECT_TRUE(S3::isComplete(spaces, false));  // as typed: spaces fill a field
    auto noBucket = filled;
    noBucket.bucket.clear();
    EXPECT_FALSE(S3::isComplete(noBucket, true));

    EXPECT_EQ(S3::displayName(filled), "bucket");
    EXPECT_EQ(S3::namePlaceholder(noBucket), "My bucket");
    const auto stored = S3::config(filled);
    auto other = stored;
    other.region = "us-west-2";
    other.accessKeyID = "OTHER";
    EXPECT_FALSE(S3::namesAnotherPlace(stored, other));  // updated in place
    for (auto change : {&S3Config::endpoint, &S3Config::bucket, &S3Config::prefix}) {
        auto moved = stored;
        moved.*change += "x";
        EXPECT_TRUE(S3::namesAnotherPlace(stored, moved));
    }
}

TEST(DestinationForms, ThePortReadsAsASignedDecimalAndNothingElse)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> port;
    };
    const Case cases[] = {
        {"22", 22}, {"+2222", 2222}, {"0", 0}, {"70000", 70000}, {"-5", -5},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"22 ", std::nullopt}, {"2a", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"0x16", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SFTP::parsePort(c.text), c.port);
    }
    SFTPFields fields;
    fields.port = "70000";
    EXPECT_EQ(SFTP::config(fields, std::nullopt).port, 70000);
    fields.port = "99999999999";  // beyond an int: never wrapped into a valid port
    EXPECT_GT(SFTP::config(fields, std::nullopt).port, 65535);
    fields.port = "abc";
    EXPECT_EQ(SFTP::config(fields, std::nullopt).port, 22);
}

TEST(DestinationForms, AnSFTPFormIsCompleteByItsMethod)
{
    SFTPFields f;
    f.host = "nas";
    f.username = "me";
    f.password = "pw";
    EXPECT_TRUE(SFTP::isComplete(f, false));
    f.password.clear();
    EXPECT_FALSE(SFTP::isComplete(f, false));
    EXPECT_TRUE(SFTP::isComplete(f, true));
    f.authMethod = SFTPConfig::AuthMethod::privateKey;
    EXPECT_FALSE(SFTP::isComplete(f, false));
    f.privateKeyPath = "/home/me/.ssh/id_ed25519";
    EXPECT_TRUE(SFTP::isComplete(f, false));  // an empty passphrase is allowed
    EXPECT_EQ(SFTP::secret(f), "");
    f.port = "22 ";
    EXPECT_FALSE(SFTP::isComplete(f, false));
    f.port = "22";
    f.remotePath.clear();
    EXPECT_FALSE(SFTP::isComplete(f, false));
}

TEST(DestinationForms, CredentialsGoOnlyToAKeyTheUserConfirmed)
{
    SFTPConfig stored {"nas", 22, "me", "/r", SFTPConfig::AuthMethod::password, "", "ssh-ed25519 AAAA"};
    auto form = stored;
    form.pinnedHostKey = "ssh-ed25519 CAPTURED";
    struct Case {
        const char* what;
        std::optional<SFTPConfig> stored;
        std::string host;
        int port;
        std::string user;
        std::optional<std::string> trusted;
    };
    auto unpinned = stored;
    unpinned.pinnedHostKey.reset();
    const Case cases[] = {
        {"a new destination", std::nullopt, "nas", 22, "me", std::nullopt},
        {"the same server", stored, "nas", 22, "me", "ssh-ed25519 AAAA"},
        {"another user on the same server", stored, "nas", 22, "you", "ssh-ed25519 AAAA"},
        {"another host", stored, "nas2", 22, "me", std::nullopt},
        {"another port", stored, "nas", 2222, "me", std::nullopt},
        {"no key stored", unpinned, "nas", 22, "me", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto typed = form;
        typed.host = c.host;
        typed.port = c.port;
        typed.username = c.user;
        EXPECT_EQ(SFTP::confirmedKeyForTest(c.stored, typed), c.trusted);
    }
}

TEST(DestinationForms, SaveTrustsAKeyOnlyAfterAVerificationOrAConfirmation)
{
    using SFTP::SaveStep;
    const std::optional<std::string> pinned = "ssh-ed25519 OLD";
    const std::optional<std::string> captured = "ssh-ed25519 NEW";
    struct Case {
        const char* what;
        bool editing;
        std::optional<std::string> stored;
        std::optional<std::string> captured;
        bool requiresTrust;
        std::string label;
        SaveStep step;
    };
    const Case cases[] = {
        {"new destination", false, std::nullopt, captured, true, "Trust & Save", SaveStep::verify},
        {"edit, same key", true, pinned, pinned, false, "Save", SaveStep::save},
        {"edit, the server shows another key", true, pinned, captured, true, "Trust & Save", SaveStep::confirm},
        {"edit, no key stored yet", true, std::nullopt, captured, true, "Trust & Save", SaveStep::verify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool trust = SFTP::requiresTrust(c.editing, c.stored, c.captured);
        EXPECT_EQ(trust, c.requiresTrust);
        EXPECT_EQ(SFTP::saveLabel(trust), c.label);
        EXPECT_EQ(SFTP::saveStep(c.editing, trust, c.stored), c.step);
    }
    EXPECT_FALSE(SFTP::saveEnabled(true, false, false));  // no key captured yet
    EXPECT_FALSE(SFTP::saveEnabled(true, true, true));    // a test runs
    EXPECT_TRUE(SFTP::saveEnabled(true, true, false));

    EXPECT_EQ(SFTP::hostKeyInstruction("SHA256:abc", true),
              "Host key SHA256:abc. Confirm this is your server, then Trust & Save.");
    EXPECT_EQ(SFTP::hostKeyInstruction("SHA256:abc", false),
              "Host key SHA256:abc. This key is already trusted for this destination.");

    const HostKeyCapture good {{true, true, true, std::nullopt, std::nullopt}, *captured, "SHA256:x"};
    EXPECT_TRUE(SFTP::verificationPasses(good, *captured));
    auto otherKey = good;
    otherKey.hostKeyLine = "ssh-ed25519 THIRD";
    EXPECT_FALSE(SFTP::verificationPasses(otherKey, *captured));
    auto noDelete = good;
    noDelete.probe.canDelete = false;
    EXPECT_FALSE(SFTP::verificationPasses(noDelete, *captured));
}

TEST(DestinationForms, AnEditOfTheServerOrPathAddsADestination)
{
    const SFTPConfig stored {"nas", 22, "me", "/r", SFTPConfig::AuthMethod::password, "", std::nullopt};
    auto inPlace = stored;
    inPlace.username = "you";
    inPlace.authMethod = SFTPConfig::AuthMethod::privateKey;
    inPlace.pinnedHostKey = "k";
    EXPECT_FALSE(SFTP::namesAnotherPlace(stored, inPlace));
    for (auto change : {&SFTPConfig::host, &SFTPConfig::remotePath}) {
        auto moved = stored;
        moved.*change += "x";
        EXPECT_TRUE(SFTP::namesAnotherPlace(stored, moved));
    }
    auto port = stored;
    port.port = 2222;
    EXPECT_TRUE(SFTP::namesAnotherPlace(stored, port));
}

TEST(DestinationForms, AnExternalVolumeIsNamedAfterItsFolder)
{
    EXPECT_FALSE(ExternalVolume::isComplete("", false, false));
    EXPECT_FALSE(ExternalVolume::isComplete("/media/disk", false, false));
    EXPECT_TRUE(ExternalVolume::isComplete("/media/disk", false, true));
    EXPECT_TRUE(ExternalVolume::isComplete("/media/disk", true, false));  // the stored path

    EXPECT_EQ(ExternalVolume::namePlaceholder(std::nullopt), "Backup SSD");
    EXPECT_EQ(ExternalVolume::namePlaceholder("/media/Backup/Meetings/"), "Meetings");
    EXPECT_EQ(ExternalVolume::displayName("", "/media/Backup/Meetings", "/media/Backup/Meetings"), "Meetings");
    EXPECT_EQ(ExternalVolume::displayName("   ", "/media/Backup/Meetings", ""), "   ");  // spaces stay
    EXPECT_EQ(ExternalVolume::displayName("", std::nullopt, "/stored/path"), "/stored/path");

    EXPECT_EQ(ExternalVolume::check(true, true), (ConnectionProbe {true, true, true, std::nullopt, std::nullopt}));
    const auto missing = ExternalVolume::check(false, false);
    EXPECT_EQ(missing.failure, "The folder is not available or writable.");
    EXPECT_EQ(connectionStatus(ExternalVolume::check(true, true)), "Connected \u00b7 read, write, delete");
}
