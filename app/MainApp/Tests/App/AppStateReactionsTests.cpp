// The application state's holds, vault gate, update greeting, workspace repair and settings
// routes, on a real RootApp over a real encrypted data folder.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneHost.h"
#include "App/SpeakerMatcherFactory.h"
#include "ASR/EngineController.h"
#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaModelInventory.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Meetings/Operations/MeetingStageRunner.h"
#include "MenuBar/MenuBarPanelPresentation.h"
#include "Naming/Voices/SpeakerMatcher.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Power/PowerStateMonitor.h"
#include "Settings/Store/AppSettings.h"
#include "Settings/Store/RecordingGateCoordinator.h"
#include "Detection/WatchingController.h"
#include "Settings/Store/SettingsNavigator.h"
#include "Support/AppPaths.h"
#include "Support/Platform/AppNotificationName.h"
#include "UI/ToastCenter.h"

#include "AppTestHome.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Tallyhollow_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_UIPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_VaultPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Tallyhollow_MainWindowPlugin)

namespace {

class AppStateReactions : public ::testing::Test {
protected:
    std::unique_ptr<RootApp> launch(Environment environment = {})
    {
        environment = m_folder.environment(std::move(environment));
        return std::make_unique<RootApp>(m_folder.paths(), environment, LaunchSwitches::read({"Tallyhollow"}, environment));
    }
    int countPosts(AppState& state, const QString& name)
    {
        auto count = std::make_shared<int>(0);
        state.notifications().observe(name, &state, [count](const NotificationUserInfo&) { ++*count; });
        m_counters.push_back(count);
        return static_cast<int>(m_counters.size()) - 1;
    }
    int posts(int counter) const { return *m_counters.at(static_cast<std::size_t>(counter)); }

    AppTestHome m_folder;
    std::vector<std::shared_ptr<int>> m_counters;
};

struct ForcedHoldCase {
    const char* value;
    BatteryRule rule;
    std::optional<ProcessingHold> expected;
};

TEST_F(AppStateReactions, ForcedHoldNamesHoldTheQueueForTheRun)
{
    const ForcedHoldCase cases[] = {
        {"thermal", BatteryRule::writeUpNow, ProcessingHold::thermal()},
        {"Thermal", BatteryRule::writeUpNow, std::nullopt},
        {"lowPowerMode", BatteryRule::writeUpNow, ProcessingHold::lowPowerMode()},
        {"lowBattery", BatteryRule::waitIfLow, ProcessingHold::lowBattery(5)},
        {"onBattery", BatteryRule::waitForPower, ProcessingHold::onBattery()},
    };
    for (const ForcedHoldCase& c : cases) {
        SCOPED_TRACE(c.value);
        auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_HOLD", c.value}});
        AppState& state = root->appState();
        ASSERT_TRUE(state.settings().setBatteryRule(c.rule));
        state.processingHoldDidChange();
        EXPECT_EQ(state.currentProcessingHold(), c.expected);
        ASSERT_NE(state.pipeline().queue(), nullptr);
        EXPECT_EQ(state.pipeline().queue()->hold(), c.expected);
    }
}

TEST_F(AppStateReactions, ChangingTheBatteryRuleOnBatteryReHoldsWithoutAPowerEvent)
{
    auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_HOLD", "onBattery"}});
    AppState& state = root->appState();
    ASSERT_TRUE(state.settings().setBatteryRule(BatteryRule::writeUpNow));
    QCoreApplication::processEvents();
    const int stages = countPosts(state, AppNotificationName::meetingStagesDidChange);
    PipelineQueue* queue = state.pipeline().queue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->hold(), std::nullopt);

    ASSERT_TRUE(state.settings().setBatteryRule(BatteryRule::waitForPower));

    // Answered after the change is published, not inside it.
    EXPECT_EQ(posts(stages), 0);
    QTRY_VERIFY(posts(stages) >= 1);
    EXPECT_EQ(queue->hold(), ProcessingHold::onBattery());
}

