#include "Pipeline/Stages/PipelineStages.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Cleanup/TranscriptJunkFilter.h"
#include "Cleanup/TranscriptStructure.h"
#include "DSP/MicLeakSuppressor.h"
#include "Pipeline/Stages/TranscriptionCheckpoint.h"
#include "Vault/VaultKeyProvider.h"
#include "Diarization/DiarizationProcess.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <system_error>

TALLYHOLLOW_LOG(lcTranscription, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

constexpr int workRate = 16000;

using Prepared = std::expected<void, std::string>;

// A 16 kHz work file from a stored track; a decrypted scratch copy lives only for this call.
Prepared prepareWorkFile(const RecordingStore& store, const fs::path& track, const fs::path& to,
                         const fs::path& scratch)
{
    auto copy = store.readableCopy(track);
    if (!copy) {
        return std::unexpected(copy.error().userMessage());
    }
    auto made = AudioMixer::resampleFile(copy->path(), to, workRate, scratch);
    if (!made) {
        return std::unexpected(made.error().userMessage());
    }
    return {};
}

std::string oneDecimal(double value)
{
    return QString::asprintf("%.1f", value).toStdString();
}

void logJunkFilter(const std::vector<TranscriptJunkFilter::DroppedSegment>& dropped, std::size_t kept,
                   const std::string& shortID)
{
    if (dropped.empty()) {
        return;
    }
    std::map<std::string, long> counts;  // ordered by name
    for (const auto& entry : dropped) {
        for (const auto signal : entry.signals) {
            ++counts[std::string(TranscriptJunkFilter::toString(signal))];
        }
    }
    std::string signals;
    for (const auto& [name, count] : counts) {
        signals += (signals.empty() ? "" : " ") + name + "=" + std::to_string(count);
    }
    qCInfo(lcTranscription).noquote() << QString::asprintf("[%s] junk_filter dropped=%ld kept=%ld %s", shortID.c_str(),
                                                           long(dropped.size()), long(kept), signals.c_str());
}

// The 16 kHz work tracks a pass transcribes and the later stages read.
bool prepareWorkTracks(const RecordingStore& store, const JobContext& context, const fs::path& workDir,
                       bool isDualSource)
{
    if (isDualSource) {
        return prepareWorkFile(store, *context.appPath, workDir / "app_16k.wav", workDir)
            && prepareWorkFile(store, *context.micPath, workDir / "mic_16k.wav", workDir);
    }
    return context.mixPath && prepareWorkFile(store, *context.mixPath, workDir / "mix_16k.wav", workDir);
}

// Seconds of the longest 16 kHz work track of a pass; 0 when none can be read.
double recordingSeconds(const fs::path& workDir, bool isDualSource)
{
    const std::vector<fs::path> tracks = isDualSource ? std::vector<fs::path> {workDir / "app_16k.wav", workDir / "mic_16k.wav"}
                                                      : std::vector<fs::path> {workDir / "mix_16k.wav"};
    double longest = 0;
    for (const auto& track : tracks) {
        if (const auto file = AudioFileReader::open(track); file && file->sampleRate() > 0) {
            longest = std::max(longest, double(file->frames()) / double(file->sampleRate()));
        }
    }
    return longest;
}

using Loaded = std::expected<std::vector<float>, std::string>;

Loaded loadSamples(const fs::path& file, const fs::path& scratch)
{
    auto loaded = AudioMixer::loadAudioAsFloat32(file, scratch);
    if (!loaded) {
        return std::unexpected(loaded.error().userMessage());
    }
    return std::move(loaded->samples);
}

}  // namespace

