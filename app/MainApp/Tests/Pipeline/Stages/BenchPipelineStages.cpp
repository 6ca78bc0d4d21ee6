// One hour of two-track audio through the stages with recognition as an instant stand-in: the
// stages' own time (decrypting, the 16 kHz work files, leak cleaning, sealing the working
// copies, the meeting write) as a fraction of the audio's length, against the reference of
// plainly copying the two stored tracks in the same run, and the process's peak memory.
#include "Pipeline/Stages/PipelineStages.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "TemporaryFolder.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace fs = std::filesystem;

namespace {

constexpr int rate = 16000;
constexpr double seconds = 3600;

// Answers at once with one segment per ten seconds of the file, read from its header only.
class InstantEngine final : public TranscribingEngine {
public:
    std::string engineTypeName() const override { return "InstantEngine"; }
    EngineModelState modelState() const override { return EngineModelState::loaded; }
    double downloadProgress() const override { return 1; }
    std::optional<std::string> lastLoadError() const override { return std::nullopt; }
    QCoro::Task<> loadModel() override { co_return; }
    QCoro::Task<std::expected<std::vector<TimestampedSegment>, TranscriptionError>> transcribeSegments(
        fs::path audioPath, CancellationToken) override
    {
        std::vector<TimestampedSegment> segments;
        const auto file = AudioFileReader::open(audioPath);
        const double length = file ? double(file->frames()) / file->sampleRate() : 0;
        for (double at = 0; at + 10 <= length; at += 10) {
            TimestampedSegment segment;
            segment.start = at;
            segment.end = at + 8;
            segment.text = "words spoken here";
            segments.push_back(std::move(segment));
        }
        co_return segments;
    }
};

std::vector<float> voice(double hz, double phase)
{
    std::vector<float> samples(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / rate;
        // Talk in turns: four seconds on, four off, the two sides out of step.
        const bool on = std::fmod(t + phase, 8.0) < 4.0;
        samples[i] = on ? 0.2F * float(std::sin(2 * std::numbers::pi * hz * t)) : 0.0F;
    }
    return samples;
}

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TemporaryFolder folder;
    const auto keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    fs::create_directories(folder / "store" / "recordings");
    const RecordingStore store(folder / "store", keys);
    std::vector<fs::path> tracks;
    for (const auto& [kind, hz, phase] : {std::tuple {ArtifactKind::app, 180.0, 0.0}, {ArtifactKind::mic, 260.0, 4.0}}) {
        const auto plain = folder / (std::string(toString(kind)) + ".wav");
        if (!AudioMixer::saveWAV(voice(hz, phase), rate, plain)) {
            std::fprintf(stderr, "could not write the fixture\n");
            return 1;
        }
        tracks.push_back(folder / "store" / store.ingest({{kind, plain, false}}, "hour").files.at(0).relPath);
    }

    // Reference: reading both stored tracks back as plain copies.
    QElapsedTimer reference;
    reference.start();
    for (const auto& track : tracks) {
        auto copy = store.readableCopy(track);
        if (!copy) {
            return 1;
        }
    }
    const double referenceSeconds = double(reference.nsecsElapsed()) / 1e9;

    const auto ops = OpsDatabase::open(folder / "ops.sqlite").value();
    const MeetingsDatabase::DatabaseKey key {9};
    const auto meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
    PipelineStages stages(PipelineStagesConfig {folder / "work", keys, "bench", MicLeakConfiguration {}, {}});
    PipelineMeetingRows rows;
    PipelineQueueConfig config;
    config.logDir = folder / "logs";
    config.outputDir = folder / "store";
    config.ops = ops;
    config.meetings = meetings;
    config.engine = std::make_shared<InstantEngine>();
    config.runner = &stages;
    config.rowWriter = &rows;
    PipelineQueue queue(config);

    auto job = PipelineJob::make("Hour", "Zoom", std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
    job.workspaceID = WorkspaceID::personal();
    job.appPath = tracks[0];
    job.micPath = tracks[1];
    const long before = peakKiB();
    QElapsedTimer timer;
    timer.start();
    queue.enqueue(job);
    while (queue.job(job.id) && !isTerminal(queue.job(job.id)->state)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double stageSeconds = double(timer.nsecsElapsed()) / 1e9;
    const auto ended = queue.job(job.id);
    std::printf("job state: %s\n", ended ? std::string(toString(ended->state)).c_str() : "gone");
    std::printf("audio: %.0f s of two tracks\n", seconds);
    std::printf("stages: %.2f s = %.4f of the audio (limit 0.05)\n", stageSeconds, stageSeconds / seconds);
    std::printf("reference (decrypting both tracks): %.2f s; stages / reference = %.1fx\n", referenceSeconds,
                stageSeconds / referenceSeconds);
    std::printf("peak memory: %.0f MiB (before the job %.0f MiB; limit 1536 MiB)\n", double(peakKiB()) / 1024,
                double(before) / 1024);
    return ended && ended->state == JobState::done ? 0 : 1;
}
