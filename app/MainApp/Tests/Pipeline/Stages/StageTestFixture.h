#pragma once

// The processing pass as the stage tests drive it: a real queue over real databases, a
// recogniser and a diarizer that answer from the audio they are handed.

#include "Pipeline/Stages/PipelineStages.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Diarization/BrookDiarizer.h"
#include "Diarization/DiarizationProvider.h"
#include "../../Diarization/StandInPinnedRuntime.h"

#include "../../../../../Vocalbrook/Tests/Diarizer/Support/DiarizerStandIns.h"
#include "../../../../../Vocalbrook/Tests/Diarizer/Support/OfflineStandIns.h"

#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include "../../Meetings/Database/LogCapture.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Ops/OpsDatabase.h"
#include "Pipeline/Stages/PipelineMeetingRows.h"
#include "Protocol/Generation/MeetingTitleSuggestion.h"
#include "Protocol/Generation/ProtocolGenerating.h"
#include "Support/Database/DatabaseQueue.h"
#include "Support/WorkerThreads.h"
#include "TemporaryFolder.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <set>

using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

constexpr int rate = 16000;

// Tone bursts at the given spans (seconds), silence elsewhere.
[[maybe_unused]] std::vector<float> bursts(double seconds, const std::vector<std::pair<double, double>>& spans, double hz = 220,
                          float level = 0.3F)
{
    std::vector<float> samples(std::size_t(seconds * rate), 0.0F);
    for (const auto& [from, to] : spans) {
        for (auto i = std::size_t(from * rate); i < std::size_t(to * rate) && i < samples.size(); ++i) {
            samples[i] = level * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
        }
    }
    return samples;
}

// A recogniser stand-in that reads the work file it is given and reports each stretch of sound
// as one segment, so every time in the result comes from the audio itself.
class SegmentingEngine final : public TranscribingEngine {
public:
    std::string engineTypeName() const override { return "SegmentingEngine"; }
    EngineModelState modelState() const override { return EngineModelState::loaded; }
    double downloadProgress() const override { return 1; }
    std::optional<std::string> lastLoadError() const override { return std::nullopt; }
    QCoro::Task<> loadModel() override { co_return; }

    QCoro::Task<std::expected<std::vector<TimestampedSegment>, TranscriptionError>> transcribeSegments(
        fs::path audioPath, CancellationToken cancellation) override
    {
        heard.push_back(audioPath.filename().string());
        while (holding && !cancellation.isCancelled()) {
            co_await QCoro::sleepFor(5ms);
        }
        if (cancellation.isCancelled()) {
            co_return std::unexpected(TranscriptionError::recognitionFailed("stopped"));
        }
        auto work1 = runOnWorker([audioPath] { return segment(audioPath); });
        auto segments = co_await work1;
        co_return segments;
    }

    static std::expected<std::vector<TimestampedSegment>, TranscriptionError> segment(const fs::path& path)
    {
        auto file = AudioFileReader::open(path);
        if (!file) {
            return std::unexpected(TranscriptionError::recognitionFailed("unreadable"));
        }
        const int fileRate = file->sampleRate();
        const auto samples = AudioMixer::readSamplesFromAudioFile(*file).value_or(AudioMixer::Track {});
        const std::size_t frame = std::size_t(fileRate / 10);
        std::vector<TimestampedSegment> segments;
        std::optional<std::size_t> open;
        for (std::size_t at = 0; at <= samples.size(); at += frame) {
            const auto end = std::min(samples.size(), at + frame);
            const bool loud = end > at
                && AudioMixer::rmsDecibels(std::span(samples).subspan(at, end - at)) > -40.0F;
            if (loud && !open) {
                open = at;
            } else if (!loud && open) {
                const double start = double(*open) / fileRate;
                const double stop = double(at) / fileRate;
                TimestampedSegment heardSegment;
                heardSegment.start = start;
                heardSegment.end = stop;
                heardSegment.text = QString::asprintf("sound of %.1f seconds", stop - start).toStdString();
                segments.push_back(std::move(heardSegment));
                open.reset();
            }
        }
        return segments;
    }

