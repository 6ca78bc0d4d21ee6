#include "Vault/LockedMeetingsCopy.h"
#include "Vault/LockedMeetingsEntry.h"
#include "Vault/LockedMeetingsPresentation.h"
#include "Vault/MeetingsMigrationPresentation.h"
#include "Vault/TransferSettingsPresentation.h"
#include "Vault/VaultKeyStore.h"

#include <gtest/gtest.h>

namespace {

const char* const validCode = "ABCDE-FGHJK-MNPQR-STVWX";

TEST(LockedMeetingsPresentation, EachFailureOffersWhatCanHelpIt)
{
    struct Case {
        MeetingsVaultFailure failure;
        const char* title;
        bool codeEntry, restart, quit;
    };
    const Case cases[] = {
        {MeetingsVaultFailure::keyMissingButVaultExists, "Your meetings are locked", true, false, false},
        {MeetingsVaultFailure::vaultUnreadable, "Your meetings could not be opened", true, false, false},
        {MeetingsVaultFailure::migrationFailed, "Your meetings could not be encrypted", false, true, false},
        {MeetingsVaultFailure::authenticationDeclined, "Your meetings need your confirmation", false, true, true},
        {MeetingsVaultFailure::archiveFromNewerVersion, "Your meetings need a newer Tallyhollow", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.failure));
        const auto shown = LockedMeetingsPresentation::make(c.failure, validCode, std::nullopt, true, false);
        EXPECT_EQ(shown.title, c.title);
        EXPECT_FALSE(shown.explanation.empty());
        EXPECT_EQ(shown.showsCodeEntry, c.codeEntry);
        EXPECT_EQ(shown.showsSetAside, c.codeEntry) << "\"Continue Without Them\" goes with the code entry";
        EXPECT_EQ(shown.showsRestart, c.restart);
        EXPECT_EQ(shown.showsQuit, c.quit);
        EXPECT_EQ(shown.canUnlock, c.codeEntry);
    }
    EXPECT_EQ(LockedMeetingsPresentation::make(MeetingsVaultFailure::keyMissingButVaultExists, "", std::nullopt, true, false)
                  .explanation,
              "These meetings were copied from another computer. They are encrypted, and the key stayed behind. Enter the "
              "transfer code from that computer to unlock them.");
}

TEST(MeetingsVaultFailure, CustodyFailuresShowAsUnreadableOrDeclined)
{
    EXPECT_EQ(meetingsVaultFailure(VaultKeyStoreFailure::malformedKey(31)), MeetingsVaultFailure::vaultUnreadable);
    EXPECT_EQ(meetingsVaultFailure(VaultKeyStoreFailure::unreadableStore("x")), MeetingsVaultFailure::vaultUnreadable);
    EXPECT_EQ(meetingsVaultFailure(VaultKeyStoreFailure::declined()), MeetingsVaultFailure::authenticationDeclined);
    for (const auto failure : {MeetingsVaultFailure::keyMissingButVaultExists, MeetingsVaultFailure::archiveFromNewerVersion}) {
        EXPECT_EQ(meetingsVaultFailureFromString(toString(failure)), failure);
    }
    EXPECT_FALSE(meetingsVaultFailureFromString("1"));
}

TEST(LockedMeetingsPresentation, UnlockNeedsAParsableCodeAndNothingRunning)
{
    const auto failure = MeetingsVaultFailure::keyMissingButVaultExists;
    EXPECT_FALSE(LockedMeetingsPresentation::make(failure, "ABCDE-FGHJK", std::nullopt, true, false).canUnlock);
    EXPECT_TRUE(LockedMeetingsPresentation::make(failure, "abcde fghjk mnpqr stvwx", std::nullopt, true, false).canUnlock);
    EXPECT_FALSE(LockedMeetingsPresentation::make(failure, validCode, std::nullopt, true, true).canUnlock);
    EXPECT_FALSE(LockedMeetingsPresentation::make(failure, validCode, std::nullopt, false, false).showsSetAside);
}