TEST_F(AppStateReactions, AFileAddedUnderAForcedHoldIsStoredAndThenWaits)
{
    auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_HOLD", "thermal"}});
    AppState& state = root->appState();
    const auto file = testfiles::silentWav(m_folder / "added.wav");

    // As the desktop action adds it: the first file after launch also builds the working queue.
    auto adding = state.pipeline().enqueueExistingFiles({file});
    ASSERT_EQ(QCoro::waitFor(adding), 1);
    PipelineQueue* queue = state.pipeline().queue();
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->jobs().size(), 1u);
    const QUuid id = queue->jobs().front().id;

    // Its audio goes into the vault; then the hold parks it, and parks is all it does.
    QTRY_VERIFY_WITH_TIMEOUT(queue->job(id) && queue->job(id)->state != JobState::storing, 60000);
    QTest::qWait(1000);
    const auto held = queue->job(id).value();
    EXPECT_EQ(held.state, JobState::waiting);
    EXPECT_EQ(held.error, std::nullopt);
    EXPECT_TRUE(queue->isHeld(id));
    EXPECT_FALSE(queue->isProcessing());
}

TEST_F(AppStateReactions, ModelWarmUpAndLocalRuntimeWaitForTheLaunchTasks)
{
    auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_HOLD", "thermal"}});
    AppState& state = root->appState();
    QTest::qWait(100);  // whatever the construction itself scheduled has run by now
    EXPECT_FALSE(state.engineController().preloadDeferredByHold);
    EXPECT_TRUE(state.localModels().states().empty());
    EXPECT_FALSE(state.localModels().onInventoryChanged);

    root->launch();
    // The hold defers the warm-up; the inventory is read and watched from then on.
    QTRY_VERIFY(state.engineController().preloadDeferredByHold);
    EXPECT_EQ(state.localModels().states().size(), LlamaModelCatalog::all().size());
    EXPECT_TRUE(state.localModels().onInventoryChanged);
}

struct ForcedVaultCase {
    const char* value;
    std::optional<MeetingsVaultFailure> expected;
};

TEST_F(AppStateReactions, ForcedVaultKindsDegradeTheStartAndLockProcessing)
{
    const ForcedVaultCase cases[] = {
        {"1", MeetingsVaultFailure::keyMissingButVaultExists},
        {"keyMissingButVaultExists", MeetingsVaultFailure::keyMissingButVaultExists},
        {"vaultUnreadable", MeetingsVaultFailure::vaultUnreadable},
        {"migrationFailed", MeetingsVaultFailure::migrationFailed},
        {"authenticationDeclined", MeetingsVaultFailure::authenticationDeclined},
        {"archiveFromNewerVersion", std::nullopt},
        {"VaultUnreadable", std::nullopt},
        {"0", std::nullopt},
    };
    for (const ForcedVaultCase& c : cases) {
        SCOPED_TRACE(c.value);
        auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED", c.value}});
        AppState& state = root->appState();
        EXPECT_EQ(state.meetingsStoreFailure(), c.expected);
        EXPECT_EQ(state.currentProcessingHold(),
                  c.expected ? std::optional(ProcessingHold::vaultLocked()) : std::nullopt);
    }
}

struct VersionCase {
    const char* name;
    std::optional<QString> stored;
    bool greets;
};

TEST_F(AppStateReactions, UpdatedToGreetsOnlyAfterAVersionChange)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
    const VersionCase cases[] = {
        {"first launch", std::nullopt, false},
        {"same version", QStringLiteral("2.4.1"), false},
        {"older stored", QStringLiteral("2.3"), true},
        {"newer stored", QStringLiteral("3.0"), true},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto first = launch();
            ASSERT_TRUE(first->appState().settings().setLastLaunchedAppVersion(c.stored));
        }
        auto root = launch();
        ToastCenter& toasts = root->appState().toasts();
        std::vector<QString> messages;
        if (toasts.current()) {
            messages.push_back(toasts.current()->message);
        }
        for (const Toast& toast : toasts.pending()) {
            messages.push_back(toast.message);
        }
        const bool greeted = std::ranges::find(messages, QStringLiteral("Updated to 2.4.1")) != messages.end();
        EXPECT_EQ(greeted, c.greets);
        EXPECT_EQ(root->appState().settings().lastLaunchedAppVersion(), QStringLiteral("2.4.1"));
    }
}