QCoro::Task<PipelineStages::Transcribed> PipelineStages::transcribe(Queue queue, JobContext context, fs::path workDir,
                                                                    RecordingStore store, CancellationToken cancel)
{
    queue->updateJobState(context.jobID, JobState::transcribing);
    queue->startElapsedTimer();
    const bool isDualSource = context.appPath && context.micPath;
    std::expected<std::vector<TimestampedSegment>, StageFailure> segments;
    const std::optional<VaultRootKey> key = m_config.keyProvider ? m_config.keyProvider->currentKey() : std::nullopt;
    auto resuming = runOnWorker([root = m_config.checkpointRoot, id = context.jobID, key, store, context, workDir, isDualSource]()
                                    -> std::optional<std::vector<TimestampedSegment>> {
        auto kept = TranscriptionCheckpoint::load(root, id, key);
        // The later stages read the work tracks, so they are made again; only recognition is saved.
        if (kept && !prepareWorkTracks(store, context, workDir, isDualSource)) {
            return std::nullopt;
        }
        return kept;
    });
    auto resumed = co_await resuming;
    if (!queue) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (resumed) {
        qCInfo(lcTranscription).noquote() << QString::asprintf("[%s] transcription_resumed segments=%ld",
                                                               context.shortID.c_str(), long(resumed->size()));
        segments = std::move(*resumed);
    } else {
        qCInfo(lcTranscription).noquote() << QStringLiteral("[%1] transcription_start title=%2")
                                                 .arg(QString::fromStdString(context.shortID), logging::redacted.data());
        if (isDualSource) {
            segments = co_await transcribeDualSource(queue, context, workDir, store, cancel);
        } else {
            segments = co_await transcribeSingleSource(queue, context, workDir, store, cancel);
        }
    }
    if (!queue) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!segments) {
        co_return std::unexpected(segments.error());
    }
    if (!resumed) {
        auto keeping = runOnWorker([root = m_config.checkpointRoot, id = context.jobID, kept = *segments, key] {
            return TranscriptionCheckpoint::save(root, id, kept, key);
        });
        co_await keeping;
        if (!queue) {
            co_return std::unexpected(StageFailure::cancelled());
        }
    }
    queue->stopElapsedTimer();
    queue->updateResults(context.jobID, [&](PipelineJobResults& results) { results.sourceSegments = *segments; });
    auto filtered = TranscriptJunkFilter::filter(*segments);
    logJunkFilter(filtered.dropped, filtered.kept.size(), context.shortID);
    auto final = CyrillicDigitSpacing::apply(filtered.kept);

    TranscriptionOutput output;
    output.transcript = TranscriptLines::render(final);
    // The recording's own length: speech may end long before the recording does, and the meeting
    // lasts as long as its recording. The last words' end stands in only when no work file is left.
    auto measuring = runOnWorker([workDir, isDualSource] { return recordingSeconds(workDir, isDualSource); });
    const double recorded = co_await measuring;
    if (!queue) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    const double spoken = final.empty() ? 0.0 : final.back().end;
    queue->setJobAudioSeconds(context.jobID, recorded > 0 ? recorded : spoken);
    qCInfo(lcTranscription).noquote() << QString::asprintf("[%s] transcription_complete segments=%ld duration=%fs",
                                                           context.shortID.c_str(), long(final.size()), recorded);
    output.cachedSegments = std::move(final);
    output.isDualSource = isDualSource;
    output.provenanceDescriptor = {"Vocalbrook", "Ruzorazu Zizir", OutputExecution::local};
    co_return output;
}

QCoro::Task<std::expected<std::vector<TimestampedSegment>, StageFailure>> PipelineStages::recognise(
    Queue queue, fs::path audio, CancellationToken cancel)
{
    const auto engine = queue->engine();
    if (!engine) {
        co_return std::unexpected(StageFailure::failed(TranscriptionError::modelNotLoaded().userMessage()));
    }
    auto recognised = co_await engine->transcribeSegments(audio, cancel);
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!recognised) {
        co_return std::unexpected(StageFailure::failed(recognised.error().userMessage()));
    }
    co_return std::move(*recognised);
}

QCoro::Task<std::expected<std::vector<TimestampedSegment>, StageFailure>> PipelineStages::transcribeSingleSource(
    Queue queue, JobContext context, fs::path workDir, RecordingStore store, CancellationToken cancel)
{
    if (!context.mixPath) {
        co_return std::unexpected(StageFailure::of(PipelineError::missingMixPath));
    }
    const fs::path mix16k = workDir / "mix_16k.wav";
    auto work1 = runOnWorker(
        [store, track = *context.mixPath, mix16k, workDir] { return prepareWorkFile(store, track, mix16k, workDir); });
    const Prepared prepared = co_await work1;
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!prepared) {
        co_return std::unexpected(StageFailure::failed(prepared.error()));
    }

    const auto vadConfig = queue->settings().vadConfig;
    if (!vadConfig || !m_config.makeVAD) {
        auto recognised1 = co_await recognise(queue, mix16k, cancel);
        co_return recognised1;
    }
    if (!m_vad) {
        m_vad = m_config.makeVAD(vadConfig->threshold);
    }
    auto work2 = runOnWorker([mix16k, workDir] { return loadSamples(mix16k, workDir); });
    Loaded samples = co_await work2;
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!samples) {
        co_return std::unexpected(StageFailure::failed(samples.error()));
    }
    const auto vad = m_vad;
    std::vector<float> forDetection = *samples;
    auto detected = co_await vad->detectSpeech(std::move(forDetection));
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!detected) {
        co_return std::unexpected(StageFailure::failed(userMessage(detected.error())));
    }
    const VadSegmentMap map = std::move(*detected);
    if (map.segments.empty()) {
        qCInfo(lcTranscription) << "VAD: no speech detected";
        auto recognised2 = co_await recognise(queue, mix16k, cancel);
        co_return recognised2;
    }
    const fs::path trimmed = workDir / "vad_trimmed.wav";
    auto work3 = runOnWorker([map, samples = std::move(*samples), trimmed]() -> Prepared {
        const auto speech = map.extractSpeechSamples(samples);
        if (speech.empty()) {
            return std::unexpected(std::string());
        }
        auto saved = AudioMixer::saveWAV(speech, workRate, trimmed);
        if (!saved) {
            return std::unexpected(saved.error().userMessage());
        }
        return {};
    });
    const Prepared written = co_await work3;
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!written && written.error().empty()) {
        auto recognised3 = co_await recognise(queue, mix16k, cancel);
        co_return recognised3;  // regions outside the buffer: nothing to trim
    }
    if (!written) {
        co_return std::unexpected(StageFailure::failed(written.error()));
    }
    double speechSeconds = 0;
    for (const auto& region : map.segments) {
        speechSeconds += region.end - region.start;
    }
    qCInfo(lcTranscription).noquote() << QStringLiteral("VAD trimmed: %1s → %2s")
                                             .arg(QString::fromStdString(oneDecimal(map.segments.back().end)),
                                                  QString::fromStdString(oneDecimal(speechSeconds)));
    auto recognised = co_await recognise(queue, trimmed, cancel);
    if (!recognised) {
        co_return std::unexpected(recognised.error());
    }
    co_return map.remapTimestamps(*recognised);
}

