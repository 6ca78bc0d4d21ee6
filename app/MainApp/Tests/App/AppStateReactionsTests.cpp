// The application state's holds, vault gate, update greeting, workspace repair, settings routes
// and the callbacks it hands its services, on a real RootApp over a real encrypted data folder.
#include "App/AppState.h"
#include "App/LaunchSwitches.h"
#include "App/RootApp.h"
#include "App/SceneHost.h"
#include "App/SpeakerMatcherFactory.h"
#include "ASR/EngineController.h"
#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaModelInventory.h"
#include "Inference/LlamaRuntime.h"
#include "Inference/LlamaServerSupervisor.h"
#include "Inference/ModelManifest.h"
#include "Inference/PinnedModelStore.h"
#include "Intents/IntentsService.h"
#include "Assistants/AssistantAccessServer.h"
#include "Capture/ChannelHealthController.h"
#include "Capture/RecordingProvider.h"
#include "Debug/RPCServerController.h"
#include "LoopbackHTTP/TokenFile.h"
#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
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
#include "ManifestFixture.h"
#include "MeetingsTestSupport.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace {

class AppStateReactions : public ::testing::Test {
protected:
    std::unique_ptr<RootApp> launch(Environment environment = {})
    {
        // Assistant access listens here, never on the fixed port a running application may hold.
        environment.try_emplace("TALLYHOLLOW_ASSISTANT_API_PORT", std::to_string(m_assistantPort));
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
    int m_assistantPort = LlamaEndpoint::freeLoopbackPort().value_or(0);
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
    // Identifiers are upper-case UUIDs like every other one the application makes.
    EXPECT_EQ(QString::fromStdString(client->id.rawValue).toUpper().toStdString(), client->id.rawValue);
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

// The desktop entry's and the session bus's actions reach the same call detection as the window.
TEST_F(AppStateReactions, TheDesktopActionsStartAndStopCallDetection)
{
    auto root = launch();
    AppState& state = root->appState();
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(state.settings().grantRecordingResponsibility(now, QStringLiteral("1.0")));
    ASSERT_TRUE(state.settings().grantCallDetectionAcknowledgement(now, QStringLiteral("1.0")));
    const auto start = IntentsService::desktopAction("start-call-detection");
    const auto stop = IntentsService::desktopAction("stop-call-detection");
    ASSERT_TRUE(start && stop);

    state.intents().run(*start);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.watching().isWatching(); }, 20'000)) << "call detection did not start";
    // A second start is not a toggle.
    state.intents().run(*start);
    QTest::qWait(200);
    EXPECT_TRUE(state.watching().isWatching());
    state.intents().run(*stop);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state.watching().isWatching(); }, 20'000)) << "call detection did not stop";
}

// The shipped manifest lists no local models yet: a small one of our own, with a chat model under
// the default summary model's name and an embedding model. The manifest is read once per process (ctest runs each
// case in its own), so this comes before the first application state.
void useSmallModelCatalogue(const AppTestHome& folder)
{
    const auto resources = folder / "resources";
    std::filesystem::create_directories(resources);
    nlohmann::json manifest = manifest_fixture::document();
    manifest["models"][1]["display"]["pooling"] = "last";  // "embed:x", servable
    std::ofstream(resources / "THIRD_PARTY_MODELS.json") << manifest.dump();
    qputenv(AppResources::folderVariable, QByteArray::fromStdString(resources.string()));
    ASSERT_TRUE(LlamaModelCatalog::entry("gemma4:e2b-it-qat")) << "the shipped manifest was read first";
}

// Marks the catalogue model `id` installed as the pinned store leaves it: its marker and files of
// the recorded sizes, sparse, so nothing is written.
void installSparseModel(AppState& state, const std::string& id)
{
    const auto entry = LlamaModelCatalog::entry(id);
    ASSERT_TRUE(entry) << id;
    const auto& manifest = ModelManifest::shipped();
    ASSERT_TRUE(manifest);
    const auto sized = [](const std::filesystem::path& file, std::int64_t bytes) {
        std::filesystem::create_directories(file.parent_path());
        { std::ofstream created(file); }
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(bytes));
    };
    const ModelManifest::Model* model = entry->manifestStableID.empty() ? nullptr : manifest->model(entry->manifestStableID);
    if (!model) {
        sized(state.localModels().modelPath(*entry), entry->bytes);
        return;
    }
    const auto release = state.paths().localModelsDir / model->modelReleaseID;
    for (const ModelManifest::Artifact& artifact : model->artifacts) {
        sized(release / artifact.installPath, artifact.bytes);
    }
    const PinnedModelStore::Marker marker {model->stableID, model->modelReleaseID, manifest->catalogID, model->revision,
                                           static_cast<std::int64_t>(model->artifacts.size())};
    std::ofstream(release / PinnedModelStore::markerName) << marker.encoded();
}