TEST_F(AppStateReactions, AMissingActiveWorkspaceFallsBackToPersonalOnce)
{
    auto root = launch();
    AppState& state = root->appState();
    const int changes = countPosts(state, AppNotificationName::activeWorkspaceDidChange);

    state.repairActiveWorkspaceIfMissing();  // personal exists: nothing happens
    state.switchWorkspace(WorkspaceID::personal());  // already active: nothing happens
    QCoreApplication::processEvents();
    EXPECT_EQ(posts(changes), 0);

    ASSERT_TRUE(state.settings().setActiveWorkspaceID(QStringLiteral("removed-elsewhere")));
    state.repairActiveWorkspaceIfMissing();
    EXPECT_EQ(state.settings().activeWorkspaceID(), QStringLiteral("personal"));
    QTRY_COMPARE(posts(changes), 1);
}

TEST_F(AppStateReactions, MatcherUsesSavedVoicesOnlyFromConsentVersionFour)
{
    auto root = launch();
    AppSettings& settings = root->appState().settings();
    const auto factory = AppSpeakerMatcherFactory::make(settings, root->appState().meetingsDB(), VoicePseudonymizer::random());
    ASSERT_TRUE(settings.setSpeakerRecognitionEnabled(true));
    for (const auto& [version, persists] : {std::pair {3, false}, std::pair {4, true}, std::pair {5, true}}) {
        SpeakerRecognitionConsent consent = settings.speakerRecognitionConsent();
        consent.acknowledgedTextVersion = version;
        ASSERT_TRUE(settings.setSpeakerRecognitionConsent(consent));
        // Read at each call: the factory made before the change follows it.
        EXPECT_EQ(factory(WorkspaceID::personal())->persistsProfiles(), persists) << version;
    }
    ASSERT_TRUE(settings.setSpeakerRecognitionEnabled(false));
    EXPECT_FALSE(factory(WorkspaceID::personal())->persistsProfiles());
}

TEST_F(AppStateReactions, QueueAndStageRunnerReactionsAnswerFromTheLiveQueue)
{
    auto root = launch();
    AppState& state = root->appState();
    PipelineQueue* queue = state.pipeline().queue();
    ASSERT_NE(queue, nullptr);

    // Nothing is held or imported under these slugs: the bridges answer the queue's "no".
    EXPECT_FALSE(state.stageRunner().releaseHold("weekly-sync"));
    EXPECT_FALSE(state.stageRunner().retryImport("weekly-sync"));

    // The stage display's depth is the setting at the moment it asks.
    for (const ProcessingDepth depth : {ProcessingDepth::transcript, ProcessingDepth::recordOnly, ProcessingDepth::protocolFull}) {
        ASSERT_TRUE(state.settings().setProcessingDepth(depth));
        EXPECT_EQ(state.stageRunner().depthProvider(), depth);
    }

    // Only the file's own name sits between the typographic quotes, with no full stop.
    ASSERT_TRUE(queue->onOriginalNotTrashed);
    queue->onOriginalNotTrashed(std::filesystem::path("/home/someone/Downloads/call.m4a"));
    std::vector<QString> messages;
    if (state.toasts().current()) {
        messages.push_back(state.toasts().current()->message);
    }
    for (const Toast& toast : state.toasts().pending()) {
        messages.push_back(toast.message);
    }
    EXPECT_NE(std::ranges::find(messages, QString::fromUtf8("Added, but \u201Ccall.m4a\u201D could not be moved to the Trash")),
              messages.end());
}

