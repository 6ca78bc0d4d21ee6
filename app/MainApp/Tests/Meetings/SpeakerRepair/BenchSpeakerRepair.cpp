// Speaker repair on a three-hour dual-track meeting (3,000 turns, 18,000 speaker segments) in an
// encrypted database: the commit and its undo beside replacing the same turns directly, the
// longest wait of the GUI thread while the commit runs, and the proposed turns of a rename; then
// preparing a sealed one-hour dual-track recording beside ffmpeg converting the plain tracks.
// Compare the figures within one run:  bench_speaker_repair [--audio-minutes=60]
#include "Audio/AudioMixer.h"
#include "Cleanup/TranscriptTurnRenderer.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Meetings/SpeakerRepair/MeetingSpeakerRepairService.h"
#include "Meetings/SpeakerRepair/SpeakerRepairAudio.h"
#include "Meetings/SpeakerRepair/SpeakerRepairRules.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/UndoManager.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"
#include "Vault/VaultKeyProvider.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <random>
#include <string_view>
#include <sys/resource.h>
#include <time.h>

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Stall {
    double wallMs = 0;  // the longest gap between 1 ms ticks: how long the GUI thread was kept from its events
    double ownMs = 0;   // the most processor time the GUI thread itself spent between two ticks
};

// Blocks in an event loop, as the application waits, until `done` holds; it is asked again on
// every `signal` of `source`. A loop that polls instead would keep this thread on a processor
// the worker needs, and the commit would be timed against that.
template <class Signal>
void waitUntil(const typename QtPrivate::FunctionPointer<Signal>::Object* source, Signal signal,
               const std::function<bool()>& done)
{
    QEventLoop loop;
    QObject::connect(source, signal, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    if (!done()) {
        loop.exec();
    }
}

// Runs `wait` with a 1 ms tick beside it. On a busy machine the wall-clock gap between ticks
// also holds the time the thread waited for a processor; its own time is what the work on it cost.
Stall longestStall(const std::function<void()>& wait)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double lastOwn = threadSeconds();
    Stall worst;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double own = threadSeconds();
        worst.wallMs = std::max(worst.wallMs, double(now - last) / 1e6);
        worst.ownMs = std::max(worst.ownMs, (own - lastOwn) * 1000);
        last = now;
        lastOwn = own;
    });
    tick.start();
    wait();
    return worst;
}

