#include "Ask/AskRetriever.h"

#include "Ask/AskIndexStamp.h"
#include "Ask/AskKeptVectorRanking.h"
#include "Ask/TranscriptChunker.h"
#include "Support/Logging.h"
#include "Support/Text/UnicodeText.h"
#include "Support/WorkerThreads.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

TALLYHOLLOW_LOG(askRetrieverLog, "AskRetriever")

namespace {

constexpr std::size_t semanticCut = 30;
constexpr std::size_t excerptLimit = 10;
constexpr double fusionConstant = 60;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

AskThresholds AskThresholds::forModel(std::string_view embeddingModel)
{
    return embeddingModel == AskEmbeddingModelCatalog::qwen3Tag ? AskThresholds {0.35, 0.5} : AskThresholds {0.15, 0.45};
}

std::string askTimestamp(const AskRetrievedChunk& chunk)
{
    return AskCitation::clock(chunk.startSeconds);
}

AskConfidence AskRetriever::confidenceOf(double topSimilarity, const AskThresholds& thresholds)
{
    if (topSimilarity >= thresholds.confident) {
        return AskConfidence::confident;
    }
    return topSimilarity >= thresholds.noAnswer ? AskConfidence::uncertain : AskConfidence::noAnswer;
}

std::vector<AskRetriever::Scored> AskRetriever::rankBySimilarity(const std::vector<float>& query,
                                                                 const std::vector<AskVector>& vectors)
{
    AskSimilarityRanking ranking(query, vectors.size());
    for (const AskVector& vector : vectors) {
        ranking.add(vector.address, vector.values);
    }
    return ranking.best();
}

std::expected<std::vector<AskChunkAddress>, MeetingsDatabaseError> AskRetriever::lexicalCandidates(std::string_view question,
                                                                                                  const AskCorpus& corpus)
{
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    // The search, the meetings' row ids and their windows in one read.
    const auto hits = corpus.database->askLexicalHits(question, corpus.workspace, 30, 3, now);
    if (!hits) {
        return std::unexpected(hits.error());
    }
    std::vector<AskChunkAddress> addresses;
    std::set<AskChunkAddress> seen;
    for (const AskLexicalHit& hit : *hits) {
        for (const std::int64_t turn : hit.turns) {
            const auto span = std::find_if(hit.spans.begin(), hit.spans.end(), [&](const AskChunkSpan& s) {
                return s.turnStartIdx <= turn && s.turnEndIdx >= turn;
            });
            if (span == hit.spans.end()) {
                continue;
            }
            AskChunkAddress address {hit.meetingID, span->idx};
            if (seen.insert(address).second) {
                addresses.push_back(std::move(address));
            }
        }
    }
    return addresses;
}

std::vector<AskChunkAddress> AskRetriever::fuse(const std::vector<AskChunkAddress>& semantic,
                                                const std::vector<AskChunkAddress>& lexical)
{
    struct Score {
        double value = 0;
        std::size_t firstSeen = 0;
    };
    std::map<AskChunkAddress, Score> scores;
    std::size_t counter = 0;
    for (const auto* list : {&semantic, &lexical}) {
        for (std::size_t p = 0; p < list->size(); ++p) {
            auto [it, inserted] = scores.try_emplace((*list)[p], Score {0, counter});
            if (inserted) {
                ++counter;
            }
            it->second.value += 1.0 / (double(p) + 1 + fusionConstant);
        }
    }
    std::vector<std::pair<AskChunkAddress, Score>> ordered(scores.begin(), scores.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.second.value != b.second.value ? a.second.value > b.second.value : a.second.firstSeen < b.second.firstSeen;
    });
    std::vector<AskChunkAddress> fused;
    fused.reserve(ordered.size());
    for (auto& [address, score] : ordered) {
        fused.push_back(address);
    }
    return fused;
}