    bool holding = false;
    std::vector<std::string> heard;
};


// A diarizer stand-in answering per work file, so each track's result and failure is chosen by
// the test; it checks that the file it is handed exists, and records what it was asked.
class ScriptedDiarizer final : public DiarizationProvider {
public:
    struct Call {
        std::string file;
        SpeakerCountConstraint count;
        std::string title;
        friend bool operator==(const Call&, const Call&) = default;
    };

    QCoro::Task<DiarizerOutcome<void>> prepare(SpeakerCountConstraint) override { co_return DiarizerOutcome<void> {}; }
    QCoro::Task<DiarizerOutcome<DiarizationResult>> run(fs::path audioPath, SpeakerCountConstraint speakerCount,
                                                        std::string meetingTitle, CancellationToken cancel) override
    {
        const auto name = audioPath.filename().string();
        calls.push_back({name, speakerCount, meetingTitle});
        handed.push_back({audioPath, RecordingStore::looksSealed(audioPath)});
        while (holding && !cancel.isCancelled()) {
            co_await QCoro::sleepFor(5ms);
        }
        if (cancel.isCancelled()) {
            co_return std::unexpected(DiarizationError::of(DiarizationError::Kind::cancelled));
        }
        if (!fs::exists(audioPath)) {
            co_return std::unexpected(DiarizationEngineError {"missing " + name});
        }
        auto answer = answers.find(name);
        if (answer == answers.end() && otherwise) {
            answer = answers.find(*otherwise);
        }
        if (answer == answers.end()) {
            co_return std::unexpected(DiarizationEngineError {"engine broke on " + name});
        }
        // Like the offline engine: an exact count it cannot meet is an error.
        if (enforceExactCount && speakerCount.exactly
            && int(answer->second.speakingTimes.size()) != *speakerCount.exactly) {
            co_return std::unexpected(
                DiarizationError::speakerCountMismatch(*speakerCount.exactly, int(answer->second.speakingTimes.size())));
        }
        DiarizationResult copy = answer->second;  // GCC 12 would move the kept answer out
        co_return copy;
    }
    std::optional<DiarizerMode> engineMode() const noexcept override { return mode; }

    // Speakers with their spans (seconds).
    static DiarizationResult speakers(const std::vector<std::tuple<std::string, double, double>>& spans)
    {
        DiarizationResult result;
        for (const auto& [key, start, end] : spans) {
            result.segments.push_back({start, end, key});
            result.speakingTimes[key] += end - start;
        }
        return result;
    }

    struct Handed {
        fs::path path;
        bool sealed = false;
    };

    std::map<std::string, DiarizationResult> answers;
    std::optional<std::string> otherwise;  // the answer for a file with no answer of its own
    std::vector<Call> calls;
    std::vector<Handed> handed;
    bool holding = false;  // runs wait until released or cancelled
    bool enforceExactCount = false;
    std::optional<DiarizerMode> mode;
};

// A summary back end that answers from a script: the model calls are what it stands in for,
// so prompt assembly, classification and title checks run as they do for a real back end.
class ScriptedGenerator final : public ProtocolGenerating {
public:
    OutputProvenanceDescriptor outputProvenanceDescriptor() const override
    {
        return {"Scripted", "scripted-1", OutputExecution::local};
    }
    std::string language() const override { return languageName; }
    GeneratorCapabilities capabilities() const override { return {std::nullopt, usesLocalRuntime, usesLocalRuntime}; }

    QCoro::Task<ProtocolResult> complete(std::string system, std::string user, std::optional<double>,
                                         CancellationToken) override
    {
        if (system == MeetingTitleSuggestion::systemText(languageName)) {
            ++titleCalls;
            co_return std::string(title);  // a copy: GCC 12 moves from a returned member
        }
        summarised.push_back(user);
        systemPrompts.push_back(system);
        if (failure) {
            co_return std::unexpected(*failure);
        }
        co_return std::string(summary);
    }
    QCoro::Task<ProtocolResult> completeChoice(std::string, std::string, std::vector<std::string> allowed,
                                               std::optional<double>, CancellationToken) override
    {
        offered.push_back(allowed);
        if (!classification) {
            co_return std::unexpected(ProtocolError::emptyProtocol());
        }
        co_return std::string(*classification);
    }

