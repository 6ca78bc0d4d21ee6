#include "App/PipelineComposition.h"

#include "App/SpeakerMatcherFactory.h"
#include "ASR/EngineController.h"
#include "Diarization/BrookDiarizerFactory.h"
#include "Diarization/PinnedBrookVAD.h"
#include "Inference/LlamaModelInventory.h"
#include "Inference/PinnedModelStore.h"
#include "Meetings/Transcript/MeetingProtocolBackfill.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"
#include "Naming/RecognitionStatsLog.h"
#include "Naming/SpeakerNamingSession.h"
#include "Naming/Voices/VoicePseudonymizer.h"
#include "Pipeline/Passes/PipelineRecoveryPasses.h"
#include "Pipeline/Queue/LogindInhibitor.h"
#include "Pipeline/Queue/PipelineController.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "Pipeline/Stages/PipelineStageTypes.h"
#include "Pipeline/Stages/PipelineStages.h"
#include "Settings/Store/AppSettings.h"

#include <QCoreApplication>
#include <QPointer>

PipelineStageParts makePipelineStages(const AppPaths& paths, std::shared_ptr<const VaultKeyProvider> keys)
{
    PipelineStageParts parts;
    // A finished recording becomes a meeting: transcribed, labelled by track and stored sealed.
    parts.stages = std::make_unique<PipelineStages>(PipelineStagesConfig {
        .workRoot = paths.workDir,
        .keyProvider = std::move(keys),
        .appVersion = QCoreApplication::applicationVersion().toStdString(),
        .micLeakSuppression = MicLeakConfiguration {},
        .makeVAD = [runtime = std::make_shared<LocalPinnedModelRuntime>(paths.pinnedModelsDir)](
                       float threshold) -> std::shared_ptr<SpeechGating> {
            return PinnedBrookVAD::make(threshold, runtime);
        },
        // On the data folder's disk: the runtime folder does not outlive a logout.
        .checkpointRoot = paths.dataDir / "transcribed",
    });
    parts.rows = std::make_unique<PipelineMeetingRows>();
    return parts;
}

std::unique_ptr<PipelineController> makePipelineController(const PipelineWiring& wiring)
{
    return std::make_unique<PipelineController>(
        wiring.settings, wiring.notifier, nullptr, wiring.meetings, wiring.ops, wiring.vaultLocked,
        PipelineControllerParts{
            .logDir = wiring.paths.ipcDir,
            .captureDir = wiring.paths.captureDir,
            .notifications = &wiring.notifications,
            .runner = &wiring.stages,
            .rowWriter = &wiring.rows,
            .passes = &wiring.passes,
            .beginActivity = [inhibitor = &wiring.inhibitor] { return inhibitor->begin(); },
            // The factory reads the tuning from the settings itself.
            .makeDiarizer = [factory = &wiring.diarizerFactory](DiarizerMode mode, const OfflineDiarizerTuning&)
                -> std::shared_ptr<DiarizationProvider> { return factory->make(mode); },
            .makeSpeechGate = [pinnedModels = wiring.pinnedModels](float threshold) -> std::shared_ptr<SpeechGating> {
                return PinnedBrookVAD::make(threshold, pinnedModels);
            },
            .makeMatcherFactory =
                [pseudonyms = wiring.pseudonyms](const AppSettings& settings, std::shared_ptr<MeetingsDatabase> db) {
                    return AppSpeakerMatcherFactory::make(settings, std::move(db), pseudonyms);
                },
            .makeMatcher = AppSpeakerMatcherFactory::maker(wiring.pseudonyms),
            .makeNamingSession =
                [statsLog = wiring.recognitionStatsLog, keys = wiring.keys](const SpeakerNamingSessionServices& services) {
                    auto* queue = dynamic_cast<PipelineQueue*>(services.delegate);
                    SpeakerNamingSession::Extras extras;
                    extras.statsLog = statsLog;
                    extras.keyProvider = keys;
                    extras.diarizeTwoTracks = PipelineStages::twoTrackDiarization(queue);
                    extras.terminology = [owner = QPointer<PipelineQueue>(queue)](const std::string& text,
                                                                                 const QUuid& jobID) {
                        const auto job = owner ? owner->job(jobID) : std::nullopt;
                        return job ? PipelineStages::applyTranscriptTerminology(*owner, text, JobContext::from(*job))
                                   : text;
                    };
                    extras.render = [micTrack = services.diarizeMicTrack](
                                        const DiarizationRun& run, const std::vector<TimestampedSegment>& segments,
                                        bool dual, const std::map<std::string, std::string>& names) {
                        return SpeakerLabelling::renderLabeledTranscript(run, segments, dual, names, "", micTrack);
                    };
                    return std::make_unique<SpeakerNamingSession>(queue, services, std::move(extras));
                },
        });
}

TranscriptServices makeTranscriptServices(TranscriptWiring wiring)
{
    AppSettings& settings = wiring.settings;
    MeetingTranscriptService::SummaryCallbacks summaries;
    summaries.makeGenerator = [pipeline = &wiring.pipeline](std::optional<std::string> language) {
        return pipeline->makeProtocolGenerator(std::move(language));
    };
    // Only the built-in runtime needs a downloaded model.
    summaries.summaryModelReady = [&settings, localModels = std::move(wiring.localModels)] {
        if (settings.protocolProvider() != ProtocolProvider::builtIn) {
            return true;
        }
        const LlamaModelInventory* models = localModels();
        if (!models) {
            return false;
        }
        const auto& states = models->states();
        const auto state = states.find(settings.localModel().toStdString());
        return state != states.end() && state->second.kind == LlamaModelState::Kind::downloaded;
    };
    summaries.summaryRemoteVerdict = [&settings] { return settings.summaryRemoteVerdict(); };
    summaries.defaultSummaryLanguage = [&settings] { return settings.protocolLanguage().toStdString(); };
    TranscriptServices services;
    services.service = std::make_unique<MeetingTranscriptService>(wiring.meetings, &wiring.notifications, std::move(summaries));
    services.backfill = std::make_unique<MeetingProtocolBackfill>(*services.service);
    return services;
}

BatchEngine makeBatchEngine(AppSettings& settings, const AppPaths& paths, std::function<bool()> holdInForce)
{
    BatchEngine engine;
    // The batch engine installs its models from the shipped manifest into the pinned-models
    // folder. A degraded start holds processing, and with it the preload, which runs once the
    // hold ends.
    engine.warmupQueue = std::make_unique<ModelWarmupQueue>();
    engine.controller = std::make_unique<EngineController>(
        settings, *engine.warmupQueue, std::make_shared<LocalPinnedModelRuntime>(paths.pinnedModelsDir));
    engine.preload = std::make_unique<EnginePreloadScheduler>(*engine.controller, std::move(holdInForce));
    return engine;
}