long peakRssMB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TemporaryFolder folder;
    const MeetingsDatabase::DatabaseKey key {9, 9, 9};
    auto db = MeetingsDatabase::open(folder.path() / "meetings.sqlite", &key).value();

    std::mt19937 random(3);
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptSourceSegmentRow> sources;
    std::vector<DiarizationSegmentRow> diarization;
    const double length = 3 * 3600.0;
    for (int i = 0; i < 3000; ++i) {
        const double start = length * i / 3000;
        const bool app = i % 3 != 0;
        const std::string speaker = app ? (i % 2 ? "Ann" : "Ben") : "Me";
        std::string text;
        for (int w = 0; w < 40; ++w) {
            text += "word" + std::to_string(random() % 500) + " ";
        }
        turns.push_back({"M1", i, start, speaker, text, text});
        sources.push_back({"M1", i, start, start + 3.5, text, app ? TranscriptSourceTrack::app : TranscriptSourceTrack::mic});
    }
    // Stored as the pipeline stores a run: the app track's segments, then the mic's, numbered on.
    for (const bool app : {true, false}) {
        for (int i = app ? 0 : 1; i < 18'000; i += 2) {
            const double start = length * i / 18'000;
            diarization.push_back({"M1", std::int64_t(diarization.size()),
                                   app ? TranscriptSourceTrack::app : TranscriptSourceTrack::mic, start, start + 0.55,
                                   app ? (i % 4 == 0 ? "S1" : "S2") : "S1"});
        }
    }
    MeetingRow row;
    row.id = "M1";
    row.slug = "long";
    row.title = "Three hours";
    row.durationSeconds = length;
    row.transcriptMD = "stored";
    if (!db->upsert(row, {}, turns, {}, sources, diarization, std::nullopt)) {
        return 1;
    }

    auto pseudonyms = VoicePseudonymizer::random();
    NotificationBus bus;
    MeetingSpeakerRepairService::Dependencies deps;
    deps.database = db;
    deps.outputDirProvider = [&folder] { return folder.path(); };
    deps.transcriptionEngineProvider = [] { return nullptr; };
    deps.diarizerFactory = [] { return std::shared_ptr<DiarizationProvider> {}; };
    deps.speakerMatcherFactory = [db, pseudonyms](const WorkspaceID& workspace) {
        return std::make_shared<SpeakerMatcher>(std::make_shared<WorkspaceScopedProfileStore>(db, workspace),
                                                SpeakerMatcher::defaultThreshold, SpeakerMatcher::defaultConfidenceMargin,
                                                pseudonyms);
    };
    deps.micNameProvider = [] { return std::string("Me"); };
    deps.diarizeMicProvider = [] { return false; };
    deps.notificationCenter = &bus;
    MeetingSpeakerRepairService service(std::move(deps));
    UndoManager undo;

    // Three rounds, each a review, a commit and its undo beside the reference write, so one slow
    // moment of a busy machine does not decide the figures: each round's ratios, then the medians.
    const auto median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    std::vector<double> commitRatios, undoRatios, stallsMs, ownMs, proposingMs;
    for (int round = 1; round <= 3; ++round) {
        service.startReview("long");
        waitUntil(&service, &SpeakerReviewRepairing::changed,
                  [&] { return service.repairPhase("long").is<MeetingSpeakerRepairPhase::Review>(); });
        const auto draft = service.repairPhase("long").as<MeetingSpeakerRepairPhase::Review>()->draft;
        auto mapping = draft.namingData.mapping;
        mapping["R_S1"] = "Ben";
        mapping["R_S2"] = "Ann";
        std::vector<TranscriptTurnRow> proposed;
        const double proposing = seconds([&] { proposed = SpeakerRepairRules::proposedTurns(draft, mapping, "Me", false); });

        // The same payload the commit writes: the turns and the transcript they render to.
        const std::string rendered = TranscriptTurnRenderer::render(proposed);
        const double reference = seconds([&] {
            (void)db->replaceTranscript("long", rendered, proposed, {}, std::nullopt, true, jsonenc::Timestamp {});
        });
        Stall stall;
        const double commit = seconds([&] {
            service.requestSave("long", mapping, {}, &undo);
            stall = longestStall([&] {
                waitUntil(&service, &SpeakerReviewRepairing::changed, [&] {
                    return service.repairPhase("long").is<MeetingSpeakerRepairPhase::Saved>()
                           || service.repairPhase("long").is<MeetingSpeakerRepairPhase::Failed>();
                });
            });
        });
        if (!service.repairPhase("long").is<MeetingSpeakerRepairPhase::Saved>()) {
            std::printf("the commit failed\n");
            return 1;
        }
        service.dismissSaved("long");
        const double undoing = seconds([&] {
            undo.undo();
            waitUntil(&undo, &UndoManager::stateChanged, [&] { return undo.canRedo(); });
        });
        std::printf("round %d: reference %.3f s, commit %.3f s (ratio %.2f), undo %.3f s (ratio %.2f), "
                    "stall %.1f ms (own %.1f ms), proposed turns %.1f ms\n",
                    round, reference, commit, commit / reference, undoing, undoing / reference, stall.wallMs, stall.ownMs,
                    proposing * 1000);
        commitRatios.push_back(commit / reference);
        undoRatios.push_back(undoing / reference);
        stallsMs.push_back(stall.wallMs);
        ownMs.push_back(stall.ownMs);
        proposingMs.push_back(proposing * 1000);
    }
    std::printf("commit of a rename, median ratio:   %.2f (target <= 1.5)\n", median(commitRatios));
    std::printf("undo of the rename, median ratio:   %.2f (target <= 1.5)\n", median(undoRatios));
    std::printf("longest GUI-thread stall in commit: median %.1f ms (target < 16); its own work at most %.1f ms\n",
                median(stallsMs), median(ownMs));
    std::printf("proposed turns of the rename:       median %.1f ms (target < 100)\n", median(proposingMs));
    const benchlines::Printer bench("speaker_repair");
    bench.ratio("commit_rename", median(commitRatios), "reference write", benchlines::atMost(1.5));
    bench.ratio("undo_rename", median(undoRatios), "reference write", benchlines::atMost(1.5));
    bench.figure("commit_longest_gui_stall", median(stallsMs), "ms", benchlines::below(16));
    bench.figure("proposed_turns", median(proposingMs), "ms", benchlines::below(100));

    // Two tracks at 48 kHz (an hour unless asked otherwise), sealed, against ffmpeg on the same plain tracks.
    int minutes = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--audio-minutes=")) {
            minutes = std::max(1, std::atoi(argv[i] + 16));
        }
    }
    std::printf("recording: %d minutes of two tracks\n", minutes);
    const int rate = 48'000;
    std::vector<float> samples(static_cast<std::size_t>(rate) * 60 * static_cast<std::size_t>(minutes));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.1F * float(std::sin(double(i) * 0.01)) + 0.01F * float(int(random() % 200) - 100) / 100.0F;
    }
    const fs::path appPlain = folder.path() / "app.wav";
    const fs::path micPlain = folder.path() / "mic.wav";
    (void)AudioMixer::saveWAV(samples, rate, appPlain);
    (void)AudioMixer::saveWAV(samples, rate, micPlain);
    samples = {};
    const auto rootKey = VaultRootKey::generate();
    (void)SealedRecordingWriter::seal(appPlain, folder.path() / "app.sealed", rootKey);
    (void)SealedRecordingWriter::seal(micPlain, folder.path() / "mic.sealed", rootKey);
    const double ffmpeg = seconds([&] {
        const auto convert = [&](const fs::path& from, const fs::path& to) {
            return std::system(("ffmpeg -loglevel error -y -i " + from.string() + " -ac 1 -ar 16000 -c:a pcm_f32le "
                                + to.string()).c_str());
        };
        auto mic = std::async(std::launch::async, convert, micPlain, folder.path() / "ff_mic.wav");
        (void)convert(appPlain, folder.path() / "ff_app.wav");
        (void)mic.get();
    });
    const long rssBefore = peakRssMB();
    std::optional<PreparedSpeakerRepairAudio> prepared;
    const double preparing = seconds([&] {
        auto made = SpeakerRepairAudio::prepare({std::nullopt, folder.path() / "app.sealed", folder.path() / "mic.sealed"},
                                                rootKey,
                                                [&folder]() -> std::expected<fs::path, std::string> { return folder.path(); });
        if (made) {
            prepared = *made;
        } else {
            std::printf("preparation failed: %s\n", made.error().c_str());
        }
    });
    std::printf("ffmpeg, two plain %d-minute tracks: %.2f s\n", minutes, ffmpeg);
    std::printf("prepare the sealed tracks:          %.2f s  ratio %.2f (target <= 2)\n", preparing, preparing / ffmpeg);
    bench.ratio("prepare_sealed_tracks", preparing / ffmpeg, "ffmpeg on the plain tracks", benchlines::atMost(2));
    std::printf("peak RSS: %ld MB before preparing, %ld MB after\n", rssBefore, peakRssMB());
    SpeakerRepairAudio::discard(prepared);
    return 0;
}