QCoro::Task<std::expected<std::vector<TimestampedSegment>, StageFailure>> PipelineStages::transcribeDualSource(
    Queue queue, JobContext context, fs::path workDir, RecordingStore store, CancellationToken cancel)
{
    const fs::path app16k = workDir / "app_16k.wav";
    const fs::path mic16k = workDir / "mic_16k.wav";
    // Both tracks are prepared at once; the wait is that of the slower one.
    auto appReady =
        runOnWorker([store, track = *context.appPath, app16k, workDir] { return prepareWorkFile(store, track, app16k, workDir); });
    auto micReady =
        runOnWorker([store, track = *context.micPath, mic16k, workDir] { return prepareWorkFile(store, track, mic16k, workDir); });
    const Prepared app = co_await appReady;
    const Prepared mic = co_await micReady;
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    if (!app) {
        co_return std::unexpected(StageFailure::failed(app.error()));
    }
    if (!mic) {
        co_return std::unexpected(StageFailure::failed(mic.error()));
    }

    const fs::path micAudio = co_await leakCleanedMic(context, workDir, mic16k, app16k);
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    auto appSegments = co_await recognise(queue, app16k, cancel);
    if (!appSegments) {
        co_return std::unexpected(appSegments.error());
    }
    const std::string appTrack = "app";
    const std::optional<fs::path> noFallback;
    auto gatedApp = co_await gateNonSpeech(queue, std::move(*appSegments), app16k, appTrack, context.shortID, noFallback);
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }
    auto micSegments = co_await recognise(queue, micAudio, cancel);
    if (!micSegments) {
        co_return std::unexpected(micSegments.error());
    }
    const std::string micTrack = "mic";
    const std::optional<fs::path> micFallback = mic16k;
    auto gatedMic = co_await gateNonSpeech(queue, std::move(*micSegments), micAudio, micTrack, context.shortID, micFallback);
    if (!queue || cancel.isCancelled()) {
        co_return std::unexpected(StageFailure::cancelled());
    }

    // Diarization reads the microphone under its usual name: the cleaned file takes its place.
    if (micAudio != mic16k) {
        std::error_code error;
        fs::rename(micAudio, mic16k, error);
        if (error) {
            qCCritical(lcTranscription).noquote()
                << QString::asprintf("[%s] mic_leak_adopt_failed error=%s — diarization keeps the raw track",
                                     context.shortID.c_str(), error.message().c_str());
        }
    }
    co_return DiarizationProcess::mergeDualSourceSegments(gatedApp, gatedMic, context.micDelay,
                                                          queue->settings().micLabel);
}