std::optional<MeetingProtocolRegenerationFailure> regenerationFailure(MeetingTranscriptService& service)
{
    const std::string slug = "no-such-meeting";
    EXPECT_TRUE(service.startProtocolRegeneration(slug));
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.protocolRegenerationState(slug).phase
                                             != MeetingProtocolRegenerationState::Phase::generating; }, 20'000));
    const auto state = service.protocolRegenerationState(slug);
    service.clearProtocolRegenerationFailure(slug);
    if (state.phase != MeetingProtocolRegenerationState::Phase::failed) {
        return std::nullopt;
    }
    return state.failure;
}

struct ReadinessCase {
    const char* name;
    ProtocolProvider provider;
    const char* localModel;  // none: the default
    bool installed;
    MeetingProtocolRegenerationFailure expected;
};

TEST_F(AppStateReactions, ASummaryWaitsForTheBuiltInModelOnlyWhenTheBuiltInProviderIsChosen)
{
    using Failure = MeetingProtocolRegenerationFailure;
    // Past the model check a meeting that does not exist fails to load: an ordinary failure.
    const ReadinessCase cases[] = {
        {"built-in, not installed", ProtocolProvider::builtIn, nullptr, false, Failure::modelNotDownloaded},
        {"built-in, installed", ProtocolProvider::builtIn, nullptr, true, Failure::generationFailed},
        {"built-in, a model the catalogue lacks", ProtocolProvider::builtIn, "no-such-model", false,
         Failure::modelNotDownloaded},
        {"local endpoint, nothing installed", ProtocolProvider::openAICompatible, nullptr, false,
         Failure::generationFailed},
    };
    useSmallModelCatalogue(m_folder);
    for (const ReadinessCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = launch();
        AppState& state = root->appState();
        AppSettings& settings = state.settings();
        ASSERT_TRUE(settings.setProtocolProvider(c.provider));
        ASSERT_TRUE(settings.setOpenAIEndpoint(QStringLiteral("http://127.0.0.1:9/v1")));
        if (c.localModel) {
            ASSERT_TRUE(settings.setLocalModel(QString::fromUtf8(c.localModel)));
        }
        if (c.installed) {
            installSparseModel(state, settings.localModel().toStdString());
        }
        state.setUpLocalRuntimeAtLaunch();
        EXPECT_EQ(regenerationFailure(state.transcriptService()), c.expected);
    }
}

TEST_F(AppStateReactions, TheBuiltInSummaryFollowsTheInventoryAndNeedsTheLaunchsRuntime)
{
    useSmallModelCatalogue(m_folder);
    auto root = launch();
    AppState& state = root->appState();
    ASSERT_TRUE(state.settings().setProtocolProvider(ProtocolProvider::builtIn));
    installSparseModel(state, state.settings().localModel().toStdString());

    // Until the launch has set the local runtime up, the built-in back end has nothing to run on.
    EXPECT_EQ(state.pipeline().makeProtocolGenerator(), nullptr);
    EXPECT_EQ(regenerationFailure(state.transcriptService()), MeetingProtocolRegenerationFailure::notConfigured);

    state.setUpLocalRuntimeAtLaunch();
    EXPECT_NE(state.pipeline().makeProtocolGenerator(), nullptr);
    EXPECT_EQ(regenerationFailure(state.transcriptService()), MeetingProtocolRegenerationFailure::generationFailed);

    // The inventory is read at each call: a model gone from disk is waited for again.
    std::filesystem::remove_all(state.paths().localModelsDir);
    state.localModels().refresh();
    EXPECT_EQ(regenerationFailure(state.transcriptService()), MeetingProtocolRegenerationFailure::modelNotDownloaded);
}

