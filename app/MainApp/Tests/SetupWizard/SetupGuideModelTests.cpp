// The guide's root view model over real settings and a real model inventory.
#include "SetupGuideFixture.h"

#include "EventLoopWait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using setuptest::SetupGuideFixture;
using Step = SetupGuideModel::Step;

struct Started {
    SetupGuideFixture fixture;
    std::unique_ptr<SetupGuideModel> model;

    void start()
    {
        model = std::make_unique<SetupGuideModel>(fixture.services());
        model->start();
    }
};

std::vector<Step> walkToTheEnd(SetupGuideModel& model)
{
    std::vector<Step> steps {model.step()};
    while (!model.primaryIsDone()) {
        model.advance();
        steps.push_back(model.step());
    }
    return steps;
}

}  // namespace

TEST(SetupGuideModel, FiveStepsWithAVaultKeyFourWithout)
{
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available);
        Started s;
        s.fixture.transferService->available = available;
        s.start();
        const auto steps = walkToTheEnd(*s.model);
        EXPECT_EQ(steps.size(), available ? 5u : 4u);
        EXPECT_EQ(std::ranges::count(steps, Step::Transfer), available ? 1 : 0);
        EXPECT_EQ(s.model->counterText(), available ? "Step 5 of 5" : "Step 4 of 4");
    }
}

TEST(SetupGuideModel, DoneRecordsTheCompletionAndAsksForTheMainWindow)
{
    Started s;
    s.start();
    ASSERT_TRUE(s.fixture.settings->shouldOfferSetupGuide());
    walkToTheEnd(*s.model);
    s.model->finish();
    const SetupGuideState recorded = s.fixture.settings->setupGuide();
    EXPECT_EQ(recorded.completedAt, s.fixture.services().now());
    EXPECT_EQ(recorded.completedAppVersion, "0.1.0");
    EXPECT_FALSE(s.fixture.settings->shouldOfferSetupGuide());
    EXPECT_EQ(s.fixture.dismissals, 1);
    EXPECT_EQ(s.fixture.mainRequests, 1);
    // Read back from the file, as the next start does.
    EXPECT_EQ(SetupGuideState::read(SettingsFile::open(s.fixture.folder.path() / "settings.json")), recorded);
}

TEST(SetupGuideModel, EnteringTheDepthPageWritesTheSuggestion)
{
    Started s;
    s.start();
    ASSERT_TRUE(s.fixture.settings->setLocalModel(QStringLiteral("kept-model")));
    walkToTheEnd(*s.model);
    EXPECT_EQ(s.fixture.microphoneRequests, 1);  // leaving the microphone page asks
    EXPECT_EQ(s.fixture.settings->processingDepth(), ProcessingDepth::protocolFull);
    EXPECT_EQ(s.fixture.settings->localModel(), QStringLiteral("gemma4:e4b-it-qat"));

    s.model->chooseDepth(0);
    EXPECT_EQ(s.fixture.settings->processingDepth(), ProcessingDepth::recordOnly);
    s.model->back();
    s.model->advance();
    EXPECT_EQ(s.fixture.settings->processingDepth(), ProcessingDepth::protocolFull);  // put back over the choice

    // A verdict without a model keeps the local model.
    Started small;
    small.fixture.facts.memoryBytes = 4LL << 30;
    small.start();
    ASSERT_TRUE(small.fixture.settings->setLocalModel(QStringLiteral("kept-model")));
    walkToTheEnd(*small.model);
    EXPECT_EQ(small.fixture.settings->processingDepth(), ProcessingDepth::speakers);
    EXPECT_EQ(small.fixture.settings->localModel(), QStringLiteral("kept-model"));
    EXPECT_FALSE(small.model->summaryShown());
}

TEST(SetupGuideModel, SummaryModelDownloadStates)
{
    Started s;
    s.start();
    walkToTheEnd(*s.model);
    ASSERT_TRUE(s.model->summaryShown());
    EXPECT_EQ(s.model->summaryState(), SetupGuideModel::ModelState::Missing);

    s.fixture.download->hang = true;
    s.model->downloadSummaryModel();
    ASSERT_TRUE(waitUntil([&] { return s.model->summaryProgressText().startsWith(QStringLiteral("13%")); }));
    EXPECT_EQ(s.model->summaryState(), SetupGuideModel::ModelState::Downloading);
    s.model->chooseDepth(2);
    EXPECT_FALSE(s.model->summaryShown());  // hidden at once, also while downloading
    s.model->chooseDepth(3);

    s.fixture.download->failure = "The network went away.";
    s.fixture.download->hang = false;
    ASSERT_TRUE(waitUntil([&] { return s.model->summaryState() == SetupGuideModel::ModelState::Failed; }));
    EXPECT_NE(s.model->summaryMessage().indexOf(QStringLiteral("The network went away.")), -1);

    s.fixture.download->failure.reset();
    s.model->downloadSummaryModel();  // "Try Again"
    ASSERT_TRUE(waitUntil([&] { return s.model->summaryState() == SetupGuideModel::ModelState::Downloaded; }));
    EXPECT_EQ(s.fixture.download->downloads, 2);

    ASSERT_TRUE(s.fixture.settings->setLocalModel(QStringLiteral("not-in-catalogue")));
    s.model->downloadSummaryModel();  // nothing to fetch
    EXPECT_EQ(s.fixture.download->downloads, 2);
}

