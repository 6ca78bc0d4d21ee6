#include "Pipeline/Stages/PipelineStages.h"

#include "Audio/AudioMixer.h"
#include "Cleanup/TranscriptStructure.h"
#include "Diarization/DiarizationProcess.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <system_error>

TALLYHOLLOW_LOG(lcDiarization, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

constexpr int diarizationStageWorkRate = 16000;

using Run = std::expected<DiarizationRun, DiarizerFailure>;

std::shared_ptr<const DiarizationResult> shared(DiarizationResult result)
{
    return std::make_shared<const DiarizationResult>(std::move(result));
}

// Capture evidence that kept the microphone alone.
bool isMicOnlyCapture(const PipelineQueue& queue, const QUuid& jobID)
{
    const auto job = queue.job(jobID);
    if (!job || !job->captureEvidence) {
        return false;
    }
    auto sources = job->captureEvidence->retained;
    if (job->captureEvidence->mixSources) {
        sources.insert(job->captureEvidence->mixSources->begin(), job->captureEvidence->mixSources->end());
    }
    return sources == CaptureEvidence::SourceSet {CaptureEvidence::Source::mic};
}

std::string describe(const std::optional<DiarizerFailure>& failure)
{
    return failure ? userMessage(*failure) : std::string("unknown");
}

}  // namespace

std::expected<fs::path, std::string> SpeakerLabelling::ensureMixAudio(const fs::path& workDir,
                                                                      const JobContext& context,
                                                                      const RecordingStore& store)
{
    const fs::path mix16k = workDir / "mix_16k.wav";
    std::error_code ignored;
    if (fs::exists(mix16k, ignored)) {
        return mix16k;
    }
    if (context.mixPath && fs::exists(*context.mixPath, ignored)) {
        auto copy = store.readableCopy(*context.mixPath);
        if (!copy) {
            return std::unexpected(copy.error().userMessage());
        }
        if (auto made = AudioMixer::resampleFile(copy->path(), mix16k, diarizationStageWorkRate, workDir); !made) {
            return std::unexpected(made.error().userMessage());
        }
        return mix16k;
    }
    if (!context.appPath || !context.micPath) {
        return std::unexpected(userMessage(PipelineError::noMixAudioForDiarization));
    }
    // The microphone copy lives inside the app copy's lifetime: both exist while mixing.
    auto app = store.readableCopy(*context.appPath);
    if (!app) {
        return std::unexpected(app.error().userMessage());
    }
    auto mic = store.readableCopy(*context.micPath);
    if (!mic) {
        return std::unexpected(mic.error().userMessage());
    }
    if (auto mixed = AudioMixer::mix(app->path(), mic->path(), mix16k, context.micDelay, diarizationStageWorkRate); !mixed) {
        return std::unexpected(mixed.error().userMessage());
    }
    return mix16k;
}

std::optional<std::string> SpeakerLabelling::renderLabeledTranscript(
    const DiarizationRun& run, const std::vector<TimestampedSegment>& cachedSegments, bool isDualSource,
    const std::map<std::string, std::string>& names, const std::string& micLabel, bool diarizeMicTrack)
{
    std::optional<DiarizationProcess::LabelingTopology> topology;
    if (isDualSource && run.app && run.mic) {
        topology = DiarizationProcess::DualTrack {cachedSegments, micLabel, *run.app, *run.mic, diarizeMicTrack};
    } else if (isDualSource && run.app) {
        topology = DiarizationProcess::DualTrackAppOnly {cachedSegments, micLabel, *run.app};
    } else if (isDualSource && run.mic) {
        topology = DiarizationProcess::DualTrackMicOnly {cachedSegments, micLabel, *run.mic};
    } else if (run.combined) {
        topology = DiarizationProcess::SingleTrack {cachedSegments, *run.combined};
    }
    if (!topology) {
        return std::nullopt;
    }
    const auto labelled = DiarizationProcess::labelSegments(*topology, names);
    return TranscriptLines::render(TranscriptStructure::composeTurns(labelled));
}