TEST_F(AppStateReactions, ReleasingAHeldMeetingWritesItsJobUpNowAndNothingElse)
{
    auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_HOLD", "thermal"}});
    AppState& state = root->appState();
    auto adding = state.pipeline().enqueueExistingFiles({testfiles::silentWav(m_folder / "held.wav")});
    ASSERT_EQ(QCoro::waitFor(adding), 1);
    PipelineQueue* queue = state.pipeline().queue();
    const QUuid id = queue->jobs().front().id;
    QTRY_VERIFY_WITH_TIMEOUT(queue->isHeld(id), 60000);
    const std::string slug = *queue->job(id)->namingSlug;

    EXPECT_FALSE(state.stageRunner().releaseHold("another-meeting"));
    EXPECT_TRUE(queue->isHeld(id));
    EXPECT_TRUE(state.stageRunner().releaseHold(slug));
    EXPECT_FALSE(queue->isHeld(id));
    EXPECT_EQ(queue->hold(), ProcessingHold::thermal()) << "the hold itself stays for everything else";
}

TEST_F(AppStateReactions, TheQueuesKnownSpeakerNamesFollowAWorkspaceSwitch)
{
    auto root = launch();
    AppState& state = root->appState();
    AppSettings& settings = state.settings();
    ASSERT_TRUE(settings.setSpeakerRecognitionEnabled(true));
    SpeakerRecognitionConsent consent = settings.speakerRecognitionConsent();
    consent.acknowledgedTextVersion = 4;
    ASSERT_TRUE(settings.setSpeakerRecognitionConsent(consent));
    const auto client = state.createWorkspace("Client", WorkspaceColor::teal);
    ASSERT_TRUE(client.has_value());
    state.switchWorkspace(WorkspaceID::personal());

    // One saved voice in each workspace.
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    for (const auto& [workspace, name] : {std::pair {WorkspaceID::personal(), "Ann"}, std::pair {client->id, "Dana"}}) {
        StoredSpeaker voice;
        voice.name = name;
        voice.embeddings = {{1.0F, 0.0F}};
        SpeakerProfileWriteContext context;
        context.authorities[name] = SpeakerAuthorityRecord {now, "operator-attestation", 4, "I have the authority to save it."};
        context.now = now;
        ASSERT_TRUE(WorkspaceScopedProfileStore(state.meetingsDB(), workspace).replaceSpeakerProfiles({voice}, context));
    }
    // The working queue reads the active workspace's names when it is built.
    state.pipeline().rebuild();
    PipelineQueue* queue = state.pipeline().queue();
    ASSERT_TRUE(queue->hasEngine());
    QTRY_COMPARE(queue->knownSpeakerNames(), std::vector<std::string> {"Ann"});

    state.switchWorkspace(client->id);
    QTRY_COMPARE(queue->knownSpeakerNames(), std::vector<std::string> {"Dana"});
    state.switchWorkspace(WorkspaceID::personal());
    QTRY_COMPARE(queue->knownSpeakerNames(), std::vector<std::string> {"Ann"});
}

struct GateCase {
    const char* name;
    const char* forcedVault;  // none: an unlocked vault
    bool manual;
    bool asksForTheGate;
};

TEST_F(AppStateReactions, TheRecordingGateAsksTheLiveStateWhetherAStartMayHappen)
{
    const GateCase cases[] = {
        {"call detection, vault locked", "vaultUnreadable", false, false},
        {"manual recording, vault locked", "vaultUnreadable", true, false},
        {"call detection, not acknowledged yet", nullptr, false, true},
        {"manual recording, not acknowledged yet", nullptr, true, true},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment;
        if (c.forcedVault) {
            environment["TALLYHOLLOW_DEBUG_FORCE_VAULT_LOCKED"] = c.forcedVault;
        }
        auto root = launch(environment);
        AppState& state = root->appState();
        const int gates = countPosts(state, AppNotificationName::showRecordingGate);
        if (c.manual) {
            state.recordingGate().requestManualRecording(4242, QStringLiteral("Video call"), QStringLiteral("Sync"),
                                                         QStringLiteral("personal"), true);
        } else {
            state.recordingGate().requestCallDetection();
        }
        EXPECT_EQ(posts(gates), c.asksForTheGate ? 1 : 0);
        EXPECT_EQ(state.recordingGate().hasPendingAction(), c.asksForTheGate);
        EXPECT_FALSE(state.watching().isWatching());
    }
}