QCoro::Task<std::vector<TimestampedSegment>> PipelineStages::gateNonSpeech(Queue queue,
                                                                           std::vector<TimestampedSegment> segments,
                                                                           fs::path audio, std::string track,
                                                                           std::string shortID,
                                                                           std::optional<fs::path> fallback)
{
    const auto gate = queue ? queue->speechGate() : nullptr;
    if (!gate || segments.empty()) {
        co_return segments;
    }
    const auto failed = [&](const std::string& error) {
        qCCritical(lcTranscription).noquote()
            << QString::asprintf("[%s] vad_gate_failed track=%s error=%s — segments kept unfiltered", shortID.c_str(),
                                 track.c_str(), error.c_str());
    };
    const fs::path scratch = audio.parent_path();
    auto work4 = runOnWorker([audio, scratch] { return loadSamples(audio, scratch); });
    Loaded samples = co_await work4;
    if (!samples) {
        failed(samples.error());
        co_return segments;
    }
    auto speech = co_await gate->detectSpeech(std::move(*samples));
    if (!speech) {
        failed(userMessage(speech.error()));
        co_return segments;
    }
    auto split = VADSegmentGate::split(segments, speech->segments);
    if (split.kept.empty() && fallback && *fallback != audio) {
        qCInfo(lcTranscription).noquote()
            << QString::asprintf("[%s] vad_gate track=%s dropped everything — retrying against the unprocessed track",
                                 shortID.c_str(), track.c_str());
        const fs::path other = *fallback;
        auto work5 = runOnWorker([other, scratch] { return loadSamples(other, scratch); });
        Loaded again = co_await work5;
        if (!again) {
            failed(again.error());
            co_return segments;
        }
        auto retried = co_await gate->detectSpeech(std::move(*again));
        if (!retried) {
            failed(userMessage(retried.error()));
            co_return segments;
        }
        split = VADSegmentGate::split(segments, retried->segments);
    }
    if (!split.dropped.empty()) {
        double seconds = 0;
        for (const auto& segment : split.dropped) {
            seconds += segment.end - segment.start;
        }
        qCInfo(lcTranscription).noquote()
            << QString::asprintf("[%s] vad_gate track=%s dropped=%ld (%ss of non-speech)", shortID.c_str(),
                                 track.c_str(), long(split.dropped.size()), oneDecimal(seconds).c_str());
    }
    co_return std::move(split.kept);
}

QCoro::Task<fs::path> PipelineStages::leakCleanedMic(JobContext context, fs::path workDir, fs::path mic16k,
                                                     fs::path app16k)
{
    if (!m_config.micLeakSuppression) {
        co_return mic16k;
    }
    const MicLeakConfiguration configuration = *m_config.micLeakSuppression;
    const fs::path cleaned = workDir / "mic_16k_clean.wav";
    using Cleaned = std::expected<std::optional<fs::path>, std::string>;
    const double micDelay = context.micDelay;
    const std::string shortID = context.shortID;
    auto work6 = runOnWorker([=]() -> Cleaned {
        auto mic = AudioMixer::loadAudioAsFloat32(mic16k, workDir);
        if (!mic) {
            return std::unexpected(mic.error().userMessage());
        }
        auto app = AudioMixer::loadAudioAsFloat32(app16k, workDir);
        if (!app) {
            return std::unexpected(app.error().userMessage());
        }
        MicLeakSuppressor suppressor;
        const auto result = suppressor.suppress(mic->samples, app->samples, mic->sampleRate, micDelay, configuration);
        const auto& r = result.report;
        const double muted = mic->sampleRate >= 1 ? double(r.mutedBlocks) * configuration.blockSize / mic->sampleRate : 0;
        static constexpr const char* reasons[] = {"emptyTrack", "noConfidentDelay", "tracksAppearIdentical",
                                                  "noCleanLeakBlocks", "filterDiverged"};
        const char* skipped = r.skipped ? reasons[int(*r.skipped)] : "no";
        qCInfo(lcTranscription).noquote() << QString::asprintf(
            "[%s] mic_leak_suppression skipped=%s delay=%+.2fms prior=%+.2fms confidence=%.2f peak=%.3f evidence=%.3f "
            "chance=%.3f frames=%ld coherent=%ld decoy=%ld training=%ld muted=%.1fs coupling=%.1fdB retained=%.3f",
            shortID.c_str(), skipped, r.measuredDelaySeconds * 1000, r.priorDelaySeconds * 1000, double(r.confidence),
            double(r.peakCorrelation), double(r.muteLeakEvidence), double(r.muteChanceLevel), long(r.framesUsed),
            long(r.coherentBlocks), long(r.decoyBlocks), long(r.trainingBlocks), muted, double(r.couplingDB),
            double(r.energyRetained));
        if (r.skipped) {
            return std::optional<fs::path>();
        }
        auto saved = AudioMixer::saveWAV(result.samples, mic->sampleRate, cleaned);
        if (!saved) {
            return std::unexpected(saved.error().userMessage());
        }
        return std::optional(cleaned);
    });
    Cleaned outcome = co_await work6;
    if (!outcome) {
        qCCritical(lcTranscription).noquote()
            << QString::asprintf("[%s] mic_leak_suppression_failed error=%s — using the raw mic track",
                                 context.shortID.c_str(), outcome.error().c_str());
        co_return mic16k;
    }
    co_return outcome->value_or(mic16k);
}
