// The pure parts of Ask: windows, answer text, citations, fusion and the reply checks.
#include "Ask/AskAnswer.h"
#include "Ask/AskAnswerer.h"
#include "Ask/AskEmbedding.h"
#include "Ask/AskIndexer.h"
#include "Ask/AskKeptVectorRanking.h"
#include "Ask/AskRetriever.h"
#include "Ask/AskSimilarityRanking.h"
#include "Ask/TranscriptChunker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace {

LlamaModelCatalog::Entry qwen3Entry()
{
    LlamaModelCatalog::Entry entry;
    entry.id = "qwen3-embedding:0.6b";
    entry.slot = "qwen3-embedding-0.6b";
    entry.role = LlamaModelCatalog::Role::embedding;
    entry.pooling = LlamaModelCatalog::Pooling::last;
    return entry;
}

TranscriptTurnRow turnOf(std::int64_t idx, double start, std::string speaker, std::string text)
{
    return {"M", idx, start, std::move(speaker), text, text};
}

std::string words(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (i ? " " : "") + std::string("word") + std::to_string(i % 10);
    }
    return text;
}

TEST(TranscriptChunker, TwoTurnsMakeOneWindowWithLabelsAndSpeakers)
{
    const auto windows = TranscriptChunker::chunks({turnOf(0, 0.0, "Ann", "Hello team"), turnOf(1, 12.5, "", "  ok  ")});
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], (AskChunk {0, 0, 1, 0.0, {"Ann"}, "Ann: Hello team\nok\n"}));
    EXPECT_TRUE(TranscriptChunker::chunks({}).empty());
    EXPECT_TRUE(TranscriptChunker::chunks({turnOf(0, 0, "Ann", " \n\t ")}).empty()) << "blank turns give nothing";
}

TEST(TranscriptChunker, WindowLimitBoundaryAndOverlap)
{
    // Lines of exactly 500 characters each ("x…x\n" of 499 + 1): three fill 1,500; a fourth closes.
    const std::string body(499, 'x');
    const auto three = TranscriptChunker::chunks({turnOf(0, 0, "", body), turnOf(1, 1, "", body), turnOf(2, 2, "", body)});
    ASSERT_EQ(three.size(), 1u) << "exactly 1,500 stays one window";

    const auto four = TranscriptChunker::chunks(
        {turnOf(0, 0, "", body), turnOf(1, 1, "", body), turnOf(2, 2, "", body), turnOf(3, 3, "", std::string(1, 'y'))});
    ASSERT_EQ(four.size(), 2u) << "1,501 closes the window";
    EXPECT_EQ(four[1].turnStartIdx, 2) << "the next window starts with the last line of the one before";
    EXPECT_EQ(four[1].startSeconds, 2);
    EXPECT_EQ(four[1].turnEndIdx, 3);
}

TEST(TranscriptChunker, LongTurnsAreSplitIntoLabelledLines)
{
    // 4,000 characters of prose by "Bo: " plus ... label "Bob: " is 5 characters: budget 1,494.
    std::string prose;
    while (prose.size() < 4000) {
        prose += "planning ";
    }
    prose.resize(4000);
    const auto windows = TranscriptChunker::chunks({turnOf(7, 42.0, "Bob", prose)});
    ASSERT_EQ(windows.size(), 3u) << "three lines, none sharing a window";
    for (const AskChunk& window : windows) {
        EXPECT_EQ(window.text.rfind("Bob: ", 0), 0u);
        EXPECT_EQ(window.turnStartIdx, 7);
        EXPECT_EQ(window.startSeconds, 42.0);
        EXPECT_LE(window.text.size(), 1500u);
    }

    const auto slices = TranscriptChunker::pieces(std::string(3000, 'z') + " tail", 1494);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0].size(), 1494u);
    EXPECT_EQ(slices[1].size(), 1494u);
    EXPECT_EQ(slices[2], std::string(12, 'z') + " tail") << "the last slice shares a line with the next word";

    const auto fits = TranscriptChunker::pieces("a\n  b", 10);
    EXPECT_EQ(fits, std::vector<std::string> {"a\n  b"}) << "a turn within its budget keeps its breaks";
    EXPECT_EQ(TranscriptChunker::pieces(words(400), 375).front().find('\n'), std::string::npos);
}