TEST(LockedMeetingsEntry, MapsEveryOutcomeToItsSentence)
{
    using Kind = VaultUnlockOutcome::Kind;
    struct Case {
        VaultUnlockOutcome outcome;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {{Kind::unlocked, {}}, std::nullopt},
        {{Kind::noEnvelope, {}},
         "This copy is missing the small file a transfer code opens. On the other computer, get a transfer code, then copy "
         "transfer-envelope.json from its data folder into this one. The meetings themselves are already here."},
        {{Kind::wrongCode, {}}, "That code did not unlock these meetings. Check it and try again."},
        {{Kind::envelopeDamaged, {}}, "The file that holds the key is damaged, so no code can open it."},
        {{Kind::keyForOtherVault, {}},
         "That code opened a key for other meetings, not these. Copy transfer-envelope.json from the same data folder "
         "as these meetings, then try again."},
        {{Kind::couldNotStoreKey, "secret service add failed"}, "Tallyhollow could not save the key on this computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.outcome.kind));
        int calls = 0;
        const auto attempt = LockedMeetingsEntry::attempt(validCode, [&](const TransferCode& code) {
            ++calls;
            EXPECT_EQ(code.normalized(), "ABCDEFGHJKMNPQRSTVWX");
            return c.outcome;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(attempt.problem, c.problem);
        EXPECT_EQ(attempt.unlocked, c.outcome.kind == Kind::unlocked);
    }

    bool called = false;
    const auto unparsable = LockedMeetingsEntry::attempt("ABCDE-FGHJK-MNPQR-STVWU", [&](const TransferCode&) {
        called = true;
        return VaultUnlockOutcome{Kind::unlocked, {}};
    });
    EXPECT_FALSE(called);
    EXPECT_EQ(unparsable, LockedMeetingsEntry::Attempt{});
}

TEST(LockedMeetingsCopy, SetAsideMomentInTheUsersLocaleOrTheRawStamp)
{
    const LockedArchive::Entry entry{"/data/vault.locked-20250304-140509", "20250304-140509"};
    EXPECT_EQ(LockedMeetingsCopy::setAsideOn(entry, "de_DE", "Europe/Berlin"), "04.03.2025, 15:05");
    const std::string english = LockedMeetingsCopy::setAsideOn(entry, "en_US", "UTC");
    EXPECT_TRUE(english.starts_with("Mar 4, 2025")) << english;
    EXPECT_NE(english.find("2:05"), std::string::npos) << english;

    EXPECT_EQ(LockedMeetingsCopy::setAsideOn({"/data/vault.locked-by-hand", "by-hand"}, "en_US", "UTC"), "by-hand");
}

TEST(TransferSettingsPresentation, DisplayPathAbbreviatesTheHomeFolder)
{
    struct Case {
        const char* folder;
        const char* shown;
    };
    const Case cases[] = {
        {"/home/ann", "~"},
        {"/home/ann/.local/share/com.tallyhollow.app", "~/.local/share/com.tallyhollow.app"},
        {"/home/anne/data", "/home/anne/data"},
        {"/srv/tallyhollow", "/srv/tallyhollow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferSettingsPresentation::displayPath(c.folder, "/home/ann"), c.shown);
    }
    EXPECT_EQ(TransferSettingsPresentation::displayPath("/home/ann/data", "/home/ann/"), "~/data");
}

TEST(TransferSettingsPresentation, SectionShowsWhatThisMachineCanDo)
{
    const LockedArchive::Entry entry{"/data/vault.locked-20250304-140509", "20250304-140509"};
    struct Case {
        const char* name;
        bool available;
        std::optional<LockedArchive::Entry> setAside;
        bool canPutBack;
        bool section, steps, putBack;
    };
    const Case cases[] = {
        {"nothing to offer", false, std::nullopt, true, false, false, false},
        {"a key is held", true, std::nullopt, true, true, true, false},
        {"set aside, no key", false, entry, true, true, false, true},
        {"set aside without a put-back action", false, entry, false, true, false, false},
        {"both", true, entry, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = TransferSettingsPresentation::make(
            {c.available, false, c.setAside, c.canPutBack, "/home/ann/data", "/home/ann", "de_DE", "UTC"});
        EXPECT_EQ(shown.showsSection, c.section);
        EXPECT_EQ(shown.showsMoveSteps, c.steps);
        EXPECT_EQ(shown.showsPutBack, c.putBack);
        EXPECT_EQ(shown.dataFolderDisplay, "~/data");
        EXPECT_EQ(shown.setAsideOn, c.setAside ? "04.03.2025, 14:05" : "");
    }
}

}  // namespace

TEST(MeetingsMigrationPresentation, ShowsOnlyAfterASecondAndUntilTheOpenEnds)
{
    using Input = MeetingsMigrationPresentation::Input;
    struct Case {
        const char* name;
        Input input;
        bool shown;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {"quick open", {0.4, 0.5, false}, false, std::nullopt},
        {"just under a second", {0.999, 0.5, false}, false, std::nullopt},
        {"at a second", {1.0, 0.5, false}, true, 50},
        {"nothing reported yet", {3, std::nullopt, false}, true, std::nullopt},
        {"a sliver done", {3, 0.004, false}, true, 0},
        {"nearly done rounds down", {3, 0.999, false}, true, 99},
        {"migrations done, the rest of the open left", {3, 1.0, false}, true, std::nullopt},
        {"out-of-range report", {3, -0.5, false}, true, 0},
        {"finished late", {40, 1.0, true}, false, std::nullopt},
        {"finished before it reported", {40, std::nullopt, true}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = MeetingsMigrationPresentation::compute(c.input);
        EXPECT_EQ(shown.shown, c.shown);
        EXPECT_EQ(shown.percent, c.percent);
        EXPECT_EQ(shown.title.empty(), !c.shown);
        EXPECT_EQ(shown.detail.empty(), !c.shown);
    }
    EXPECT_EQ(MeetingsMigrationPresentation::compute({5, 0.25, false}).title, "Updating your meetings");
    EXPECT_NE(MeetingsMigrationPresentation::compute({5, 0.25, false}).detail,
              MeetingsMigrationPresentation::compute({5, 1.0, false}).detail);
}