QCoro::Task<std::expected<AskRetrieval, std::string>> AskRetriever::retrieve(std::string question,
                                                                             AskRetrievalTimings* timings) const
{
    const std::string trimmed = unicodetext::trimmed(question);
    if (trimmed.empty()) {
        co_return AskRetrieval::empty();
    }
    AskRetrievalTimings spent;
    auto started = std::chrono::steady_clock::now();
    auto embedding = embedQuery(trimmed);
    auto queryVector = co_await std::move(embedding);
    spent.embedSeconds = secondsSince(started);
    if (!queryVector) {
        co_return std::unexpected(queryVector.error());
    }

    struct Semantic {
        std::expected<std::vector<Scored>, MeetingsDatabaseError> scored;
        std::size_t count = 0;
        double readSeconds = 0;
        double scoreSeconds = 0;
    };
    const AskCorpus where = corpus;
    const std::string stamp = AskIndexStamp::of(modelID, runtimeCatalogue);
    // From kept vectors: the database's 8-bit copies, the windows that could still be among the
    // candidates scored again from the store. Without them, every vector is scored as it is read
    // and only the candidates the fusion takes are kept: the same first ones a full ranking would
    // give. Each share of that scan has its own ranking; taken in share order they rank as one.
    auto semanticTask = awaitOnWorker([where, stamp, shares = std::max<std::size_t>(readShares, 1), kept = keptVectors,
                                       timed = timings != nullptr, query = std::move(*queryVector)]() mutable {
        const auto readStart = std::chrono::steady_clock::now();
        if (kept) {
            AskKeptVectorRanking ranking(query, semanticCut);
            if (ranking.canUseKept()) {
                double scoring = 0;
                const auto scored = [&](auto&& score) {
                    if (!timed) {
                        score();
                        return;
                    }
                    const auto scoreStart = std::chrono::steady_clock::now();
                    score();
                    scoring += secondsSince(scoreStart);
                };
                const auto read = where.database->readAskIndex([&](AskIndexSnapshot& snapshot)
                                                                   -> std::expected<void, DatabaseError> {
                    const auto walked = snapshot.walk(
                        TranscriptChunker::version, stamp, where.workspace,
                        [&](const AskKeptMeeting& meeting) { scored([&] { ranking.addKept(meeting); }); },
                        [&](std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes) {
                            scored([&] { ranking.addStored(meetingID, idx, bytes); });
                        });
                    if (!walked) {
                        return walked;
                    }
                    std::vector<AskChunkAddress> again;
                    scored([&] { again = ranking.toScoreExactly(); });
                    return snapshot.storedVectors(again, [&](std::string_view meetingID, std::int64_t idx,
                                                             std::span<const std::uint8_t> bytes) {
                        scored([&] { ranking.addExact(meetingID, idx, bytes); });
                    });
                });
                const double totalSeconds = secondsSince(readStart);
                if (!read) {
                    return Semantic {std::unexpected(read.error()), 0, totalSeconds, 0};
                }
                const auto mergeStart = std::chrono::steady_clock::now();
                auto best = ranking.best();
                return Semantic {std::move(best), ranking.count(), totalSeconds - scoring,
                                 scoring + secondsSince(mergeStart)};
            }
        }
        std::vector<AskSimilarityRanking> rankings(shares, AskSimilarityRanking(query, semanticCut));
        std::vector<double> scoreSeconds(shares, 0.0);
        std::vector<MeetingsDatabase::AskVectorVisitor> visitors;
        visitors.reserve(shares);
        for (std::size_t share = 0; share < shares; ++share) {
            visitors.push_back([&ranking = rankings[share], &spentScoring = scoreSeconds[share],
                                timed](std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes) {
                if (!timed) {
                    ranking.addStored(meetingID, idx, bytes);
                    return;
                }
                const auto scoreStart = std::chrono::steady_clock::now();
                ranking.addStored(meetingID, idx, bytes);
                spentScoring += secondsSince(scoreStart);
            });
        }
        const auto read = where.database->scanAskVectorsInShares(TranscriptChunker::version, stamp, where.workspace,
                                                                 visitors);
        const auto mergeStart = std::chrono::steady_clock::now();
        for (std::size_t share = 1; share < shares; ++share) {
            rankings.front().absorb(rankings[share]);
        }
        const double scoring = *std::max_element(scoreSeconds.begin(), scoreSeconds.end()) + secondsSince(mergeStart);
        const double totalSeconds = secondsSince(readStart);
        if (!read) {
            return Semantic {std::unexpected(read.error()), 0, totalSeconds, 0};
        }
        return Semantic {rankings.front().best(), rankings.front().count(), totalSeconds - scoring, scoring};
    });
    // The library search runs on the database's own connection meanwhile: it waits for
    // neither the scan nor its read connections.
    auto lexicalFuture = runOnWorker([where, trimmed] {
        const auto lexicalStart = std::chrono::steady_clock::now();
        auto found = lexicalCandidates(trimmed, where);
        return std::pair {std::move(found), secondsSince(lexicalStart)};
    });
    Semantic semantic = co_await std::move(semanticTask);
    spent.vectorReadSeconds = semantic.readSeconds;
    spent.scoringSeconds = semantic.scoreSeconds;
    if (!semantic.scored) {
        co_return std::unexpected(semantic.scored.error().userMessage());
    }

    auto lexicalRun = co_await std::move(lexicalFuture);
    auto& lexical = lexicalRun.first;
    spent.lexicalSeconds = lexicalRun.second;
    if (!lexical) {
        co_return std::unexpected(lexical.error().userMessage());
    }

    const double top = semantic.scored->empty() ? 0.0 : semantic.scored->front().similarity;
    const AskConfidence confidence = confidenceOf(top, thresholds);
    char topText[32] {};
    std::to_chars(topText, topText + sizeof topText - 1, top, std::chars_format::fixed, 3);  // never a decimal comma
    qCInfo(askRetrieverLog, "ask_retrieved vectors=%ld lexical=%ld top=%s confidence=%s", long(semantic.count),
           long(lexical->size()), topText, rawValue(confidence).data());

    std::vector<AskChunkAddress> semanticAddresses;
    for (Scored& scored : *semantic.scored) {
        semanticAddresses.push_back(std::move(scored.address));
    }
    std::vector<AskChunkAddress> kept = fuse(semanticAddresses, *lexical);
    if (kept.size() > excerptLimit) {
        kept.resize(excerptLimit);
    }
    started = std::chrono::steady_clock::now();
    auto excerptTask = awaitOnWorker([where, kept] { return where.database->askRetrievedChunks(kept); });
    auto excerpts = co_await std::move(excerptTask);
    spent.excerptSeconds = secondsSince(started);
    if (timings) {
        *timings = spent;
    }
    if (!excerpts) {
        co_return std::unexpected(excerpts.error().userMessage());
    }
    co_return AskRetrieval {std::move(*excerpts), top, confidence};
}