QCoro::Task<std::expected<std::string, StageFailure>> PipelineStages::diarize(Queue queue,
                                                                              TranscriptionOutput transcription,
                                                                              JobContext context, fs::path workDir,
                                                                              RecordingStore store,
                                                                              CancellationToken cancel)
{
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    const auto settings = queue->settings();
    if (!settings.diarizeEnabled || !queue->diarizationFactory()) {
        co_return transcription.transcript;
    }
    // The fast engine only counts by itself: an exact count needs the offline one.
    std::shared_ptr<DiarizationProvider> engine;
    if (settings.speakerCount.exactly && queue->diarizationFactoryWithMode()) {
        engine = queue->diarizationFactoryWithMode()(DiarizerMode::offline);
    } else {
        engine = queue->diarizationFactory()();
    }
    const QUuid id = context.jobID;
    queue->updateJobState(id, JobState::diarizing);
    queue->startElapsedTimer();

    auto work = runOnWorker([workDir, context, store] { return SpeakerLabelling::ensureMixAudio(workDir, context, store); });
    const auto mix = co_await work;
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!mix) {
        co_return std::unexpected(StageFailure::failed(mix.error()));
    }

    const auto failed = [&](const std::string& description) {
        qCCritical(lcDiarization).noquote() << QString::asprintf(
            "[%s] diarization_failed error=%s", context.shortID.c_str(), description.c_str());
        queue->addWarning(id, "Diarization failed. Speakers not identified");
        return transcription.transcript;
    };

    if (!engine) {
        co_return failed(DiarizationError::of(DiarizationError::Kind::notAvailable).userMessage());
    }
    auto run = co_await runDiarization(queue, engine, transcription.isDualSource, settings.speakerCount, workDir,
                                       context, cancel);
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!run) {
        co_return failed(userMessage(run.error()));
    }
    queue->setDiarizationRun(*run, id);

    std::vector<TimestampedSegment> recognised;
    if (!transcription.cachedSegments && !transcription.isDualSource) {
        auto segments = co_await recognise(queue, *mix, cancel);
        if (!queue || cancel.isCancelled()) {
            co_return std::unexpected(StageFailure::cancelled());
        }
        if (!segments) {
            co_return failed(segments.error().description);
        }
        recognised = std::move(*segments);
    }
    std::map<std::string, std::string> names;
    if (run->combined) {
        SpeakerNameResolution::Input input;
        input.isDualSource = transcription.isDualSource;
        if (!transcription.isDualSource) {
            input.singleSourceTrack = TranscriptSourceTrack::single;
        }
        input.diarizeMicTrack = settings.diarizeMicTrack;
        input.transcriptSegments = transcription.cachedSegments.value_or(recognised);
        if (transcription.isDualSource) {
            SpeakerNamingData::TrackDiarization tracks;
            const auto copy = [](const std::shared_ptr<const DiarizationResult>& result) {
                std::vector<SpeakerNamingData::Segment> segments;
                if (result) {
                    for (const auto& segment : result->segments) {
                        segments.push_back({segment.start, segment.end, segment.speaker});
                    }
                }
                return segments;
            };
            tracks.app = copy(run->app);
            tracks.mic = copy(run->mic);
            input.trackDiarization = std::move(tracks);
        }
        auto resolving = resolveSpeakerNames(queue, *run->combined, context, std::move(input));
        names = co_await std::move(resolving);
        if (!queue || cancel.isCancelled()) {
            co_return std::unexpected(StageFailure::cancelled());
        }
    }
    std::optional<std::string> labelled;
    if (transcription.cachedSegments) {
        labelled = SpeakerLabelling::renderLabeledTranscript(*run, *transcription.cachedSegments,
                                                             transcription.isDualSource, names, settings.micLabel,
                                                             settings.diarizeMicTrack);
    } else if (!transcription.isDualSource) {
        labelled = SpeakerLabelling::renderLabeledTranscript(*run, recognised, false, names, settings.micLabel,
                                                             settings.diarizeMicTrack);
    }
    const long count = run->combined ? long(run->combined->segments.size()) : 0;
    qCInfo(lcDiarization).noquote() << QString::asprintf("[%s] diarization_complete segments=%ld",
                                                         context.shortID.c_str(), count);
    co_return labelled ? std::move(*labelled) : transcription.transcript;
}

QCoro::Task<Run> PipelineStages::runDiarization(Queue queue, std::shared_ptr<DiarizationProvider> engine,
                                                bool useDualTrack, SpeakerCountConstraint speakerCount,
                                                fs::path workDir, JobContext context, CancellationToken cancel)
{
    if (useDualTrack) {
        auto dualRun = runDualTrackDiarization(queue, engine, workDir / "app_16k.wav", workDir / "mic_16k.wav",
                                               speakerCount, context, cancel);
        auto dual = co_await std::move(dualRun);
        co_return dual;
    }
    const bool collapse = queue && isMicOnlyCapture(*queue, context.jobID) && !queue->settings().diarizeMicTrack;
    const auto count = collapse ? SpeakerCountConstraint::exactTotal(1) : speakerCount;
    auto result = co_await engine->run(workDir / "mix_16k.wav", count, context.title, cancel);
    if (!result) {
        co_return std::unexpected(result.error());
    }
    co_return DiarizationRun {
        .combined = shared(collapse ? DiarizationProcess::collapseToSingleSpeaker(*result) : std::move(*result))};
}