TEST_F(AppStateReactions, TheGatesStartTurnsCallDetectionOnButNeverOff)
{
    auto root = launch();
    AppState& state = root->appState();
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(state.settings().grantRecordingResponsibility(now, QStringLiteral("1.0")));
    ASSERT_TRUE(state.settings().grantCallDetectionAcknowledgement(now, QStringLiteral("1.0")));

    state.recordingGate().requestCallDetection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.watching().isWatching(); }, 20'000)) << "call detection did not start";
    // Already on: the start reaction is a toggle, so the gate must not reach it again.
    state.recordingGate().requestCallDetection();
    QTest::qWait(200);
    EXPECT_TRUE(state.watching().isWatching());
    state.watching().toggleWatching();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state.watching().isWatching(); }, 20'000));
}

class SettingsRoutes : public AppStateReactions {
protected:
    void SetUp() override
    {
        root = launch();
        navigator = &root->appState().settingsNavigator();
    }
    QQuickWindow* settingsWindow() const { return root->scenes().openWindow(QStringLiteral("settings")); }

    std::unique_ptr<RootApp> root;
    SettingsNavigator* navigator = nullptr;
};

TEST_F(SettingsRoutes, AnAnchorOnlyPostOpensItsHomeTabAndTheWindowTakesIt)
{
    root->appState().notifications().post(AppNotificationName::showSettings,
                                          {{AppNotificationKey::settingsAnchor, QStringLiteral("permissions")}});

    QQuickWindow* window = settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(root->appState().settings().settingsSelectedTab(), QStringLiteral("advanced"));
    EXPECT_EQ(window->property("selectedTab").toString(), QStringLiteral("advanced"));
    QTRY_COMPARE(window->property("arrivalAnchor").toString(), QStringLiteral("permissions"));
    EXPECT_FALSE(navigator->pending());
}

TEST_F(SettingsRoutes, PanelAndPermissionRoutesGoThroughTheNavigator)
{
    root->handleMenuBarPanelAction(MenuBarPanelAction::openSettings({"callDetection", std::nullopt}));
    ASSERT_NE(settingsWindow(), nullptr);
    EXPECT_EQ(navigator->generation(), 1);
    EXPECT_EQ(settingsWindow()->property("selectedTab").toString(), QStringLiteral("callDetection"));
    QTRY_VERIFY(!navigator->pending());

    root->appState().notifications().post(AppNotificationName::showPermissionSettings);
    EXPECT_EQ(navigator->generation(), 2);
    QTRY_COMPARE(settingsWindow()->property("arrivalAnchor").toString(), QStringLiteral("permissions"));
}

TEST_F(SettingsRoutes, AnUnreadablePostOnlyBringsTheWindowForward)
{
    root->appState().notifications().post(AppNotificationName::showSettings,
                                          {{AppNotificationKey::settingsTab, QStringLiteral("Audio")}});

    ASSERT_NE(settingsWindow(), nullptr);
    EXPECT_EQ(navigator->generation(), 0);
    EXPECT_EQ(settingsWindow()->property("selectedTab").toString(), QStringLiteral("general"));
}

TEST_F(SettingsRoutes, AnAskRequestStaysPendingOnGeneral)
{
    navigator->open(SettingsDestination {SettingsTab::ask, SettingsAnchor::askStatus});

    ASSERT_NE(settingsWindow(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(settingsWindow()->property("selectedTab").toString(), QStringLiteral("general"));
    EXPECT_TRUE(navigator->pending());
    EXPECT_EQ(settingsWindow()->property("arrivalAnchor").toString(), QString());
}

}  // namespace
