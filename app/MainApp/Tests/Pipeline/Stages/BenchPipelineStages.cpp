// One hour of two-track audio, stored sealed as a recording leaves it, through the stages with
// recognition and diarization as instant stand-ins: the stages' own time (decrypting, the 16 kHz
// work files, leak cleaning, the mix, sealing the working copies, the meeting write) as a
// fraction of the audio's length, against the reference of plainly copying the two stored tracks
// in the same run, and the process's peak memory.
#include "Pipeline/Stages/PipelineStages.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Diarization/DiarizationProvider.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "TemporaryFolder.h"
#include "Vault/VaultKeyProvider.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

constexpr int rate = 16000;  // what the recorder writes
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

// Answers at once: two speakers taking turns every eight seconds of the file, from its header.
class InstantDiarizer final : public DiarizationProvider {
public:
    QCoro::Task<DiarizerOutcome<void>> prepare(SpeakerCountConstraint) override { co_return DiarizerOutcome<void> {}; }
    QCoro::Task<DiarizerOutcome<DiarizationResult>> run(fs::path audioPath, SpeakerCountConstraint, std::string,
                                                        CancellationToken) override
    {
        DiarizationResult result;
        const auto file = AudioFileReader::open(audioPath);
        const double length = file ? double(file->frames()) / file->sampleRate() : 0;
        for (double at = 0; at + 8 <= length; at += 8) {
            const std::string speaker = int(at / 8) % 2 ? "S2" : "S1";
            result.segments.push_back({at, at + 8, speaker});
            result.speakingTimes[speaker] += 8;
        }
        co_return result;
    }
};

// Speech-like noise from a hash of the sample's index, so any stretch can be made on its own.
float noise(std::uint64_t i, std::uint64_t seed)
{
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ULL ^ seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    return float(double(x >> 40) / double(1ULL << 24) * 2 - 1);
}

// Turns of four seconds: the far side talks in one, the person at the microphone in the next.
// The microphone's track starts half a second late (the job's delay) and hears the far side
// through a small room about 20 dB down, over a quiet noise floor.
constexpr double micDelay = 0.5;

float appSample(std::int64_t i)
{
    if (i < 0 || std::fmod(double(i) / rate, 8.0) >= 4.0) {
        return 0.0F;
    }
    return 0.2F * noise(std::uint64_t(i), 1);
}

float micSample(std::int64_t i)
{
    const bool speaking = std::fmod(double(i) / rate, 8.0) >= 4.0;
    const std::int64_t heard = i + std::int64_t(micDelay * rate) - rate / 100;
    const float leak = 0.1F * appSample(heard) - 0.04F * appSample(heard - rate / 200) + 0.02F * appSample(heard - rate / 80);
    return (speaking ? 0.2F * noise(std::uint64_t(i), 2) : 0.0F) + leak + 0.01F * noise(std::uint64_t(i), 3);
}

bool writeTrack(const fs::path& path, float (*sample)(std::int64_t))
{
    auto writer = WavFileWriter::create(path, rate);
    if (!writer) {
        return false;
    }
    std::vector<float> block(rate);
    for (std::int64_t second = 0; second < std::int64_t(seconds); ++second) {
        for (std::int64_t i = 0; i < rate; ++i) {
            block[std::size_t(i)] = sample(second * rate + i);
        }
        if (!writer->append(block)) {
            return false;
        }
    }
    return bool(writer->finish());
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
    for (const auto& [kind, sample] : {std::pair {ArtifactKind::app, &appSample}, {ArtifactKind::mic, &micSample}}) {
        const auto plain = folder / (std::string(toString(kind)) + ".wav");
        if (!writeTrack(plain, sample)) {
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
    config.settings.diarizeEnabled = true;
    config.diarizationFactory = [] { return std::make_shared<InstantDiarizer>(); };
    config.runner = &stages;
    config.rowWriter = &rows;
    PipelineQueue queue(config);

    auto job = PipelineJob::make("Hour", "Zoom", std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
    job.workspaceID = WorkspaceID::personal();
    job.appPath = tracks[0];
    job.micPath = tracks[1];
    job.micDelay = micDelay;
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
    std::printf("audio: %.0f s of two tracks at %d Hz\n", seconds, rate);
    std::printf("stages: %.2f s = %.4f of the audio (limit 0.05)\n", stageSeconds, stageSeconds / seconds);
    std::printf("reference (decrypting both tracks): %.2f s; stages / reference = %.1fx\n", referenceSeconds,
                stageSeconds / referenceSeconds);
    std::printf("peak memory: %.0f MiB (before the job %.0f MiB; limit 1536 MiB)\n", double(peakKiB()) / 1024,
                double(before) / 1024);
    const benchlines::Printer bench("pipeline_stages");
    bench.figure("stages_share_of_audio", stageSeconds / seconds, "fraction", benchlines::atMost(0.05));
    bench.ratio("stages", stageSeconds / referenceSeconds, "decrypting both tracks");
    bench.figure("peak_memory", double(peakKiB()) / 1024, "MiB", benchlines::atMost(1536));
    return ended && ended->state == JobState::done ? 0 : 1;
}
