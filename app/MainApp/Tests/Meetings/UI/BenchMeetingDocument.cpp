// First, a click on a meeting to its document drawn, cold and warm, over 10,000 meetings (see
// BenchDrawnDocument.h). Then opening a 3,000-turn meeting from an encrypted database through the
// document (read, content, summary styled into a text document), returning to it from the cache,
// and the reference: the bare read of the same meeting. Compare the figures within one run.
//   bench_meeting_document [--drawn-runs N]   (offscreen unless QT_QPA_PLATFORM says otherwise)
//   bench_meeting_document --seed FOLDER, then --drawn FOLDER: one launch's figures, for a profiler
#include "BenchDrawnDocument.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "Meetings/UI/MeetingDocumentController.h"
#include "TemporaryFolder.h"
#include "Vault/VaultKeyProvider.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "BenchLinesGoogle.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

struct Seeded {
    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;

    Seeded()
    {
        MeetingsDatabase::DatabaseKey key {};
        key.fill(0x77);
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        std::mt19937 random(3);
        for (const char* slug : {"big", "other"}) {
            MeetingRow row;
            row.id = std::string(slug) + "-id";
            row.slug = slug;
            row.title = slug;
            std::string summary = std::string("# Notes of ") + slug + "\n\n";  // two summaries, two documents
            for (int i = 0; i < 60; ++i) {
                summary += "- Point " + std::to_string(i) + " [" + std::to_string(i) + ":00]\n";
            }
            row.protocolMD = summary;
            std::vector<TranscriptTurnRow> turns;
            std::string transcript;
            for (int t = 0; t < 3000; ++t) {
                std::string text;
                for (int w = 0; w < 30; ++w) {
                    const int length = 3 + int(random() % 7);
                    for (int i = 0; i < length; ++i) {
                        text += char('a' + random() % 26);
                    }
                    text += ' ';
                }
                turns.push_back({row.id, t, t * 4.0, t % 2 ? "Ben" : "Ann", text, text});
                transcript += "[" + MeetingDetailContent::timestamp(t * 4.0) + "] " + turns.back().speaker + ": " + text + "\n";
            }
            row.transcriptMD = transcript;
            if (!db->upsert(row, {}, turns, {}, {}, {}, std::nullopt)) {
                throw std::runtime_error("seeding failed");
            }
        }
    }
};

Seeded& seeded()
{
    static Seeded data;
    return data;
}

MeetingRecord record(const std::string& slug, std::int64_t version)
{
    MeetingRecord r;
    r.slug = slug;
    r.title = slug;
    r.hasTranscript = true;
    r.hasProtocol = true;
    r.updatedAt = jsonenc::Timestamp(std::chrono::seconds(version));
    return r;
}

struct Document {
    MeetingDetailModel model;
    MeetingAudioPlayer player {std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate())};
    MeetingDocumentController controller;

    Document()
        : controller(model, player, [] {
            MeetingDocumentServices services;
            services.db = seeded().db;
            return services;
        }())
    {
    }
    void show(const MeetingRecord& r)
    {
        controller.setRecord(r);
        while (!controller.isLoaded()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        if (!controller.summaryDocument()) {
            throw std::runtime_error("no summary document");
        }
    }
};

void BM_OpenMeeting(benchmark::State& state)
{
    Document document;
    std::int64_t version = 1;
    for (auto _ : state) {
        // From another meeting to a new version of this one: read, content and its summary made again.
        state.PauseTiming();
        document.show(record("other", ++version));
        state.ResumeTiming();
        document.show(record("big", version));
    }
    state.counters["turns"] = double(document.controller.findSnapshot()->turns.size());
}
BENCHMARK(BM_OpenMeeting)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReturnToCachedMeeting(benchmark::State& state)
{
    Document document;
    document.show(record("big", 1));
    document.show(record("other", 1));
    for (auto _ : state) {
        document.show(record("big", 1));
        document.show(record("other", 1));
    }
}
BENCHMARK(BM_ReturnToCachedMeeting)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same meeting read straight from the database, nothing else.
void BM_BareRead(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(MeetingDetailContent::loadData("big", *seeded().db));
    }
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "--drawn") {
        return runDrawnDocumentChild(argv[2]);
    }
    if (argc == 3 && std::string_view(argv[1]) == "--seed") {
        return seedDrawnDocumentLibrary(argv[2]);
    }
    int drawnRuns = 5;
    if (argc >= 3 && std::string_view(argv[1]) == "--drawn-runs") {
        drawnRuns = std::atoi(argv[2]);
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    if (drawnRuns > 0 && printDrawnDocumentFigures(QCoreApplication::applicationFilePath().toLocal8Bit().constData(), drawnRuns) != 0) {
        return 1;
    }
    return benchlines::runGoogleBenchmarks("meeting_document", argc, argv);
}
