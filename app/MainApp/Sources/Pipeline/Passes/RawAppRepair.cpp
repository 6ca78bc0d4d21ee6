#include "Pipeline/Passes/PipelineRecoveryPasses.h"

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Pipeline/Queue/PipelineQueue.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroFuture>

#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

TALLYHOLLOW_LOG(lcRawRepair, "PipelineQueue")

namespace fs = std::filesystem;

namespace {

using Source = CaptureEvidence::Source;
using SourceSet = CaptureEvidence::SourceSet;

enum class Outcome { skipped, deferred, repaired };

// Rebuilds one meeting's app track (and its mix where it holds only the microphone) from its
// stored raw capture, on a worker thread.
Outcome repairMeeting(const RecordingStore& store, MeetingsDatabase& database, const MeetingsDatabase::MeetingFiles& candidate)
{
    const auto& rows = candidate.artifacts;
    const auto localRow = [&](ArtifactKind kind) -> const ArtifactRow* {
        const auto row = std::ranges::find_if(rows, [kind](const ArtifactRow& r) { return r.kind == kind && !r.destinationID; });
        return row == rows.end() ? nullptr : &*row;
    };
    const ArtifactRow* rawRow = localRow(ArtifactKind::appRaw);
    if (rawRow == nullptr) {
        return Outcome::skipped;
    }
    const fs::path raw = store.outputDir() / rawRow->relPath;
    const auto located = [&](ArtifactKind kind) -> std::optional<fs::path> {
        const ArtifactRow* row = localRow(kind);
        return row ? std::optional(store.outputDir() / row->relPath) : std::nullopt;
    };
    const auto evidence = CaptureEvidenceCodec::decode(candidate.meeting.captureEvidenceJSON);
    const auto storedMix = located(ArtifactKind::mix);
    const auto storedMic = located(ArtifactKind::mic);
    const bool mixFromMicAlone = evidence && evidence->mixSources == SourceSet {Source::mic};
    const bool replaceMix = !storedMix || mixFromMicAlone;
    const auto micSource = storedMic ? storedMic : (mixFromMicAlone ? storedMix : std::nullopt);
    const double micDelay = evidence ? evidence->micDelaySeconds.value_or(0) : 0;
    const bool expectedMic = evidence ? evidence->expected.contains(Source::mic) : micSource.has_value();
    const auto deferred = [] {
        qCCritical(lcRawRepair) << "Stored app raw repair deferred";
        return Outcome::deferred;
    };

    const auto rebuilt = store.repairAppRaw(raw, micSource, micDelay, expectedMic, replaceMix);
    if (!rebuilt) {
        return deferred();
    }
    CaptureEvidence stored = evidence.value_or(CaptureEvidence {2, {Source::app}, std::nullopt, std::nullopt, {}, {}, std::nullopt});
    stored.retained.insert(Source::app);
    if (replaceMix) {
        stored.mixSources = micSource ? SourceSet {Source::app, Source::mic} : SourceSet {Source::app};
    }
    if (!database.registerRawAppRepair(candidate.meeting.id, *rebuilt, stored)) {
        return deferred();
    }
    if (replaceMix && storedMix) {
        (void)RecordingStore::removeObsolete(*storedMix);
    }
    // The row goes first: a crash in between leaves a stray file, never a row without its file.
    const auto removed = AudioFileUse::ifUnused(raw, [&]() -> std::expected<bool, std::string> {
        if (!database.deleteArtifact(candidate.meeting.id, ArtifactKind::appRaw, rawRow->relPath)) {
            return std::unexpected(std::string("row"));
        }
        if (::unlink(raw.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(std::string("file"));
        }
        return true;
    });
    if (!removed) {
        return deferred();
    }
    return Outcome::repaired;
}

}  // namespace

QCoro::Task<void> PipelineRecoveryPasses::repairStoredRawApps(PipelineQueue& queue)
{
    const auto database = queue.meetingsDatabase();
    const auto recordingStore = store(queue);
    if (!database || !recordingStore) {
        co_return;
    }
    QPointer<PipelineQueue> guard(&queue);
    auto reading = runOnWorker([database] { return database->rawAppRepairCandidates(); });
    auto candidates = co_await reading;
    if (!guard || !candidates) {
        co_return;
    }
    for (const auto& candidate : *candidates) {
        auto repairing = runOnWorker([store = *recordingStore, database, candidate] {
            return repairMeeting(store, *database, candidate);
        });
        const Outcome outcome = co_await repairing;
        if (!guard) {
            co_return;
        }
        if (outcome == Outcome::repaired) {
            queue.announce(AppNotificationName::meetingsDidChange);
        }
    }
}