TEST_F(AppStateReactions, ReprocessingAMeetingRebuildsTheQueueAndKeepsItBusyUntilItsJobEnds)
{
    auto root = launch({{"TALLYHOLLOW_DEBUG_FORCE_HOLD", "thermal"}});  // the job waits instead of running
    AppState& state = root->appState();
    const std::filesystem::path store = state.settings().storeDir();
    std::filesystem::create_directories(store / "recordings");
    testfiles::silentWav(store / "recordings" / "weekly.wav");
    ASSERT_TRUE(state.meetingsDB()->upsert(meetingstest::meeting("M1", "weekly-sync"),
                                           {meetingstest::file("M1", ArtifactKind::mix, "recordings/weekly.wav")}, {}, {},
                                           {}, {}, std::nullopt));
    QCoro::waitFor(state.meetings().refresh());
    const auto record = state.meetings().record("weekly-sync");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->liveStage);
    ASSERT_FALSE(state.pipeline().queue()->hasEngine());

    ASSERT_EQ(state.stageRunner().reprocess(*record), std::nullopt);
    // A queue without an engine is replaced first: the job lands in the new one.
    PipelineQueue* queue = state.pipeline().queue();
    ASSERT_TRUE(queue->hasEngine());
    ASSERT_EQ(queue->jobs().size(), 1u);
    const PipelineJob job = queue->jobs().front();
    EXPECT_EQ(job.namingSlug, "weekly-sync");
    EXPECT_NE(job.state, JobState::storing) << "stored audio is not stored again";
    // The meetings list is refreshed and shows the meeting as queued.
    QTRY_VERIFY(state.meetings().record("weekly-sync") && state.meetings().record("weekly-sync")->liveStage);

    // Unfinished: a second request is refused; ended in an error, the meeting may be run again.
    EXPECT_EQ(state.stageRunner().reprocess(*record), MeetingReprocessRefusal::alreadyQueued);
    queue->updateJobState(job.id, JobState::error, "Stopped by the test.");
    EXPECT_EQ(state.stageRunner().reprocess(*record), std::nullopt);
    EXPECT_EQ(state.pipeline().queue(), queue) << "a queue with an engine is kept";
    EXPECT_EQ(queue->jobs().size(), 2u);
    EXPECT_EQ(state.stageRunner().reprocess(*record), MeetingReprocessRefusal::alreadyQueued);
}

TEST_F(AppStateReactions, ARecordingNamesItsWorkspaceOnlyWhenThereIsAChoiceOfWorkspaces)
{
    auto root = launch();
    AppState& state = root->appState();
    const auto& label = state.watching().services().recordingWorkspaceLabel;
    ASSERT_TRUE(label);
    QTRY_COMPARE(state.workspaces().workspaces().size(), 1u);
    const auto personalName = state.workspaces().workspace(WorkspaceID::personal())->name;

    EXPECT_EQ(label(WorkspaceID::personal()), std::nullopt) << "one workspace: no label";

    const auto client = state.createWorkspace("Client", WorkspaceColor::teal);
    ASSERT_TRUE(client.has_value());
    struct Case {
        std::optional<WorkspaceID> id;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {client->id, "Client"},
        {WorkspaceID::personal(), personalName},
        {WorkspaceID {"removed-elsewhere"}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id ? c.id->rawValue : "none");
        EXPECT_EQ(label(c.id), c.expected);
    }
}

// A recorder that only reports the two channels' levels.
class LevelsOnlyRecorder final : public RecordingProvider {
public:
    std::expected<void, RecorderError> start(const RecordingStart&) override { return {}; }
    std::expected<RecordingResult, RecorderError> stop() override { return std::unexpected(RecorderError::notRecording()); }
    std::expected<void, RecorderError> retarget(const CallCaptureTarget&) override { return {}; }
    std::expected<void, RecorderError> discard() override { return {}; }
    void persistCaptureProgress() override {}
    bool hasCaptureSession() const override { return true; }
    double micLevelDBFS() const override { return -80; }  // silent
    double appLevelDBFS() const override { return -20; }  // the far side talks
    std::optional<audiotap::CaptureWriteReport> appWriteReport() const override { return std::nullopt; }
    std::optional<audiotap::CaptureWriteReport> micWriteReport() const override { return std::nullopt; }
};

struct SilenceWarningCase {
    double settingSeconds;
    bool indicator;
    double quietBefore;  // still no flag this long into the silence
    std::optional<double> flaggedAt;
};

