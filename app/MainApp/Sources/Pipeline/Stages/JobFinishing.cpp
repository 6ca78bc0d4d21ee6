#include "Pipeline/Stages/PipelineStages.h"

#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/WorkerThreads.h"

#include <QUuid>

#include <algorithm>
#include <cctype>

TALLYHOLLOW_LOG(lcFinishing, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

// 16 lower-case hexadecimal digits of a fresh UUID.
std::string freshStem()
{
    auto text = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text.substr(0, 16);
}

}  // namespace

QCoro::Task<void> PipelineStages::generateAndSaveProtocol(Queue queue, std::string finalTranscript,
                                                          TranscriptionOutput transcription, JobContext context,
                                                          fs::path workDir, RecordingStore store)
{
    const QUuid id = context.jobID;
    OutputProvenance provenance;
    provenance.contentKind = OutputContentKind::transcript;
    provenance.schemaVersion = 1;
    provenance.appVersion = m_config.appVersion;
    provenance.provider = transcription.provenanceDescriptor.provider;
    provenance.model = transcription.provenanceDescriptor.model;
    provenance.execution = transcription.provenanceDescriptor.execution;
    provenance.generatedAt = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    queue->updateResults(id, [&](PipelineJobResults& results) {
        results.finalTranscript = finalTranscript;
        results.finalTranscriptProvenance = provenance;
    });
    qCInfo(lcFinishing).noquote() << QStringLiteral("[%1] transcript_retained").arg(QString::fromStdString(context.shortID));
    queue->setNamingMetadata(id, context.slug, std::nullopt);
    if (auto* writer = queue->rowWriter()) {
        writer->persistRetainedTranscript(*queue, id);
    }

    std::vector<RecordingStore::Incoming> incoming {{ArtifactKind::mix16k, workDir / "mix_16k.wav", false}};
    if (transcription.isDualSource) {
        incoming.push_back({ArtifactKind::app16k, workDir / "app_16k.wav", false});
        incoming.push_back({ArtifactKind::mic16k, workDir / "mic_16k.wav", false});
    }
    // The working copies share the recording's stem when it is known.
    const std::string stem = queue->storedStem(id).value_or(freshStem());
    auto ingesting = runOnWorker([store, incoming, stem, dual = transcription.isDualSource]() mutable {
        // Two tracks are transcribed apart: their 16 kHz mix is made only for diarization, and
        // without it there is nothing to store in its place.
        std::error_code ignored;
        if (dual && !fs::exists(incoming.front().source, ignored)) {
            incoming.erase(incoming.begin());
        }
        auto ingested = store.ingest(incoming, stem);
        const bool whole = ingested.files.size() == incoming.size();
        return std::pair {std::move(ingested), whole};
    });
    const auto [ingested, storedEvery] = co_await ingesting;
    if (!queue) {
        co_return;
    }
    // A disk that filled during the pass: wait for room and run the pass again rather than
    // finish a meeting without its tracks or its row. What this pass stored goes, so the next
    // pass stores its tracks afresh under the same names.
    const auto forget = [folder = queue->outputDir().value_or(fs::path()), outputs = ingested] {
        return runOnWorker([folder, outputs] {
            int removed = 0;
            for (const auto& file : outputs.files) {
                std::error_code ignored;
                removed += fs::remove(folder / file.relPath, ignored) ? 1 : 0;
            }
            return removed;
        });
    };
    if (!storedEvery) {
        const bool waits = co_await waitIfOutOfRoom(queue, context, store);
        if (!queue) {
            co_return;
        }
        if (waits) {
            auto removing = forget();
            (void)co_await removing;
            co_return;
        }
    }
    if (queue->job(id)) {
        const RecordingStore::Ingested before = queue->storedAudio(id).value_or(RecordingStore::Ingested {});
        RecordingStore::Ingested stored = before;
        stored.files.insert(stored.files.end(), ingested.files.begin(), ingested.files.end());
        queue->setStoredAudio(id, stored);
        auto* writer = queue->rowWriter();
        if (writer && !writer->registerMeeting(*queue, *queue->job(id), context.slug)) {
            const bool waits = co_await waitIfOutOfRoom(queue, context, store);
            if (!queue) {
                co_return;
            }
            if (waits) {
                queue->setStoredAudio(id, before);
                auto removing = forget();
                (void)co_await removing;
                co_return;
            }
        }
    }
    auto* naming = queue->naming();
    if (naming) {
        if (const auto stored = queue->storedAudio(id)) {
            naming->applyStoredTracks(id, context.slug, *stored);
        }
    }
    if (!naming || !naming->namingData(id)) {
        auto summarising = generateProtocol(*queue, id, finalTranscript, context.title);
        co_await std::move(summarising);
        if (!queue) {
            co_return;
        }
    }
    closeJob(queue, context);
}

void PipelineStages::closeJob(Queue queue, const JobContext& context)
{
    queue->stopElapsedTimer();
    const auto* naming = queue->naming();
    if (naming && naming->namingData(context.jobID)) {
        queue->updateJobState(context.jobID, JobState::speakerNamingPending);
        queue->announce(AppNotificationName::showSpeakerNaming);
        return;
    }
    queue->updateJobState(context.jobID, JobState::done);
}
