// Ask at library scale: bench_ask [meetings] [folder] [--readers=N] [--scan] [--retrieve-only]
// [--question=TEXT] (every question that one).
// An encrypted database of 45-minute meetings (1,000 unless given), 1,024-dimensional vectors
// from an in-process embedder. Questions are answered from the vectors the database keeps
// between them; --scan reads every stored vector instead, split over N read connections with
// --readers (default: the application's). --retrieve-only reuses a library an earlier run left
// in `folder` and measures retrieval alone.
// Indexing: time per hour of transcript beside its parts measured alone in the same run
// (chunking with its turn read, the embedder, the write); the indexer's own share is what is
// left. Retrieval: p50 and p95 of 200 questions, the vector read and the scoring apart, beside
// a bare read of the same blobs; and the memory one question takes at its peak.
#include "Ask/AskIndexer.h"
#include "Ask/AskRetriever.h"
#include "Ask/TranscriptChunker.h"
#include "Meetings/Database/MeetingsDatabase.h"

#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int dimension = 1024;
constexpr double meetingHours = 0.75;
constexpr const char* bareVectorRead =
    "SELECT c.vector AS vector FROM ask_chunk c JOIN ask_index_state s ON s.meeting_id = c.meeting_id JOIN meeting m ON "
    "m.id = c.meeting_id WHERE s.embed_model_id = 'bench' AND s.chunker_version = 1 AND m.workspace_id = 'personal'";

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> samples, int p)
{
    std::ranges::sort(samples);
    return samples[std::min(samples.size() - 1, samples.size() * std::size_t(p) / 100)];
}

// Peak resident memory since the last reset, in MiB.
double peakMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
double residentMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

const std::vector<std::string>& vocabulary()
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        const char* base[] = {"budget", "launch", "hiring", "office", "customer", "vendor", "release", "audit",  "roadmap",
                              "design", "review", "deadline", "team", "plan", "numbers", "quarter", "risk", "scope",
                              "metrics", "sprint", "backlog", "pricing", "contract", "support"};
        for (const char* b : base) {
            for (int i = 0; i < 40; ++i) out.push_back(std::string(b) + (i ? std::to_string(i) : ""));
        }
        return out;
    }();
    return words;
}

// A vector from the words of a text: each word lights a few fixed dimensions.
std::vector<float> embedText(const std::string& text)
{
    std::vector<float> vector(dimension, 0.0f);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == '\n') {
            if (i > start) {
                const std::size_t h = std::hash<std::string_view> {}(std::string_view(text).substr(start, i - start));
                vector[h % dimension] += 1.0f;
                vector[(h >> 20) % dimension] += 0.5f;
            }
            start = i + 1;
        }
    }
    return vector;
}

AskVectorList embedAll(const std::vector<std::string>& texts)
{
    AskVectorList out;
    for (const auto& text : texts) out.push_back(embedText(text));
    return out;
}

// Waits for a task with the event loop asleep between events, as the application's loop is:
// a loop that polls would take processor time from the database thread it waits for.
template <class T>
T finish(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<> {
        result.emplace(co_await std::move(task));
        loop.quit();
    };
    auto running = runner();
    if (!result) {
        loop.exec();
    }
    return std::move(*result);
}