TEST_F(AppStateReactions, ASilentMicrophoneIsFlaggedAfterTheSettingsDelayWhileTheIndicatorIsOn)
{
    auto root = launch();
    AppState& state = root->appState();
    ChannelHealthController& health = state.channelHealth();
    const SilenceWarningCase cases[] = {
        {30, true, 29.5, 30.5},
        {120, true, 119.5, 120.5},
        {10, true, 29.5, 30.5},  // kept to the setting's floor
        {30, false, 300, std::nullopt},
    };
    const CaptureDate start {std::chrono::sys_days {std::chrono::year {2026} / 12 / 15}};
    const auto at = [&](double seconds) { return start + std::chrono::milliseconds(std::llround(seconds * 1000)); };
    LevelsOnlyRecorder recorder;
    // The settings change between recordings; each start reads them afresh.
    for (const SilenceWarningCase& c : cases) {
        SCOPED_TRACE(c.settingSeconds);
        SCOPED_TRACE(c.indicator);
        ASSERT_TRUE(state.settings().setAsymmetricSilenceWarningSeconds(c.settingSeconds));
        ASSERT_TRUE(state.settings().setPerChannelIndicatorEnabled(c.indicator));
        health.start([] { return nullptr; });
        health.applyTick(recorder, at(0));
        health.applyTick(recorder, at(c.quietBefore));
        EXPECT_FALSE(health.micSilentActive());
        if (c.flaggedAt) {
            health.applyTick(recorder, at(*c.flaggedAt));
            EXPECT_TRUE(health.micSilentActive());
        }
        health.stop();
    }

    // Switched off during a recording: read at each tick, so nothing more is flagged.
    ASSERT_TRUE(state.settings().setPerChannelIndicatorEnabled(true));
    health.start([] { return nullptr; });
    health.applyTick(recorder, at(0));
    ASSERT_TRUE(state.settings().setPerChannelIndicatorEnabled(false));
    health.applyTick(recorder, at(200));
    EXPECT_FALSE(health.micSilentActive());
    health.stop();
}

jsonenc::Timestamp nowMs()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// The guard's answer to a request carrying `token`, without the network.
int answerTo(RPCServing* serving, const std::string& token)
{
    auto* server = dynamic_cast<AssistantAccessServer*>(serving);
    if (!server) {
        return 0;
    }
    HTTPRequest request;
    request.method = "GET";
    request.path = "/no-such-route";
    request.headers["authorization"] = "Bearer " + token;
    return QCoro::waitFor(server->route(std::move(request))).status;
}

TEST_F(AppStateReactions, AssistantAccessRunsWhileConsentedWithAFreshTokenForEachConsent)
{
    auto root = launch();
    AppState& state = root->appState();
    const auto tokenFile = AssistantAccessServer::tokenFileURL(state.paths().dataDir);
    EXPECT_EQ(state.assistantAccess().server(), nullptr);
    ASSERT_TRUE(LoopbackServerSecurity::rotateToken(tokenFile));
    const std::string before = *LoopbackServerSecurity::readToken(tokenFile);

    ASSERT_TRUE(state.settings().grantAssistantAccess(nowMs(), QStringLiteral("1.0")));
    QTRY_VERIFY(state.assistantAccess().server() != nullptr);
    auto* server = dynamic_cast<AssistantAccessServer*>(state.assistantAccess().server());
    ASSERT_NE(server, nullptr);
    QTRY_COMPARE(int(server->boundPort().value_or(0)), m_assistantPort);
    const std::string fresh = *LoopbackServerSecurity::readToken(tokenFile);
    EXPECT_NE(fresh, before) << "consent writes a new token";
    EXPECT_EQ(answerTo(state.assistantAccess().server(), fresh), 404);
    EXPECT_EQ(answerTo(state.assistantAccess().server(), before), 401);

    ASSERT_TRUE(state.settings().revokeAssistantAccess(nowMs()));
    QTRY_VERIFY(state.assistantAccess().server() == nullptr);
}

struct AccessAtLaunchCase {
    const char* name;
    bool consented;
    bool forcedByEnvironment;
    bool runs;
};