TEST(TranscriptChunker, CountsGraphemesNotBytes)
{
    // 750 two-code-point clusters (e + combining acute) and an emoji per line: counted as characters.
    std::string accented;
    for (int i = 0; i < 700; ++i) {
        accented += "e\xCC\x81";
    }
    const auto windows = TranscriptChunker::chunks({turnOf(0, 0, "", accented), turnOf(1, 1, "", accented)});
    EXPECT_EQ(windows.size(), 1u) << "1,402 characters, far more bytes";
    const std::string longLabel(1200, 'L');
    const auto pinned = TranscriptChunker::chunks({turnOf(0, 0, longLabel, words(200))});
    ASSERT_FALSE(pinned.empty());
    EXPECT_GT(pinned[0].text.size(), 1500u) << "a label over 1,124 pins the budget at 375";
}

TEST(AskAnswer, SegmentsAndClaims)
{
    const AskCitation c1 {1, "a", "A", 0, 0, ""};
    const AskCitation c2 {2, "b", "B", 0, 0, ""};
    const AskCitation c3 {3, "c", "C", 0, 0, ""};
    AskAnswer answer;
    answer.text = "Alpha [1]. Beta [2][3].";
    answer.citations = {c1, c2, c3};
    using S = AskAnswerSegment;
    EXPECT_EQ(answer.segments(), (std::vector<AskAnswerSegment> {S::plain("Alpha "), S::cited(c1), S::plain(". Beta "),
                                                                 S::cited(c2), S::cited(c3), S::plain(".")}));
    EXPECT_EQ(answer.claims(), (std::vector<AskAnswer::Claim> {{0, "Alpha.", {c1}}, {1, "Beta.", {c2, c3}}}));

    struct Case {
        std::string text;
        std::vector<AskAnswer::Claim> claims;
    };
    const Case cases[] = {
        {"See [7] and [] and [x] and [1", {{0, "See [7] and [] and [x] and [1", {}}}},
        {"[1] Alpha.", {{0, "", {c1}}, {1, "Alpha.", {}}}},
        {"Alpha [1]. Tail", {{0, "Alpha.", {c1}}, {1, "Tail", {}}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        answer.text = c.text;
        EXPECT_EQ(answer.claims(), c.claims);
    }
}

TEST(AskAnswer, ClockProvenanceAndFooter)
{
    const std::pair<double, std::string> clocks[] = {
        {0, "0:00"}, {59.5, "1:00"}, {75, "1:15"}, {3599.4, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
    for (const auto& [seconds, text] : clocks) {
        EXPECT_EQ(AskCitation::clock(seconds), text) << seconds;
    }
    EXPECT_EQ(AskProvenance::line(AskProvider::builtIn, "m", ""),
              "AI answers on this computer · transcripts never leave the device");
    EXPECT_EQ(AskProvenance::line(AskProvider::builtIn, "m", "", AskProvider::openAICompatible, "https://embed.example/v1"),
              "AI answers on this computer · meeting excerpts are sent to embed.example for search");
    EXPECT_EQ(AskProvenance::line(AskProvider::openAICompatible, "", "http://127.0.0.1:8080/v1"),
              "AI answers via 127.0.0.1 · no model selected · meeting excerpts are sent to this endpoint");
    EXPECT_EQ(AskProvenance::line(AskProvider::openAICompatible, "llama", "my-server"),
              "AI answers via my-server · llama · meeting excerpts are sent to this endpoint");
    EXPECT_EQ(AskProvenance::footer(1, AskProvider::builtIn), "From 1 meeting · answered on this computer");
    EXPECT_EQ(AskProvenance::footer(0, AskProvider::openAICompatible), "From 0 meetings · answered by an external API");
}

AskRetrievedChunk chunkOf(std::string slug, std::string text, std::vector<std::string> speakers = {})
{
    return {{slug, 0}, slug, "Title " + slug, {}, 4, 75, std::move(speakers), std::move(text)};
}

TEST(AskAnswerer, CitationsFollowTheMarkerRules)
{
    const auto fragments = AskAnswerer::numbered({chunkOf("a", "one"), chunkOf("b", "two"), chunkOf("c", "three")});
    struct Case {
        std::string reply;
        std::vector<std::int64_t> cited;
    };
    const Case cases[] = {
        {"X [2].", {2}},        {"X [02].", {2}},    {"X [+2].", {2}}, {"X [2, 3].", {}},
        {"X [ 2].", {}},        {"X [n].", {}},      {"X [9].", {}},   {"X [[2]].", {}},
        {"A [1]. B [1][3].", {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::vector<std::int64_t> numbers;
        for (const AskCitation& citation : AskAnswerer::citations(c.reply, fragments)) {
            numbers.push_back(citation.number);
        }
        EXPECT_EQ(numbers, c.cited);
    }
    EXPECT_EQ(AskAnswerer::cleaned("<think>x [1]</think>\n  Answer [2]. "), "Answer [2].");
}

TEST(AskAnswerer, QuoteAndUserText)
{
    EXPECT_EQ(AskAnswerer::quote("Speaker 1: yes\nSpeaker 2: we will ship the new importer on the fourteenth of March next year\n"),
              "we will ship the new importer on the");
    const std::string longLabel = std::string(40, 'a') + ": tail words here";
    EXPECT_EQ(AskAnswerer::quote(longLabel), longLabel) << "a colon after 39 characters keeps the whole line";
    EXPECT_EQ(AskAnswerer::quote("A: one\r\nB: three words here"), "three words here") << "CR LF is one break";

    EXPECT_EQ(AskAnswerer::systemText().size(), 1013u + 2u) << "1,013 characters; the dash is three bytes";
    const auto fragments = AskAnswerer::numbered({chunkOf("a", "Ann: hi\n", {"Ann", "Ben"}), chunkOf("b", "ok\n")});
    const std::string user = AskAnswerer::userMessage("Q?", fragments, {});
    EXPECT_EQ(user.rfind("Question: Q?\n\nExcerpts:\n\n[1] meeting \"Title a\", ", 0), 0u);
    EXPECT_NE(user.find(", at 1:15, speaking: Ann, Ben\nAnn: hi\n\n[2] meeting \"Title b\""), std::string::npos);
    EXPECT_NE(user.find("at 1:15\nok\n"), std::string::npos) << "no speakers, no speaking part";
    const std::string withHistory = AskAnswerer::userMessage("Q?", fragments, {{"q1", "a1"}, {"q2", "a2"}, {"q3", "a3"}});
    EXPECT_EQ(withHistory.rfind("Earlier in this conversation (context only — do not answer these again):\n\n"
                                "Q: q2\nA: a2\n\nQ: q3\nA: a3\n\nQuestion: Q?",
                                0),
              0u);
}

TEST(AskRetriever, RankingFusionAndConfidence)
{
    const AskChunkAddress a {"A", 0}, b {"B", 0}, c {"C", 0}, d {"D", 0};
    const auto ranked = AskRetriever::rankBySimilarity(
        {1, 0}, {{a, {0, 1}}, {b, {1, 0}}, {c, {0, 0}}, {d, {1, 0, 0}}, {{"E", 0}, {2, 0}}});
    ASSERT_EQ(ranked.size(), 3u) << "zero and wrong-length vectors are skipped";
    EXPECT_EQ(ranked[0].address, b);
    EXPECT_EQ(ranked[1].address, (AskChunkAddress {"E", 0})) << "equal similarities keep their read order";
    EXPECT_TRUE(AskRetriever::rankBySimilarity({0, 0}, {{a, {1, 0}}}).empty());

    EXPECT_EQ(AskRetriever::fuse({a}, {b}), (std::vector<AskChunkAddress> {a, b})) << "1/61 each: semantic first";
    EXPECT_EQ(AskRetriever::fuse({a, c}, {b, c}).front(), c) << "2/62 twice beats 1/61 once";

    struct Case {
        double top;
        AskThresholds thresholds;
        AskConfidence expected;
    };
    const Case cases[] = {{0.5, {0.35, 0.5}, AskConfidence::confident}, {0.35, {0.35, 0.5}, AskConfidence::uncertain},
                          {0.34, {0.35, 0.5}, AskConfidence::noAnswer}, {0.45, {0.15, 0.45}, AskConfidence::confident},
                          {0.15, {0.15, 0.45}, AskConfidence::uncertain}};
    for (const Case& c : cases) {
        EXPECT_EQ(AskRetriever::confidenceOf(c.top, c.thresholds), c.expected) << c.top;
    }
    EXPECT_EQ(AskThresholds::forModel("qwen3-embedding:0.6b"), (AskThresholds {0.35, 0.5}));
    EXPECT_EQ(AskThresholds::forModel("Qwen3-Embedding:0.6b"), (AskThresholds {0.15, 0.45}));
}

// The retriever keeps only the first candidates of a ranking it never builds whole: what it
// keeps must be that ranking's head, ties in read order included, at every cut.
TEST(AskSimilarityRanking, KeepsTheHeadOfTheFullRankingAtEveryCut)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Many equal similarities on both sides of each cut; a zero, a short and a NaN vector.
    const std::vector<std::vector<float>> values = {{1, 0}, {0, 1}, {1, 1}, {2, 0}, {1, 0}, {0, 0}, {3, 3}, {1},
                                                    {nan, 1}, {1, 0}, {0, 2}, {1, 1}, {5, 0}, {0, 1}};
    std::vector<AskVector> vectors;
    for (std::size_t i = 0; i < values.size(); ++i) {
        vectors.push_back({{"M" + std::to_string(i % 3), std::int64_t(i)}, values[i]});
    }
    const auto full = AskRetriever::rankBySimilarity({1, 0.5f}, vectors);
    ASSERT_EQ(full.size(), values.size() - 3) << "zero, short and NaN vectors are skipped";
    for (std::size_t i = 1; i < full.size(); ++i) {
        ASSERT_GE(full[i - 1].similarity, full[i].similarity);
        if (full[i - 1].similarity == full[i].similarity) {
            EXPECT_LT(full[i - 1].address.idx, full[i].address.idx) << "equal similarities keep their read order";
        }
    }

    for (std::size_t limit = 0; limit <= full.size() + 2; ++limit) {
        AskSimilarityRanking fromFloats({1, 0.5f}, limit);
        AskSimilarityRanking fromBytes({1, 0.5f}, limit);
        for (const AskVector& vector : vectors) {
            fromFloats.add(vector.address, vector.values);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(vector.values.data());
            fromBytes.addStored(vector.address.meetingID, vector.address.idx, {bytes, vector.values.size() * 4});
        }
        const std::vector<AskRetriever::Scored> head(full.begin(), full.begin() + std::ptrdiff_t(std::min(limit, full.size())));
        EXPECT_EQ(fromFloats.best(), head) << "cut at " << limit;
        EXPECT_EQ(fromBytes.best(), head) << "stored bytes, cut at " << limit;
        EXPECT_EQ(fromFloats.count(), full.size()) << "every scored vector is counted, kept or not";
        EXPECT_EQ(fromBytes.count(), full.size());
    }

    AskSimilarityRanking stored({1, 0}, 5);
    const std::uint8_t ragged[7] {};
    stored.addStored("M", 0, ragged);
    stored.addStored("M", 1, {});
    EXPECT_EQ(stored.count(), 0u) << "a blob that is no whole vector scores nothing";
}

// A scan split in shares ranks each share apart: taken in in share order, the rankings must keep
// what one ranking of the whole scan keeps, ties across the shares' borders in read order.
TEST(AskSimilarityRanking, SharesTakenInInOrderRankAsOneScan)
{
    // Equal similarities on both sides of every border.
    const std::vector<std::vector<float>> values = {{1, 0}, {2, 0}, {0, 1}, {1, 0}, {3, 0}, {1, 1}, {1, 0},
                                                    {0, 0}, {5, 0}, {2, 2}, {1, 0}, {0, 3}, {4, 0}, {1, 0}};
    std::vector<AskVector> vectors;
    for (std::size_t i = 0; i < values.size(); ++i) {
        vectors.push_back({{"M" + std::to_string(i / 4), std::int64_t(i)}, values[i]});
    }
    struct Case {
        std::vector<std::size_t> borders;  // where each share after the first begins
        std::size_t limit;
    };
    const Case cases[] = {{{7}, 4},        {{1, 2, 3}, 3},  {{5, 5, 10}, 6}, {{0, 14}, 5}, {{3, 6, 9, 12}, 1},
                          {{4, 8, 12}, 20}, {{2, 11}, 0}};
    for (const Case& c : cases) {
        AskSimilarityRanking whole({1, 0}, c.limit);
        for (const AskVector& vector : vectors) {
            whole.add(vector.address, vector.values);
        }
        std::vector<AskSimilarityRanking> shares(c.borders.size() + 1, AskSimilarityRanking({1, 0}, c.limit));
        for (std::size_t i = 0, share = 0; i < vectors.size(); ++i) {
            while (share < c.borders.size() && i >= c.borders[share]) {
                ++share;
            }
            shares[share].add(vectors[i].address, vectors[i].values);
        }
        for (std::size_t share = 1; share < shares.size(); ++share) {
            shares.front().absorb(shares[share]);
        }
        EXPECT_EQ(shares.front().best(), whole.best()) << "limit " << c.limit << ", " << c.borders.size() + 1 << " shares";
        EXPECT_EQ(shares.front().count(), whole.count());
    }
}

struct KeptCase {
    const char* name;
    std::vector<float> query;
    // Meetings in scan order, each window's vector by idx.
    std::vector<std::vector<std::vector<float>>> meetings;
    std::vector<bool> kept;  // per meeting; the others come from the store
};

std::span<const std::uint8_t> bytesOf(const std::vector<float>& values)
{
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * 4};
}

// The ranking from kept 8-bit copies against the ranking of every stored vector: the same
// windows, similarities and order at every cut, and the same count.
void expectKeptRanksAsTheFullScan(const KeptCase& c, std::size_t limit, std::size_t* readAgain = nullptr)
{
    AskSimilarityRanking full(c.query, limit);
    AskKeptVectorRanking kept(c.query, limit);
    ASSERT_TRUE(kept.canUseKept()) << c.name;
    std::map<AskChunkAddress, const std::vector<float>*> stored;
    for (std::size_t m = 0; m < c.meetings.size(); ++m) {
        const std::string id = "M" + std::to_string(m);
        AskKeptMeeting meeting {id, 1, 0, {}, {}};
        for (std::size_t idx = 0; idx < c.meetings[m].size(); ++idx) {
            const std::vector<float>& values = c.meetings[m][idx];
            stored[{id, std::int64_t(idx)}] = &values;
            full.addStored(id, std::int64_t(idx), bytesOf(values));
            if (c.kept[m]) {
                meeting.add(std::int64_t(idx), bytesOf(values));
            } else {
                kept.addStored(id, std::int64_t(idx), bytesOf(values));
            }
        }
        if (c.kept[m]) {
            kept.addKept(meeting);
        }
    }
    const auto again = kept.toScoreExactly();
    for (auto it = again.rbegin(); it != again.rend(); ++it) {  // any order will do
        kept.addExact(it->meetingID, it->idx, bytesOf(*stored.at(*it)));
    }
    EXPECT_EQ(kept.best(), full.best()) << c.name << ", cut at " << limit;
    EXPECT_EQ(kept.count(), full.count()) << c.name << ", cut at " << limit;
    if (readAgain) {
        *readAgain = again.size();
    }
}

// Kept vectors are 8-bit copies; a question answered from them must rank exactly as one read
// from the store: ties in scan order, near-ties the copies cannot tell apart, vectors the copies
// cannot stand for, and windows the exact scores skip.
TEST(AskKeptVectorRanking, RanksAsTheFullScanDoes)
{
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0, 1);
    const auto dense = [&](std::size_t size) {
        std::vector<float> values(size);
        for (float& v : values) v = normal(random);
        return values;
    };
    std::vector<KeptCase> cases;
    {
        KeptCase c {"dense, some meetings from the store", dense(40), {}, {}};
        for (int m = 0; m < 12; ++m) {
            c.meetings.emplace_back();
            for (int w = 0; w < 20; ++w) c.meetings.back().push_back(dense(40));
            c.kept.push_back(m % 3 != 1);
        }
        cases.push_back(std::move(c));
    }
    {
        // The same directions again and again: equal or nearly equal similarities everywhere.
        const std::vector<float> a = dense(40), b = dense(40);
        std::vector<float> aNudged = a;
        aNudged[7] = std::nextafter(aNudged[7], 100.0f);
        std::vector<float> aScaled = a;
        for (float& v : aScaled) v *= 3;
        KeptCase c {"ties and near-ties across meetings", a, {}, {}};
        for (int m = 0; m < 8; ++m) {
            c.meetings.push_back({b, a, aNudged, aScaled, a, b, aNudged});
            c.kept.push_back(m != 5);
        }
        cases.push_back(std::move(c));
    }
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> withNaN = dense(16), withInf = dense(16), tiny = dense(16), huge = dense(16), subnormal(16, 0);
        withNaN[3] = nan;
        withInf[0] = inf;
        for (float& v : tiny) v *= 1e-30f;
        for (float& v : huge) v *= 1e30f;
        subnormal[2] = 1e-42f;
        const std::vector<float> q = dense(16);
        KeptCase c {"vectors the copies cannot stand for", q, {}, {}};
        c.meetings.push_back({dense(16), withNaN, q, withInf, std::vector<float>(16, 0), tiny, huge, subnormal, dense(8), q});
        c.meetings.push_back({dense(8), q, dense(16)});  // a first window shorter than the question
        c.meetings.push_back({huge, q, tiny, dense(16)});
        c.kept = {true, true, true};
        cases.push_back(std::move(c));
    }
    for (const KeptCase& c : cases) {
        for (const std::size_t limit : {0, 1, 3, 10, 30, 1000}) {
            expectKeptRanksAsTheFullScan(c, limit);
        }
    }

    // Most kept windows are settled from their copies alone.
    KeptCase many {"many", dense(64), {}, {}};
    for (int m = 0; m < 40; ++m) {
        many.meetings.emplace_back();
        for (int w = 0; w < 25; ++w) many.meetings.back().push_back(dense(64));
        many.kept.push_back(true);
    }
    std::size_t readAgain = 0;
    expectKeptRanksAsTheFullScan(many, 30, &readAgain);
    EXPECT_LT(readAgain, 1000u / 4);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::vector<float>& query : {std::vector<float> {1, nan}, std::vector<float> {0, 0}, std::vector<float> {},
                                            std::vector<float> {1e-30f, 0}}) {
        EXPECT_FALSE(AskKeptVectorRanking(query, 5).canUseKept()) << "this question needs every vector read";
    }
}

TEST(AskEmbeddingClient, AddressesRepliesAndRetryRules)
{
    for (const char* endpoint : {"http://h:1/v1", "http://h:1/v1/", "http://h:1/v1/embeddings", "http://h:1/v1/embeddings/"}) {
        EXPECT_EQ(AskEmbeddingClient::embeddingsURL(QUrl(endpoint)).toString(), "http://h:1/v1/embeddings") << endpoint;
    }
    EXPECT_EQ(AskEmbeddingClient::decode(R"({"data":[{"embedding":[1,2]},{"embedding":[3,4]}]})", 2, std::nullopt).value(),
              (AskVectorList {{1, 2}, {3, 4}}))
        << "no index keeps the array order; integers are accepted";
    EXPECT_EQ(AskEmbeddingClient::decode(R"({"data":[{"embedding":[1],"index":1},{"embedding":[0],"index":0}]})", 2, std::nullopt)
                  .value(),
              (AskVectorList {{0}, {1}}));
    const auto extra = AskEmbeddingClient::decode(R"({"data":[{"embedding":[1]},{"embedding":[2]}]})", 1, std::nullopt);
    EXPECT_EQ(extra.error().userMessage(), "Unexpected reply from the embeddings endpoint: asked for 1 vectors, got 2");
    std::string json = R"({"data":[{"embedding":[)";
    for (int i = 0; i < 768; ++i) {
        json += i ? ",0.5" : "0.5";
    }
    json += "]}]}";
    const auto mismatch = AskEmbeddingClient::decode(json, 1, 1024);
    EXPECT_EQ(mismatch.error(), AskEmbeddingError::dimensionMismatch(1024, 768));
    EXPECT_EQ(mismatch.error().userMessage(), "The model returned 768-dimensional vectors, but 1024 was expected. "
                                              "The endpoint is probably serving a different model.");
    EXPECT_EQ(AskEmbeddingClient::decode("not json", 1, std::nullopt).error().kind, AskEmbeddingError::Kind::malformedResponse);

    struct Case {
        AskEmbeddingError error;
        bool retried;
    };
    const Case cases[] = {{AskEmbeddingError::http(503, "busy"), true},
                          {AskEmbeddingError::http(400, "bad"), false},
                          {AskEmbeddingError::http(429, "slow down"), false},
                          {AskEmbeddingError::http(400, "upstream TIMEOUT"), true},
                          {AskEmbeddingError::http(429, "Connection Refused by upstream"), true},
                          {AskEmbeddingError::transport("gone"), true},
                          {AskEmbeddingError::malformed("x"), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(AskEmbeddingClient::isRetryable(c.error), c.retried) << c.error.userMessage();
    }

    const std::vector<LlamaModelCatalog::Entry> runtime = {qwen3Entry()};
    const auto catalogue = AskEmbeddingModelCatalog::from(runtime);
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_FALSE(AskEmbeddingModelCatalog::entry("QWEN3-embedding:0.6b", catalogue));
    AskEmbeddingClient client;
    client.model = {"t", catalogue[0].queryTemplate, "", 1024};
    EXPECT_EQ(client.queryInput("When?"),
              "Instruct: Given a question, retrieve the meeting excerpt that answers it\nQuery: When?");
    client.model.queryTemplate = "";
    EXPECT_EQ(client.queryInput(" When? "), " When? ") << "bare and untrimmed";
}

TEST(AskIndexer, PausedReasonTexts)
{
    using R = AskIndexer::PausedReason;
    EXPECT_EQ(askPausedReasonText(R::held(ProcessingHold::lowBattery(12))), "paused to save battery");
    EXPECT_EQ(askPausedReasonText(R::held(ProcessingHold::onBattery())), "paused to save battery");
    EXPECT_EQ(askPausedReasonText(R::held(ProcessingHold::lowPowerMode())), "paused while Power Saver is on");
    EXPECT_EQ(askPausedReasonText(R::held(ProcessingHold::thermal())), "paused while the computer cools down");
    EXPECT_EQ(askPausedReasonText(R::held(ProcessingHold::vaultLocked())), "paused while your meetings are locked");
    EXPECT_EQ(askPausedReasonText(R::unavailable("why")), "why");
    EXPECT_EQ(askPausedReasonText(R::notConfigured()), "no embedding model configured");
}

}  // namespace

#include "Ask/AskPagePresentation.h"

namespace {

TEST(AskPagePresentation, BannerHeadlineAndNotices)
{
    using R = AskIndexer::PausedReason;
    struct Case {
        std::optional<AskIndexCoverage> coverage;
        std::optional<R> paused;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {AskIndexCoverage {0, 0}, std::nullopt, std::nullopt},
        {AskIndexCoverage {3, 10}, std::nullopt, "Answering over 3 of 10 meetings. The rest are still being indexed."},
        {AskIndexCoverage {10, 10}, std::nullopt, std::nullopt},
        {AskIndexCoverage {10, 10}, R::held(ProcessingHold::lowBattery(5)),
         "Indexing is paused: paused to save battery. Answers cover only what is indexed."},
        {AskIndexCoverage {3, 10}, R::pipelineBusy(), "Answering over 3 of 10 meetings. The rest are still being indexed."},
        {std::nullopt, R::unavailable("the embedding model isn't downloaded"),
         "Indexing is paused: the embedding model isn't downloaded. Answers cover only what is indexed."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AskPagePresentation::coverageNotice(c.coverage, c.paused), c.notice);
    }
    EXPECT_EQ(AskPagePresentation::headline(0), "Nothing recorded yet. Ask needs meetings to read.");
    EXPECT_EQ(AskPagePresentation::headline(1), "Ask across 1 meeting");
    EXPECT_EQ(AskPagePresentation::headline(12), "Ask across 12 meetings");
    EXPECT_EQ(AskPagePresentation::betaNotice(true), "Beta: answers come from a small model on this computer, so it can be "
                                                     "wrong. Every claim links to the moment it came from.");
    EXPECT_EQ(AskPagePresentation::betaNotice(false).find("the model you chose"), 24u);
}

}  // namespace