TEST(SetupGuideModel, RestorePage)
{
    const std::string code = "ABCDE-FGH1K-MNPQR-STVWX";
    Started s;
    s.fixture.archiveFailed = true;
    s.start();
    ASSERT_EQ(s.model->page(), SetupGuideModel::Page::Restore);
    EXPECT_FALSE(s.model->canUnlock());

    struct Case {
        VaultUnlockOutcome::Kind outcome;
        std::string problem;
    };
    const Case cases[] = {
        {VaultUnlockOutcome::Kind::wrongCode, "That code did not unlock these meetings. Check it and try again."},
        {VaultUnlockOutcome::Kind::noEnvelope, "This copy is missing the small file a transfer code opens."},
        {VaultUnlockOutcome::Kind::envelopeDamaged, "The file that holds the key is damaged, so no code can open it."},
        {VaultUnlockOutcome::Kind::keyForOtherVault, "That code opened a key for other meetings, not these."},
        {VaultUnlockOutcome::Kind::couldNotStoreKey, "Tallyhollow could not save the key on this computer."},
    };
    s.model->setTypedCode(QStringLiteral("abcde fgh1k mnpqr stvwx"));  // lower case, spaces
    ASSERT_TRUE(s.model->canUnlock());
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.outcome));
        s.fixture.unlockOutcome = {c.outcome, "secret reason"};
        s.model->submitCode();
        ASSERT_TRUE(waitUntil([&] { return !s.model->unlocking(); }));
        EXPECT_TRUE(s.model->restoreProblem().startsWith(QString::fromStdString(c.problem)));
        EXPECT_EQ(s.model->restoreProblem().indexOf(QStringLiteral("secret reason")), -1);
    }
    EXPECT_EQ(s.fixture.unlockedWith.back(), "ABCDEFGH1KMNPQRSTVWX");
    EXPECT_EQ(s.fixture.relaunches, 0);

    // Text that is no code only clears the message.
    s.model->setTypedCode(QStringLiteral("ABCDE-FGH1K-MNPQR-STVWU"));
    EXPECT_FALSE(s.model->canUnlock());
    const auto tries = s.fixture.unlockedWith.size();
    s.model->submitCode();
    EXPECT_FALSE(s.model->hasRestoreProblem());
    EXPECT_EQ(s.fixture.unlockedWith.size(), tries);

    // Success relaunches; a relaunch that cannot start says what to do instead of nothing.
    s.model->setTypedCode(QString::fromStdString(code));
    s.fixture.unlockOutcome = {VaultUnlockOutcome::Kind::unlocked};
    s.fixture.relaunchStarts = false;
    s.model->submitCode();
    ASSERT_TRUE(waitUntil([&] { return !s.model->unlocking(); }));
    EXPECT_EQ(s.fixture.relaunches, 1);
    EXPECT_EQ(s.model->restoreProblem().toStdString(), SetupGuideModel::relaunchFailedText);

    s.model->skipRestore();
    EXPECT_EQ(s.model->page(), SetupGuideModel::Page::Guide);
    EXPECT_EQ(s.model->step(), Step::Device);
    // Closing and opening again shows the restore page again.
    s.model->stop();
    s.model->start();
    EXPECT_EQ(s.model->page(), SetupGuideModel::Page::Restore);
}

TEST(SetupGuideModel, OutcomeControls)
{
    using C = SetupGuideModel::AskControl;
    struct Case {
        NotificationAuthorizationStatus answer;
        C notification;
        LoginItemStatus afterTurningOn;
        C login;
    };
    const Case cases[] = {
        {NotificationAuthorizationStatus::authorized, C::Settled, LoginItemStatus::enabled, C::Settled},
        {NotificationAuthorizationStatus::denied, C::OpenSettings, LoginItemStatus::requiresApproval, C::OpenSettings},
        {NotificationAuthorizationStatus::notDetermined, C::Ask, LoginItemStatus::notRegistered, C::Ask},
    };
    for (const Case& c : cases) {
        Started s;
        s.fixture.notificationAnswer = c.answer;
        s.fixture.loginItem->afterTurningOn = c.afterTurningOn;
        s.start();
        ASSERT_TRUE(waitUntil([&] { return s.model->notificationStatus() == NotificationAuthorizationStatus::notDetermined; }));
        EXPECT_EQ(s.model->notificationControl(), C::Ask);
        EXPECT_EQ(s.model->launchAtLoginControl(), C::Ask);
        s.model->allowNotifications();
        s.model->turnOnLaunchAtLogin();
        EXPECT_TRUE(waitUntil([&] { return s.model->notificationControl() == c.notification; }));
        EXPECT_TRUE(waitUntil([&] { return s.model->launchAtLoginControl() == c.login; }));
        EXPECT_EQ(s.fixture.notificationRequests, 1);
    }
}