TEST_F(AppStateReactions, AtLaunchAssistantAccessRunsOnlyWithConsentKeepingTheWrittenToken)
{
    const AccessAtLaunchCase cases[] = {
        {"neither", false, false, false},
        {"the variable alone", false, true, false},
        {"consent", true, false, true},
        {"consent and the variable", true, true, true},
    };
    for (const AccessAtLaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path tokenFile;
        {
            auto first = launch();
            AppSettings& settings = first->appState().settings();
            ASSERT_TRUE(c.consented ? settings.grantAssistantAccess(nowMs(), QStringLiteral("1.0"))
                                    : settings.revokeAssistantAccess(nowMs()));
            tokenFile = AssistantAccessServer::tokenFileURL(first->appState().paths().dataDir);
        }
        // The token a companion read during the earlier run.
        const auto written = LoopbackServerSecurity::rotateToken(tokenFile);
        ASSERT_TRUE(written);
        if (c.forcedByEnvironment) {
            qputenv("TALLYHOLLOW_MCP", "1");
        }
        auto root = launch();
        qunsetenv("TALLYHOLLOW_MCP");
        RPCServing* server = root->appState().assistantAccess().server();
        EXPECT_EQ(server != nullptr, c.runs);
        EXPECT_EQ(LoopbackServerSecurity::readToken(tokenFile), *written) << "a launch keeps the token";
        if (server) {
            EXPECT_EQ(answerTo(server, *written), 404);
        }
    }
}

bool processRuns(std::int64_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

TEST_F(AppStateReactions, QuittingStopsTheLocalModelServerBeforeTheEventLoopReturns)
{
    useSmallModelCatalogue(m_folder);
    qputenv("TALLYHOLLOW_LLAMA_SERVER", TALLYHOLLOW_LLAMA_STANDIN);
    // An application state already gone must not be reached at quit.
    launch().reset();
    auto root = launch();
    AppState& state = root->appState();
    installSparseModel(state, state.settings().localModel().toStdString());
    state.setUpLocalRuntimeAtLaunch();
    auto* runtime = dynamic_cast<LlamaServerSupervisor*>(&state.localRuntimeGate());
    ASSERT_NE(runtime, nullptr);
    ASSERT_TRUE(QCoro::waitFor(runtime->ensureReady(4096))) << runtime->lastError().value_or("");
    const auto pid = runtime->processID();
    ASSERT_TRUE(pid);
    ASSERT_TRUE(processRuns(*pid));

    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();

    // Nothing has run since the loop ended but what aboutToQuit did.
    EXPECT_EQ(runtime->state(), LlamaRuntimeState::stopped);
    EXPECT_FALSE(processRuns(*pid));
    qunsetenv("TALLYHOLLOW_LLAMA_SERVER");
}

struct EmbeddingSlotCase {
    const char* name;
    AskProvider provider;
    const char* embeddingModel;
    const char* embeddingModelName;
    bool served;
};

TEST_F(AppStateReactions, TheLocalRuntimeServesTheEmbeddingModelAskNames)
{
    useSmallModelCatalogue(m_folder);
    qputenv("TALLYHOLLOW_LLAMA_SERVER", TALLYHOLLOW_LLAMA_STANDIN);
    auto root = launch();
    AppState& state = root->appState();
    installSparseModel(state, state.settings().localModel().toStdString());
    installSparseModel(state, "embed:x");
    state.setUpLocalRuntimeAtLaunch();
    auto* runtime = dynamic_cast<LlamaServerSupervisor*>(&state.localRuntimeGate());
    ASSERT_NE(runtime, nullptr);
    const EmbeddingSlotCase cases[] = {
        {"built-in, installed", AskProvider::builtIn, "embed:x", "", true},
        {"built-in, not installed", AskProvider::builtIn, "qwen3-embedding:0.6b", "embed:x", false},
        {"endpoint, named by its model name", AskProvider::openAICompatible, "qwen3-embedding:0.6b", "embed:x", true},
        {"endpoint, its model name ignored otherwise", AskProvider::openAICompatible, "embed:x", "", false},
    };
    for (const EmbeddingSlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        AskSettingsState ask = state.settings().ask();
        ask.embeddingProvider = c.provider;
        ask.embeddingModel = c.embeddingModel;
        ask.embeddingModelName = c.embeddingModelName;
        ASSERT_TRUE(state.settings().setAsk(ask));
        // Read at each start: the slots the runtime is started with name what Ask names now.
        ASSERT_TRUE(QCoro::waitFor(runtime->ensureReady(4096))) << runtime->lastError().value_or("");
        std::ifstream preset(state.paths().runtimeDir / "models.ini");
        const std::string text {std::istreambuf_iterator<char>(preset), std::istreambuf_iterator<char>()};
        EXPECT_NE(text.find("[llama.gemma4.e2b-slot]"), std::string::npos) << text;
        EXPECT_EQ(text.find("[llama.embed.x-slot]") != std::string::npos, c.served) << text;
        runtime->stop();
    }
    qunsetenv("TALLYHOLLOW_LLAMA_SERVER");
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