void finish(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        loop.exec();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::vector<std::string> positional;
    std::size_t readers = MeetingsDatabase::defaultReadShares();
    bool retrieveOnly = false;
    bool scan = false;
    std::string fixedQuestion;  // every question this one, when given
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--readers=", 0) == 0) {
            readers = std::size_t(std::max(1, std::stoi(argument.substr(10))));
        } else if (argument.rfind("--question=", 0) == 0) {
            fixedQuestion = argument.substr(11);
        } else if (argument == "--scan") {
            scan = true;
        } else if (argument == "--retrieve-only") {
            retrieveOnly = true;
        } else {
            positional.push_back(argument);
        }
    }
    const int meetings = !positional.empty() ? std::stoi(positional[0]) : 1000;
    TemporaryFolder scratch;
    const std::filesystem::path folder = positional.size() > 1 ? std::filesystem::path(positional[1]) : scratch.path();
    const bool reuse = retrieveOnly && std::filesystem::exists(folder / "bench.sqlite");
    MeetingsDatabase::DatabaseKey key {};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 7 + 1);
    auto database = MeetingsDatabase::open(folder / "bench.sqlite", &key).value();
    std::cout << "load average at start: " << loadAverage() << '\n';
    std::mt19937 random(7);
    const auto& words = vocabulary();
    std::size_t windows = 0;
    if (reuse) {
        (void)database->queue().read([&](Connection& c) -> std::expected<void, DatabaseError> {
            const auto n = c.scalar("SELECT COUNT(*) FROM ask_chunk", {});
            if (!n) return std::unexpected(n.error());
            windows = std::size_t(std::get<std::int64_t>(**n));
            return {};
        });
        std::cout << "library reused: " << windows << " windows\n";
    } else {
        // 45 minutes: 270 turns of about 25 words, one every 10 s, four speakers.
        const auto started = Clock::now();
        for (int m = 0; m < meetings; ++m) {
            MeetingRow row;
            row.id = "B" + std::to_string(m);
            row.slug = "bench-" + std::to_string(m);
            row.title = "Bench meeting " + std::to_string(m);
            row.startedAt = jsonenc::Timestamp(std::chrono::milliseconds(1'700'000'000'000LL + m * 3'600'000LL));
            row.workspaceID = "personal";
            std::vector<TranscriptTurnRow> turns;
            for (int t = 0; t < 270; ++t) {
                std::string text;
                for (int w = 0; w < 25; ++w) text += (w ? " " : "") + words[random() % words.size()];
                turns.push_back({row.id, t, t * 10.0, "Speaker " + std::to_string(t % 4 + 1), text, text});
            }
            (void)database->upsert(row, {}, turns, {}, {}, {}, std::nullopt);
        }
        std::cout << "library: " << meetings << " meetings of 45 minutes written in " << secondsSince(started) << " s\n";

        // The parts alone, over every meeting.
        double chunkSeconds = 0, embedSeconds = 0, writeSeconds = 0;
        std::vector<std::pair<std::string, std::vector<AskEmbeddedChunk>>> prepared;
        for (int m = 0; m < meetings; ++m) {
            const std::string id = "B" + std::to_string(m);
            auto t0 = Clock::now();
            const auto turns = database->turns(id).value();
            auto chunks = TranscriptChunker::chunks(turns);
            chunkSeconds += secondsSince(t0);
            windows += chunks.size();
            std::vector<std::string> texts;
            for (const auto& c : chunks) texts.push_back(c.text);
            t0 = Clock::now();
            auto vectors = embedAll(texts);
            embedSeconds += secondsSince(t0);
            std::vector<AskEmbeddedChunk> embedded;
            for (std::size_t i = 0; i < chunks.size(); ++i) embedded.push_back({std::move(chunks[i]), std::move(vectors[i])});
            t0 = Clock::now();
            (void)database->replaceAskIndex(id, embedded, 1, "parts", jsonenc::Timestamp {}, turns);
            writeSeconds += secondsSince(t0);
        }
        (void)database->queue().write([](Connection& c) -> std::expected<void, MeetingsDatabaseError> {
            if (auto r = c.run("DELETE FROM ask_chunk", {}); !r) return std::unexpected(r.error());
            if (auto r = c.run("DELETE FROM ask_index_state", {}); !r) return std::unexpected(r.error());
            return {};
        });

        // The indexer end to end, with the same embedder.
        AskIndexer::Wiring wiring;
        wiring.meetings = database;
        wiring.currentModelID = [] { return std::string("bench"); };
        wiring.readiness = []() -> QCoro::Task<AskIndexerReadiness> {
            co_return AskIndexerReadiness::ready({"bench", [](std::vector<std::string> texts)
                                                               -> QCoro::Task<std::expected<AskVectorList, std::string>> {
                                                      co_return embedAll(texts);
                                                  }});
        };
        AskIndexer indexer(std::move(wiring));
        auto t0 = Clock::now();
        finish(indexer.indexNow());
        const double indexSeconds = secondsSince(t0);
        const double hours = meetings * meetingHours;
        const double parts = chunkSeconds + embedSeconds + writeSeconds;
        const double ownPerHourMs = (indexSeconds - parts) / hours * 1000;
        std::cout << "windows: " << windows << " (" << double(windows) / meetings << " per meeting)\n";
        std::cout << "index per hour of transcript: " << indexSeconds / hours * 1000 << " ms; parts alone: chunking "
                  << chunkSeconds / hours * 1000 << " ms, embedder " << embedSeconds / hours * 1000 << " ms, write "
                  << writeSeconds / hours * 1000 << " ms\n";
        std::cout << "indexer's own share: " << ownPerHourMs << " ms per hour (limit 100): "
                  << (ownPerHourMs < 100 ? "met" : "MISSED") << "; ratio to its parts " << indexSeconds / parts
                  << " (limit 1.2): " << (indexSeconds / parts <= 1.2 ? "met" : "MISSED") << '\n';
        const benchlines::Printer bench("ask");
        bench.figure("indexer_own_per_hour", ownPerHourMs, "ms", benchlines::below(100));
        bench.ratio("indexer", indexSeconds / parts, "its parts alone", benchlines::atMost(1.2));
    }

    // Retrieval: 200 questions.
    const AskCorpus corpus {database, WorkspaceID::personal()};
    AskRetriever retriever {corpus,
                            [](std::string text) -> QCoro::Task<std::expected<std::vector<float>, std::string>> {
                                co_return embedText(text);
                            },
                            "bench", {0.15, 0.45}, {}, readers, !scan};
    if (scan) {
        std::cout << "vector scan over " << readers << " read connection(s)";
    } else {
        std::cout << "vectors kept between questions";
    }
    std::cout << "; load average before retrieval: " << loadAverage() << '\n';
    std::vector<double> total, reads, scoring, lexical, excerpts, bare, bareInPlace;
    // Questions asked right after a reference read (which leaves other pages in every cache) and the others.
    std::vector<double> afterReference, alone;
    std::vector<double> embeds;
    double peakGrowth = 0;
    for (int q = 0; q < 200; ++q) {
        std::string question = words[random() % words.size()] + " " + words[random() % words.size()];
        if (!fixedQuestion.empty()) {
            question = fixedQuestion;
        }
        // The bare read: the same blobs, nothing decoded or scored. Kept vectors read few of
        // them, so every tenth question is enough for the reference.
        const bool reference = scan || q % 10 == 0;
        auto b0 = Clock::now();
        if (reference) {
            (void)database->queue().read([](Connection& c) -> std::expected<std::size_t, DatabaseError> {
                std::size_t bytes = 0;
                auto read = c.query(bareVectorRead, {}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                                        if (auto blob = row.optionalBlob("vector"); blob && *blob) bytes += (*blob)->bytes.size();
                                        return {};
                                    });
                if (!read) return std::unexpected(read.error());
                return bytes;
            });
            bare.push_back(secondsSince(b0) * 1000);
            // The same rows once more, each blob only looked at in place: the floor of the read.
            b0 = Clock::now();
            (void)database->queue().read([](Connection& c) -> std::expected<std::size_t, DatabaseError> {
                auto statement = c.prepareCached(bareVectorRead);
                if (!statement) return std::unexpected(statement.error());
                std::size_t bytes = 0;
                for (;;) {
                    const auto more = statement->step();
                    if (!more) return std::unexpected(more.error());
                    if (!*more) return bytes;
                    if (const auto blob = statement->row().blobView(0, "vector"); blob) bytes += blob->size();
                }
            });
            bareInPlace.push_back(secondsSince(b0) * 1000);
        }
        const double before = residentMiB();
        resetPeak();
        AskRetrievalTimings timings;
        auto r0 = Clock::now();
        const auto result = finish(retriever.retrieve(question, &timings));
        total.push_back(secondsSince(r0) * 1000);
        (reference ? afterReference : alone).push_back(total.back());
        // The first question of the kept road fills what is kept: reported apart.
        if (q > 0 || scan) {
            peakGrowth = std::max(peakGrowth, peakMiB() - before);
        }
        reads.push_back(timings.vectorReadSeconds * 1000);
        scoring.push_back(timings.scoringSeconds * 1000);
        lexical.push_back(timings.lexicalSeconds * 1000);
        excerpts.push_back(timings.excerptSeconds * 1000);
        embeds.push_back(timings.embedSeconds * 1000);
        if (!result) std::cout << "retrieval failed: " << result.error() << '\n';
    }
    if (!scan) {
        std::cout << "first question (reads and keeps every vector) " << total.front() << " ms; vectors kept: "
                  << double(database->keptAskVectorBytes()) / (1024.0 * 1024.0) << " MiB\n";
    }
    // Where the slowest questions spent their time.
    std::vector<std::size_t> slowest(total.size());
    std::iota(slowest.begin(), slowest.end(), std::size_t {0});
    std::ranges::sort(slowest, [&](std::size_t a, std::size_t b) { return total[a] > total[b]; });
    std::cout << "slowest questions (total: embed, vector read + scoring, library search, excerpts; ms):";
    for (std::size_t i = 0; i < std::min<std::size_t>(12, slowest.size()); ++i) {
        const std::size_t q = slowest[i];
        std::cout << (i ? "; " : " ") << "#" << q << " " << total[q] << ": " << embeds[q] << ", " << reads[q] << " + "
                  << scoring[q] << ", " << lexical[q] << ", " << excerpts[q];
    }
    std::cout << '\n';
    const double vectorStage = percentile(reads, 50) + percentile(scoring, 50);
    std::cout << "retrieve p50 " << percentile(total, 50) << " ms, p95 " << percentile(total, 95) << " ms (limit 400): "
              << (percentile(total, 95) < 400 ? "met" : "MISSED") << '\n';
    const benchlines::Printer bench("ask");
    bench.figure("retrieve_p95", percentile(total, 95), "ms", benchlines::below(400));
    if (!scan) {
        std::cout << "of which right after a reference read p50/p95 " << percentile(afterReference, 50) << "/"
                  << percentile(afterReference, 95) << " ms, the others " << percentile(alone, 50) << "/"
                  << percentile(alone, 95) << " ms\n";
    }
    bench.ratio("vector_stage_p50", vectorStage / percentile(bare, 50), "bare blob read", benchlines::atMost(1.3));
    bench.ratio("vector_stage_in_place_p50", vectorStage / percentile(bareInPlace, 50), "bare blob read in place");
    bench.figure("library_search_p95", percentile(lexical, 95), "ms");
    std::cout << "vector read p50/p95 " << percentile(reads, 50) << "/" << percentile(reads, 95) << " ms, scoring p50/p95 "
              << percentile(scoring, 50) << "/" << percentile(scoring, 95) << " ms; bare blob read p50 " << percentile(bare, 50) << " ms; vector stage ratio "
              << vectorStage / percentile(bare, 50) << " (limit 1.3): "
              << (vectorStage / percentile(bare, 50) <= 1.3 ? "met" : "MISSED") << '\n';
    std::cout << "bare blob read in place p50 " << percentile(bareInPlace, 50) << " ms; vector stage ratio to it "
              << vectorStage / percentile(bareInPlace, 50) << '\n';
    std::cout << "library search p50 " << percentile(lexical, 50) << " ms, p95 " << percentile(lexical, 95)
              << " ms; excerpt read p50/p95 " << percentile(excerpts, 50) << "/" << percentile(excerpts, 95) << " ms\n";
    std::cout << "load average after retrieval: " << loadAverage() << '\n';
    std::cout << "memory per question at its peak: " << peakGrowth << " MiB over " << windows << " vectors ("
              << double(windows) * dimension * 4 / (1024.0 * 1024.0) << " MiB of floats)\n";
    bench.figure("memory_per_question", peakGrowth, "MiB");
    if (!scan) {
        bench.figure("first_question", total.front(), "ms");
        bench.figure("vectors_kept", double(database->keptAskVectorBytes()) / (1024.0 * 1024.0), "MiB");
    }
    return 0;
}