TEST(SetupGuideModel, ASettingsButtonWithNothingToOpenSaysWhatToDoInstead)
{
    struct Case {
        const char* name;
        bool settingsApp;
        void (SetupGuideModel::*press)();
        const char* hintStart;  // empty: no hint
    };
    const Case cases[] = {
        {"notifications, nothing to open", false, &SetupGuideModel::openNotificationSettings,
         "No settings app found: allow notifications"},
        {"startup, nothing to open", false, &SetupGuideModel::openLoginItemsSettings,
         "No settings app found: add Tallyhollow"},
        {"notifications opened", true, &SetupGuideModel::openNotificationSettings, ""},
        {"startup opened", true, &SetupGuideModel::openLoginItemsSettings, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Started s;
        s.fixture.settingsAppPresent = c.settingsApp;
        s.start();
        (s.model.get()->*c.press)();
        if (std::string_view(c.hintStart).empty()) {
            EXPECT_TRUE(s.model->settingsHint().isEmpty());
        } else {
            EXPECT_TRUE(s.model->settingsHint().startsWith(QString::fromUtf8(c.hintStart))) << s.model->settingsHint().toStdString();
        }
        EXPECT_EQ(s.fixture.notificationSettingsOpened + s.fixture.loginSettingsOpened, 1);
    }
    Started s;
    s.fixture.settingsAppPresent = false;
    s.start();
    s.model->openNotificationSettings();
    s.fixture.settingsAppPresent = true;
    s.model->openNotificationSettings();
    EXPECT_TRUE(s.model->settingsHint().isEmpty()) << "an open that works takes the hint away";
}

TEST(SetupGuideModel, ComingBackFromSettingsReadsTheStatusesAgain)
{
    Started s;
    s.start();
    s.fixture.notificationRequests = 1;  // allowed elsewhere, in the desktop's settings
    s.fixture.loginItem->status = LoginItemStatus::enabled;
    s.model->refreshSystemStatuses();
    EXPECT_TRUE(waitUntil([&] { return s.model->notificationControl() == SetupGuideModel::AskControl::Settled; }));
    EXPECT_TRUE(waitUntil([&] { return s.model->launchAtLoginControl() == SetupGuideModel::AskControl::Settled; }));
}

TEST(SetupGuideModel, TransferCodeSheet)
{
    Started s;
    s.start();
    s.model->getTransferCode();
    TransferCodeSheetModel* sheet = s.model->transferSheet();
    ASSERT_NE(sheet, nullptr);
    const QString firstCode = sheet->groupedCode();
    sheet->cancel();
    EXPECT_EQ(s.model->transferSheet(), nullptr);
    EXPECT_EQ(s.fixture.transferService->saves, 0);

    s.model->getTransferCode();
    sheet = s.model->transferSheet();
    EXPECT_NE(sheet->groupedCode(), firstCode);  // a cancelled code is thrown away
    s.fixture.transferService->refusal = MeetingTransferError {MeetingTransferError::Kind::codeAlreadyExists};
    sheet->setSavedTheCode(true);
    sheet->done();
    ASSERT_TRUE(waitUntil([&] { return sheet->hasProblem(); }));
    EXPECT_EQ(sheet->problem().toStdString(), TransferCodeConfirmation::alreadySaved);
    EXPECT_FALSE(s.fixture.hasCode);

    s.fixture.transferService->refusal.reset();
    sheet->done();
    ASSERT_TRUE(waitUntil([&] { return s.model->transferSheet() == nullptr; }));
    EXPECT_TRUE(s.fixture.hasCode);
    EXPECT_TRUE(s.model->hasTransferCode());
}

TEST(SetupGuideModel, ASuccessClearsTheOldMessageBeforeTheRelaunch)
{
    SetupGuideFixture fixture;
    fixture.archiveFailed = true;
    fixture.unlockOutcome = {VaultUnlockOutcome::Kind::wrongCode};
    SetupGuideServices services = fixture.services();
    std::optional<bool> problemAtRelaunch;
    int changes = 0, changesAtRelaunch = 0;
    SetupGuideModel* shown = nullptr;
    services.relaunch = [&] {
        problemAtRelaunch = shown->hasRestoreProblem();
        changesAtRelaunch = changes;
        return true;
    };
    SetupGuideModel model(std::move(services));
    shown = &model;
    QObject::connect(&model, &SetupGuideModel::restoreChanged, [&] { ++changes; });
    model.start();
    model.setTypedCode(QStringLiteral("ABCDE-FGH1K-MNPQR-STVWX"));
    model.submitCode();
    ASSERT_TRUE(waitUntil([&] { return model.hasRestoreProblem(); }));
    fixture.unlockOutcome = {VaultUnlockOutcome::Kind::unlocked};
    const int before = changes;
    model.submitCode();
    ASSERT_TRUE(waitUntil([&] { return problemAtRelaunch.has_value(); }));
    EXPECT_FALSE(*problemAtRelaunch);
    // One change for the busy button, one for the message going: both before the relaunch.
    EXPECT_EQ(changesAtRelaunch, before + 2) << "the page was told the message went before the relaunch";
    EXPECT_FALSE(model.hasRestoreProblem());
}