    std::string languageName = "English";
    bool usesLocalRuntime = false;
    std::optional<ProtocolError> failure;
    std::optional<std::string> classification;
    std::string summary = "## Summary\n- The budget was agreed";
    std::string title = "Budget Review";
    std::vector<std::string> summarised;
    std::vector<std::string> systemPrompts;
    std::vector<std::vector<std::string>> offered;
    int titleCalls = 0;
};

class PipelineStagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ops = OpsDatabase::open(folder / "ops.sqlite").value();
        const MeetingsDatabase::DatabaseKey key {4, 2};
        meetings = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        fs::create_directories(folder / "store" / "recordings");
        stages = std::make_unique<PipelineStages>(PipelineStagesConfig {folder / "work", keys, "9.9"});
    }

    PipelineQueueConfig config(PipelineQueueSettings settings = {})
    {
        PipelineQueueConfig c;
        c.logDir = folder / "logs";
        c.outputDir = folder / "store";
        c.ops = ops;
        c.meetings = meetings;
        c.terminalJobStore = std::make_shared<TerminalJobStore>(ops, meetings, 50);
        c.engine = engine;
        c.settings = settings;
        c.runner = stages.get();
        c.rowWriter = &rows;
        return c;
    }

    // A sealed recording in the store, as the storing pass leaves it.
    fs::path stored(const std::string& name, ArtifactKind kind, const std::vector<float>& samples)
    {
        const auto plain = folder / (name + ".wav");
        EXPECT_TRUE(AudioMixer::saveWAV(samples, rate, plain));
        const RecordingStore store(folder / "store", keys);
        const auto landed = store.ingest({{kind, plain, false}}, name);
        EXPECT_EQ(landed.files.size(), 1U);
        const auto path = folder / "store" / landed.files.at(0).relPath;
        EXPECT_TRUE(RecordingStore::looksSealed(path));
        return path;
    }

    PipelineJob job(const std::string& title)
    {
        auto j = PipelineJob::make(title, "Zoom", std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
        j.workspaceID = WorkspaceID::personal();
        return j;
    }

    // The condition ends the wait; the bound only catches a hang. Speech and diarization models run
    // for real here and take several times longer on a busy machine.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limit.count()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    static bool ended(const PipelineQueue& queue, const QUuid& id)
    {
        const auto j = queue.job(id);
        return !j || isTerminal(j->state) || j->state == JobState::speakerNamingPending;
    }

    void finish(PipelineQueue& queue)
    {
        ASSERT_TRUE(runUntil([&] { return !queue.isProcessing() && !stages->isDraining(); }));
        auto flushed = queue.flushed();
        QCoro::waitFor(flushed);
    }

    std::vector<std::string> workFolders()
    {
        std::vector<std::string> names;
        if (fs::exists(folder / "work")) {
            for (const auto& entry : fs::directory_iterator(folder / "work")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::vector<std::string> stateChanges(const QUuid& id)
    {
        std::vector<std::string> result;
        (void)ops->dbQueue().read([&](Connection& c) -> std::expected<void, DatabaseError> {
            return c.query("SELECT to_state FROM job_event WHERE job_id = ? ORDER BY id", {jsonenc::formatUuid(id)},
                           [&](const Row& row) -> std::expected<void, DatabaseError> {
                               result.push_back(row.text("to_state").value_or(""));
                               return {};
                           });
        });
        return result;
    }

    TemporaryFolder folder;
    std::shared_ptr<const VaultKeyProvider> keys = std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate());
    std::shared_ptr<OpsDatabase> ops;
    std::shared_ptr<MeetingsDatabase> meetings;
    std::shared_ptr<SegmentingEngine> engine = std::make_shared<SegmentingEngine>();
    std::unique_ptr<PipelineStages> stages;
    PipelineMeetingRows rows;
};

}  // namespace
