#pragma once

#include "Ask/AskAnswer.h"
#include "Ask/AskEmbedding.h"
#include "Ask/AskSimilarityRanking.h"
#include "Meetings/Database/AskIndexRows.h"
#include "Meetings/Database/MeetingsDatabase.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <memory>
#include <string>
#include <vector>

struct AskThresholds {
    double noAnswer = 0.15;
    double confident = 0.45;
    // The Qwen3 model's similarities run higher than most: it gets its own pair.
    static AskThresholds forModel(std::string_view embeddingModel);
    friend bool operator==(const AskThresholds&, const AskThresholds&) = default;
};

// "m:ss" / "h:mm:ss" of a window's start.
std::string askTimestamp(const AskRetrievedChunk& chunk);

struct AskRetrieval {
    std::vector<AskRetrievedChunk> chunks;
    double topSimilarity = 0;
    AskConfidence confidence = AskConfidence::noAnswer;
    static AskRetrieval empty() { return {}; }
    friend bool operator==(const AskRetrieval&, const AskRetrieval&) = default;
};

struct AskCorpus {
    std::shared_ptr<MeetingsDatabase> database;
    WorkspaceID workspace;
};

// Where one retrieval spent its time, for the benchmark. From kept vectors the scoring is that
// of the copies and of the windows scored again, the read the rest of the stage. A scan's shares
// run side by side: its scoring is the longest share's, its read the rest of the stage. The
// library search runs beside the vector stage.
struct AskRetrievalTimings {
    double embedSeconds = 0;
    double vectorReadSeconds = 0;
    double scoringSeconds = 0;
    double lexicalSeconds = 0;
    double excerptSeconds = 0;
};

// One question's excerpts: cosine similarity over the stored vectors fused with the library
// search by reciprocal rank.
struct AskRetriever {
    using Scored = AskSimilarityRanking::Scored;

    AskCorpus corpus;
    AskQueryEmbedding embedQuery;
    std::string modelID;
    AskThresholds thresholds;
    std::vector<LlamaModelCatalog::Entry> runtimeCatalogue = LlamaModelCatalog::all();
    // The vector scan is split over this many read connections; 1 reads on the database's own.
    std::size_t readShares = MeetingsDatabase::defaultReadShares();
    // Scores from the vectors the database keeps between questions, reading from the store only
    // what changed since and the few windows that could still be among the best; false scans
    // every stored vector.
    bool keptVectors = true;

    // Failures are user-facing sentences (the embedding's or the database's).
    QCoro::Task<std::expected<AskRetrieval, std::string>> retrieve(std::string question,
                                                                   AskRetrievalTimings* timings = nullptr) const;

    static std::vector<Scored> rankBySimilarity(const std::vector<float>& query, const std::vector<AskVector>& vectors);
    static std::expected<std::vector<AskChunkAddress>, MeetingsDatabaseError> lexicalCandidates(std::string_view question,
                                                                                               const AskCorpus& corpus);
    static std::vector<AskChunkAddress> fuse(const std::vector<AskChunkAddress>& semantic,
                                             const std::vector<AskChunkAddress>& lexical);
    static AskConfidence confidenceOf(double topSimilarity, const AskThresholds& thresholds);
};