QCoro::Task<Run> PipelineStages::runDualTrackDiarization(Queue queue, std::shared_ptr<DiarizationProvider> engine,
                                                         fs::path app, fs::path mic,
                                                         SpeakerCountConstraint speakerCount, JobContext context,
                                                         CancellationToken cancel)
{
    const bool diarizeMicTrack = queue ? queue->settings().diarizeMicTrack : true;
    const auto micCount = speakerCount.exactly && !diarizeMicTrack ? SpeakerCountConstraint::exactTotal(1)
                                                                   : SpeakerCountConstraint::automatic();
    auto micRun = co_await engine->run(mic, micCount, context.title, cancel);
    // A stop is no track failure: nothing falls back to the other track.
    if (!micRun && isCancellation(micRun.error())) {
        co_return std::unexpected(micRun.error());
    }
    std::optional<DiarizationResult> micResult;
    std::optional<DiarizerFailure> micError;
    auto appCount = speakerCount;
    if (micRun) {
        micResult = DiarizationProcess::shiftSegments(*micRun, context.micDelay);
        if (!diarizeMicTrack) {
            micResult = DiarizationProcess::collapseToSingleSpeaker(*micResult);
        }
        // When the microphone already holds every speaker asked for, the remote side still runs
        // by itself: a silent one meets the count, any voice there breaks it below.
        if (speakerCount.exactly) {
            const int rest = *speakerCount.exactly - int(micResult->speakingTimes.size());
            appCount = rest < 1 ? SpeakerCountConstraint::automatic() : SpeakerCountConstraint::exactTotal(rest);
        }
    } else {
        micError = micRun.error();
        if (speakerCount.exactly && *speakerCount.exactly < 1) {
            co_return std::unexpected(DiarizationError::speakerCountMismatch(*speakerCount.exactly, 0));
        }
    }

    auto appRun = co_await engine->run(app, appCount, context.title, cancel);
    if (!appRun && isCancellation(appRun.error())) {
        co_return std::unexpected(appRun.error());
    }
    const auto warn = [&](const std::string& warning) {
        if (queue) {
            queue->addWarning(context.jobID, warning);
        }
    };
    DiarizationRun run;
    DiarizationResult combined;
    if (appRun) {
        run.app = shared(*appRun);
        if (!micResult) {
            qCCritical(lcDiarization).noquote() << QString::asprintf(
                "[%s] mic_diarization_failed error=%s — falling back to app-only diarization", context.shortID.c_str(),
                describe(micError).c_str());
            warn("Mic track diarization failed. Speaker labels reflect remote audio only");
            combined = DiarizationProcess::mergeDualTrackDiarization(*appRun, DiarizationResult {});
        } else {
            run.mic = shared(*micResult);
            combined = DiarizationProcess::mergeDualTrackDiarization(*appRun, *micResult);
        }
    } else if (micResult) {
        qCCritical(lcDiarization).noquote() << QString::asprintf(
            "[%s] app_diarization_failed error=%s — falling back to mic-only diarization", context.shortID.c_str(),
            userMessage(appRun.error()).c_str());
        warn("App track diarization failed. Speaker labels reflect local mic only");
        run.mic = shared(*micResult);
        combined = DiarizationProcess::mergeDualTrackDiarization(DiarizationResult {}, *micResult);
    } else {
        qCCritical(lcDiarization).noquote() << QString::asprintf(
            "[%s] diarization_failed_both app=%s mic=%s", context.shortID.c_str(), userMessage(appRun.error()).c_str(),
            describe(micError).c_str());
        co_return std::unexpected(appRun.error());
    }
    if (speakerCount.exactly && int(combined.speakingTimes.size()) != *speakerCount.exactly) {
        co_return std::unexpected(
            DiarizationError::speakerCountMismatch(*speakerCount.exactly, int(combined.speakingTimes.size())));
    }
    combined.requestedSpeakerCount = speakerCount;
    run.combined = shared(std::move(combined));
    co_return run;
}

SpeakerNamingSession::DiarizeTwoTracks PipelineStages::twoTrackDiarization(QPointer<PipelineQueue> queue)
{
    return [queue](std::shared_ptr<DiarizationProvider> engine, fs::path app, fs::path mic,
                   SpeakerNamingSession::TwoTrackRequest request, CancellationToken cancel) {
        JobContext context;
        context.jobID = request.jobID;
        context.shortID = JobContext::shortIDOf(request.jobID);
        context.title = std::move(request.title);
        context.micDelay = request.micDelay;
        return runDualTrackDiarization(queue, std::move(engine), std::move(app), std::move(mic), request.speakerCount,
                                       std::move(context), std::move(cancel));
    };
}
