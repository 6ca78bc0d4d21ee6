// The multilingual recogniser over tiny model sets whose tokens depend on everything it carries,
// against a numpy loop that runs the same graph files.

#include "MultilingualTestSupport.h"

#include <ScopedVariable.h>
#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace vocalbrook::multilingualtest {

using Manager = StreamingNemotronMultilingualAsrManager;

TEST(MultilingualRecognition, MatchesTheReferenceInBlocksAndWithPrefetch)
{
    const auto audio = stream();
    struct Case {
        const char* name;
        std::size_t block;
        bool prefetchOff;
    };
    // 4,096-sample blocks never hold two chunks, so nothing is prefetched; 2.5 chunks a call do.
    const Case cases[] = {{"4096 blocks", 4096, false}, {"2.5 chunks a call", 89600, false}, {"prefetch off", 89600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedVariable off("VOCALBROOK_DISABLE_TRIPLE_STAGE", c.prefetchOff ? "0" : nullptr);
        auto manager = loaded("spec8");
        const StreamRun run = feed(*manager, audio, c.block);
        const auto expected = reference("spec8", audio, run);
        expectSameAsReference(run, expected);
        expectStateAsReference(run.state, expected);
        EXPECT_EQ(manager->blankRescueCount(), expected.at("rescues").get<std::int64_t>());
        EXPECT_EQ(manager->detectedBlankSpanCount(), expected.at("detectedSpans").get<std::int64_t>());
        EXPECT_GT(expected.at("rescues").get<int>(), 0);
        EXPECT_EQ(manager->detectedLanguage(), expected.at("language").get<std::string>());
    }
}

TEST(MultilingualRecognition, EveryCarriedItemChangesTheTokens)
{
    const auto audio = stream();
    auto manager = loaded("spec8");
    const StreamRun run = feed(*manager, audio, 4096);
    const auto normal = reference("spec8", audio, run);
    expectSameAsReference(run, normal);
    for (const std::string item : {"cache_channel", "cache_time", "cache_len", "mel_cache", "h", "c", "token"}) {
        SCOPED_TRACE(item);
        const auto zeroed = reference("spec8", audio, run, {"zero=" + item});
        EXPECT_NE(zeroed.at("utterances"), normal.at("utterances"));
    }
}

// Every step layout and speculation decode the same stream to the same tokens, times and state.
TEST(MultilingualRecognition, DecodePathsAndSpeculationAgree)
{
    const auto audio = stream();
    auto bare = loaded("bare");
    const StreamRun expected = feed(*bare, audio, 4096);
    std::size_t tenAtOneFrame = 0;
    for (const auto& u : expected.utterances) {
        std::map<double, int> perFrame;
        for (const auto& t : u.timings) tenAtOneFrame = std::max<std::size_t>(tenAtOneFrame, ++perFrame[rounded(t.startTime)]);
    }
    EXPECT_EQ(tenAtOneFrame, 10u);
    for (const std::string name : {"b3", "b2", "b1", "spec8", "spec4", "half", "no-proj"}) {
        SCOPED_TRACE(name);
        auto manager = loaded(name);
        const StreamRun run = feed(*manager, audio, 4096);
        ASSERT_EQ(run.utterances.size(), expected.utterances.size());
        for (std::size_t u = 0; u < run.utterances.size(); ++u) {
            EXPECT_EQ(run.utterances[u].text, expected.utterances[u].text);
            EXPECT_EQ(run.utterances[u].timings, expected.utterances[u].timings);
        }
        EXPECT_EQ(run.partials, expected.partials);
        EXPECT_EQ(run.state, expected.state);
        if (name.starts_with("spec") || name == "half") {
            EXPECT_GT(manager->specWindowsAllBlank(), 0);
            EXPECT_GT(manager->specWindowsHitNonBlank(), 0);
            EXPECT_EQ(manager->specWindowsTotal(), manager->specWindowsAllBlank() + manager->specWindowsHitNonBlank());
            EXPECT_EQ(manager->jointNoEncProjBatchedK(), name == "spec4" ? 4 : 8);
        } else {
            EXPECT_EQ(manager->specWindowsTotal(), 0);
        }
    }
}

// With a vocabulary bias every layout that gives logits, and the speculative scan, choose alike.
TEST(MultilingualRecognition, BiasedDecodePathsAgree)
{
    const auto audio = stream();
    const std::vector<CustomVocabularyTerm> terms{{"w12", std::nullopt, std::vector<std::string>{"w15 x16"}}};
    auto bare = loaded("bare");
    auto plain = loaded("bare");
    bare->setCustomVocabulary(terms);
    const StreamRun expected = feed(*bare, audio, 4096);
    const StreamRun unbiased = feed(*plain, audio, 4096);
    ASSERT_EQ(expected.utterances.size(), unbiased.utterances.size());
    bool differs = false;
    for (std::size_t u = 0; u < expected.utterances.size(); ++u) differs |= expected.utterances[u].text != unbiased.utterances[u].text;
    EXPECT_TRUE(differs);
    for (const std::string name : {"b3", "b1", "spec8", "spec4", "half"}) {
        SCOPED_TRACE(name);
        auto manager = loaded(name);
        manager->setCustomVocabulary(terms);
        const StreamRun run = feed(*manager, audio, 4096);
        ASSERT_EQ(run.utterances.size(), expected.utterances.size());
        for (std::size_t u = 0; u < run.utterances.size(); ++u) {
            EXPECT_EQ(run.utterances[u].text, expected.utterances[u].text);
            EXPECT_EQ(run.utterances[u].timings, expected.utterances[u].timings);
        }
        EXPECT_EQ(run.state, expected.state);
    }
}

TEST(MultilingualRecognition, SpeculationWindowsOverSilenceAndSwitchedOff)
{
    auto manager = loaded("spec8");
    ASSERT_TRUE(manager->process(tones({{0, 2.24}})));
    // 28 frames: windows of 8, 8, 8 and 4, every one blank, nothing emitted, state unchanged.
    EXPECT_EQ(manager->specWindowsTotal(), 4);
    EXPECT_EQ(manager->specWindowsAllBlank(), 4);
    EXPECT_TRUE(manager->getTokenIds().empty());
    EXPECT_EQ(manager->streamState().lastToken, 64);
    for (const char* value : {"0", "FALSE", "No"}) {
        testing::ScopedVariable off("VOCALBROOK_ENABLE_SMART_SPECULATIVE", value);
        ASSERT_TRUE(manager->process(tones({{43, 2.24}})));
        EXPECT_EQ(manager->specWindowsTotal(), 4) << value;
    }
    testing::ScopedVariable on("VOCALBROOK_ENABLE_SMART_SPECULATIVE", "off");
    ASSERT_TRUE(manager->process(tones({{43, 2.24}})));
    EXPECT_GT(manager->specWindowsTotal(), 4);
}

// Model sets that break the decoding contract are refused by name, and the chunk changes nothing.
TEST(MultilingualRecognition, BrokenModelsFailTheChunkByName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"short-logits", "ASR processing failed: logits hold 41 scores; the vocabulary with the blank needs 65"},
        {"no-joint", "AsrManager not initialized. Call initialize() first."},  // a drain would need the bare joint
        {"narrow-proj", "ASR processing failed: encoder output \"encoder_proj\" of shape [1, 28, 320] is not [1, T, 640]"}};
    const auto audio = tones({{43, 2.24}});
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        auto manager = loaded(name);
        const auto before = manager->streamState();
        const auto result = manager->process(audio);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().userMessage(), message);
        auto after = manager->streamState();
        after.bufferedSamples = before.bufferedSamples;
        EXPECT_EQ(after, before);
    }
}

TEST(MultilingualRecognition, SessionChunkingBufferAndFinish)
{
    auto manager = loaded("b3");
    const auto audio = tones({{43, 12.0}});
    std::size_t at = 0;
    for (int block = 0; block < 8; ++block, at += 4096) ASSERT_TRUE(manager->process(std::span<const float>(audio).subspan(at, 4096)));
    EXPECT_EQ(manager->streamState().processedChunks, 0);
    ASSERT_TRUE(manager->process(std::span<const float>(audio).subspan(at, 4096)));
    at += 4096;
    // Nine 4,096-sample blocks: one 35,840-sample chunk, 1,024 samples left.
    auto state = manager->streamState();
    EXPECT_EQ(state.processedChunks, 1);
    EXPECT_EQ(state.bufferedSamples - static_cast<std::size_t>(state.audioBufferOffset), 1024u);
    // Compaction once the offset passes 16 chunks: after 17 decoded chunks only undecoded audio stays.
    const auto longer = tones({{43, 40.0}});
    auto compacting = loaded("b3");
    ASSERT_TRUE(compacting->process(std::span<const float>(longer).first(35840 * 17 + 100)));
    state = compacting->streamState();
    EXPECT_EQ(state.processedChunks, 17);
    EXPECT_EQ(state.audioBufferOffset, 0);
    EXPECT_EQ(state.bufferedSamples, 100u);

    // finish(): one leftover sample is a whole padded chunk; a second finish returns nothing.
    auto finishing = loaded("b3");
    ASSERT_TRUE(finishing->process(std::span<const float>(audio).first(35841)));
    ASSERT_TRUE(finishing->finish());
    EXPECT_EQ(finishing->streamState().processedChunks, 2);
    const auto again = finishing->finish();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "");
    EXPECT_EQ(finishing->lastDecodeStats().tokenCount, 0);
    EXPECT_EQ(finishing->lastDecodeStats().detectedLanguage, finishing->detectedLanguage());

    // Audio only appended: finish decodes every whole buffered chunk first, then the padded rest.
    auto appended = loaded("b3");
    auto direct = loaded("b3");
    const auto sample = std::span<const float>(audio).first(35840 * 2 + 500);
    ASSERT_TRUE(appended->appendAudio(streamingtest::monoBuffer(sample)));
    ASSERT_TRUE(direct->process(sample));
    const auto viaAppend = appended->finish();
    const auto viaProcess = direct->finish();
    ASSERT_TRUE(viaAppend && viaProcess);
    EXPECT_EQ(*viaAppend, *viaProcess);
    EXPECT_EQ(appended->streamState().processedChunks, 3);
}

TEST(MultilingualRecognition, NotReadyRefusesAndResetKeepsTheLastFinish)
{
    Manager empty;
    EXPECT_EQ(empty.process(std::vector<float>(100, 0.0f)).error(), ASRError::notInitialized());
    EXPECT_EQ(empty.finish().error(), ASRError::notInitialized());
    EXPECT_EQ(empty.getPartialTranscript(), "");

    auto manager = loaded("b1");
    ASSERT_TRUE(manager->process(tones({{43, 3.0}})));
    ASSERT_TRUE(manager->finish());
    const auto stats = manager->lastDecodeStats();
    EXPECT_GT(stats.tokenCount, 0);
    manager->reset();
    const auto state = manager->streamState();
    EXPECT_EQ(state.cacheLen, 1);
    EXPECT_EQ(state.lastToken, 64);
    EXPECT_EQ(state.absoluteFrameBase, 0);
    EXPECT_EQ(state.processedChunks, 0);
    EXPECT_TRUE(state.melCache.empty());
    EXPECT_FALSE(state.prefetchHeld);
    EXPECT_EQ(manager->lastDecodeStats(), stats);
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
    manager->cleanup();
    EXPECT_EQ(manager->process(std::vector<float>(10, 0.0f)).error(), ASRError::notInitialized());
}

TEST(MultilingualRecognition, TokenTimesAndTidying)
{
    using Tidy = std::pair<std::optional<std::string>, std::pair<std::string, std::string>>;
    const Tidy cases[] = {{"de", {"  hallo welt \n", "Hallo welt."}},
                          {"zh-CN", {"你好", "你好。"}},
                          {"ja", {" こんにちは？ ", "こんにちは？"}},
                          {std::nullopt, {"ok", "Ok."}},
                          {"fr", {"   ", "   "}}};
    for (const auto& [language, texts] : cases) {
        EXPECT_EQ(Manager::tidyTerminalPunctuation(texts.first, language), texts.second) << texts.first;
    }
    // A token at frame 3 of a chunk whose first frame is 100: 8.24 to 8.32 s.
    auto manager = loaded("bare");
    ASSERT_TRUE(manager->process(tones({{0, 8.0}, {86, 0.4}, {0, 2.8}})));
    bool seen = false;
    for (const auto& timing : manager->getTokenTimings()) {
        if (rounded(timing.startTime) == 8.24) {
            EXPECT_EQ(rounded(timing.endTime), 8.32);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
}

// A chunk that fails mid-decode leaves everything as before the call; with the prompt switched
// back the retry gives the transcript of a run that never failed.
TEST(MultilingualRecognition, FailedChunkLeavesTheRecogniserAsBefore)
{
    testing::ScopedLogCapture logs;
    const auto audio = tones({{43, 1.2}, {65, 1.28}, {76, 2.24}, {93, 2.24}, {0, 1.0}});
    auto manager = loaded("b3");
    manager->setLanguage("de");
    const auto before = manager->streamState();
    // Prompt 205 reads as 5 (de) but its step graphs fail at frame 5 of a stream's first chunk.
    manager->setPromptId(205);
    const auto failed = manager->process(std::span<const float>(audio).first(35840));
    ASSERT_FALSE(failed);
    auto after = manager->streamState();
    after.bufferedSamples = before.bufferedSamples;
    EXPECT_EQ(after.chunkCount, before.chunkCount);
    EXPECT_EQ(after, before);
    manager->setPromptId(5);
    StreamRun run = feed(*manager, std::vector<float>(audio.begin() + 35840, audio.end()), 4096, 1 << 30);
    const auto expected = streamingtest::reference({"multilingual", set("b3").string(), "prompt=5"}, audio);
    ASSERT_EQ(run.utterances.size(), 1u);
    EXPECT_EQ(run.utterances[0].text, expected.at("utterances")[0].at("text").get<std::string>());
}

// A prefetch that fails is logged and dropped and its chunk completes; the failing chunk after it
// leaves the recogniser as it was.
TEST(MultilingualRecognition, FailedPrefetchIsDroppedAndItsChunkCompletes)
{
    testing::ScopedLogCapture logs;
    const auto audio = tones({{43, 2.24}, {65, 2.24}, {76, 1.12}, {0, 1.0}});
    auto manager = loaded("spec8");
    manager->setLanguage("de");
    // Prompt 305 reads as 5, but the encoder fails on odd chunks: the prefetch of chunk 1 fails.
    manager->setPromptId(305);
    const auto result = manager->process(std::span<const float>(audio).first(89600));
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::ranges::any_of(logs.sink().messages("NemotronMultilingualStreaming"), [](const std::string& m) {
        return m.starts_with("Next-chunk prefetch failed and was dropped: ");
    }));
    const auto state = manager->streamState();
    EXPECT_EQ(state.processedChunks, 1);
    EXPECT_EQ(state.absoluteFrameBase, 28);
    EXPECT_FALSE(state.prefetchHeld);
    manager->setPromptId(5);
    ASSERT_TRUE(manager->process(std::span<const float>()));
    ASSERT_TRUE(manager->process(std::span<const float>(audio).subspan(89600)));
    const auto text = manager->finish();
    ASSERT_TRUE(text);
    const auto expected = streamingtest::reference({"multilingual", set("spec8").string(), "prompt=5"}, audio);
    EXPECT_EQ(*text, expected.at("utterances")[0].at("text").get<std::string>());
}

// A rescue whose second decode fails takes back what it appended, and its chunk stays decoded.
TEST(MultilingualRecognition, FailedRescueTakesBackItsTokensAndKeepsItsChunk)
{
    testing::ScopedLogCapture logs;
    // Two chunks of tones, then a tone the live stream decodes to blanks: a rescue candidate.
    const auto audio = tones({{43, 2.24}, {65, 2.24}, {0, 0.4}, {73, 1.6}, {0, 2.48}});
    auto manager = loaded("b3");
    manager->setLanguage("de");
    ASSERT_TRUE(manager->process(std::span<const float>(audio).first(2 * 35840)));
    manager->setPromptId(205);  // the rescue's fresh stream starts at chunk 0: its graphs fail at frame 5
    const auto rest = std::span<const float>(audio).subspan(2 * 35840);
    const auto result = manager->process(rest);
    ASSERT_FALSE(result);
    EXPECT_EQ(manager->detectedBlankSpanCount(), 1);
    EXPECT_EQ(manager->blankRescueCount(), 0);
    const auto state = manager->streamState();
    EXPECT_EQ(state.processedChunks, 3);
    manager->setPromptId(5);
    ASSERT_TRUE(manager->process(std::span<const float>()));
    const auto text = manager->finish();
    ASSERT_TRUE(text);
    const auto expected = streamingtest::reference({"multilingual", set("b3").string(), "prompt=5", "rescue=0"}, audio);
    EXPECT_EQ(*text, expected.at("utterances")[0].at("text").get<std::string>());
    EXPECT_EQ(manager->lastDecodeStats().processedChunks, expected.at("processed").get<std::int64_t>());
}

// The rescued tokens are a fresh recogniser's decode of the span's audio, at the span's time.
TEST(MultilingualRecognition, RescueSplicesAFreshDecodeOfTheSpan)
{
    testing::ScopedLogCapture logs;
    const auto lead = tones({{43, 2.24}, {65, 2.24}, {0, 0.4}});
    const auto span = tones({{73, 1.2}});
    std::vector<float> audio = lead;
    audio.insert(audio.end(), span.begin(), span.end());
    const auto tail = tones({{0, 2.0}});
    audio.insert(audio.end(), tail.begin(), tail.end());
    auto manager = loaded("b3");
    ASSERT_TRUE(manager->process(audio));
    EXPECT_EQ(manager->blankRescueCount(), 1);
    const auto timings = manager->getTokenTimings();

    // The span opens at its first loud window with three quiet windows of pre-roll in front.
    const std::int64_t firstLoud = static_cast<std::int64_t>(lead.size()) / 1280;
    const std::int64_t spanStart = firstLoud - 3;
    const std::int64_t spanEnd = firstLoud + static_cast<std::int64_t>(span.size()) / 1280;
    // Its audio: the pre-roll, the loud windows and the two quiet ones that closed it.
    std::vector<float> spanAudio(audio.begin() + spanStart * 1280, audio.begin() + (spanEnd + 2) * 1280);
    auto again = loaded("b3");
    ASSERT_TRUE(again->process(spanAudio));
    auto finished = again->finishWithTokenTimings();
    ASSERT_TRUE(finished);
    ASSERT_FALSE(finished->timings.empty());
    std::vector<TokenTiming> rescued;
    for (const auto& t : timings) {
        if (t.startTime >= spanStart * 0.08 - 1e-9) rescued.push_back(t);
    }
    ASSERT_EQ(rescued.size(), finished->timings.size());
    for (std::size_t i = 0; i < rescued.size(); ++i) {
        EXPECT_EQ(rescued[i].tokenId, finished->timings[i].tokenId);
        const double start = std::min((spanStart * 0.08) + finished->timings[i].startTime, spanEnd * 0.08);
        EXPECT_EQ(rounded(rescued[i].startTime), rounded(start));
    }
    EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming",
                                     "Blank-span rescue recovered " + std::to_string(rescued.size())
                                         + " token(s) from a " + "1.60s span at frame " + std::to_string(spanStart)));
}

// Where speculation windows fall, one chunk of 28 frames per row: band 86 emits ten tokens at
// every frame, band 89 ties its best logit with another (the lower index wins, so never the
// blank). Each row also decodes as the frame-by-frame reference does.
TEST(MultilingualRecognition, SpeculationWindowsAtTheirEdges)
{
    constexpr double f = 0.08;
    struct Case {
        const char* name;
        const char* set;
        std::vector<Part> parts;
        std::int64_t windows;
        std::int64_t allBlank;
        std::vector<std::int64_t> emittingFrames;
    };
    const std::vector<std::int64_t> first17{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Case cases[] = {
        // Every hit at its window's frame 0; the 11 blank frames after them: windows of 8 and 3.
        {"eleven blank frames at K 8", "spec8", {{86, 17 * f}, {0, 11 * f}}, 19, 2, first17},
        {"eleven blank frames at K 4", "spec4", {{86, 17 * f}, {0, 11 * f}}, 20, 3, first17},
        {"a hit at the first frame of a window", "spec8", {{0, 8 * f}, {86, f}, {0, 19 * f}}, 5, 4, {8}},
        {"a hit inside a window: the next starts behind it", "spec8", {{0, 3 * f}, {86, f}, {0, 24 * f}}, 4, 3, {3}},
        {"a hit at the chunk's last frame", "spec8", {{0, 27 * f}, {86, f}}, 4, 3, {27}},
        {"equal largest logits", "spec8", {{89, 5 * f}, {0, 23 * f}}, 8, 3, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = tones(c.parts);
        ASSERT_EQ(audio.size(), 35840u);
        auto manager = loaded(c.set);
        const StreamRun run = feed(*manager, audio, 4096);
        EXPECT_EQ(manager->specWindowsTotal(), c.windows);
        EXPECT_EQ(manager->specWindowsAllBlank(), c.allBlank);
        EXPECT_EQ(manager->specWindowsHitNonBlank(), c.windows - c.allBlank);
        EXPECT_EQ(manager->lastDecodeStats().tokenCount, 10 * static_cast<std::int64_t>(c.emittingFrames.size()));
        std::set<std::int64_t> frames;
        for (const TokenTiming& timing : run.utterances.at(0).timings) frames.insert(std::llround(timing.startTime / f));
        EXPECT_EQ(frames, std::set<std::int64_t>(c.emittingFrames.begin(), c.emittingFrames.end()));
        expectSameAsReference(run, reference(c.set, audio, run));
    }
}

namespace {

std::vector<float> level(float value, int windows)
{
    return std::vector<float>(static_cast<std::size_t>(windows) * 1280, value);
}

// The pieces in order, then silence up to whole chunks.
std::vector<float> joinedInChunks(const std::vector<std::vector<float>>& pieces)
{
    std::vector<float> audio;
    for (const auto& piece : pieces) audio.insert(audio.end(), piece.begin(), piece.end());
    audio.resize((audio.size() + 35839) / 35840 * 35840, 0.0f);
    return audio;
}

struct RescueCase {
    const char* name;
    std::vector<float> audio;
    std::int64_t detected;
    std::string log = {};
};

void expectSpans(const std::vector<RescueCase>& cases)
{
    for (const RescueCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedLogCapture logs;
        auto manager = loaded("b3");
        ASSERT_TRUE(manager->process(c.audio));
        EXPECT_EQ(manager->detectedBlankSpanCount(), c.detected);
        if (!c.log.empty()) {
            EXPECT_TRUE(logs.sink().contains("NemotronMultilingualStreaming", c.log));
        }
    }
}

}  // namespace

// A constant level is loud to the rescue and silent to the model, so the live decode leaves it
// blank: the loudness boundary, the 15 s cap and live tokens after a span.
TEST(MultilingualRecognition, RescueSpanBoundaries)
{
    const float threshold = 0.0025f;
    const float below = std::nextafter(threshold, 0.0f);
    const float loud = 0.01f;
    const auto quiet = [](int windows) { return level(0.0f, windows); };
    const auto tone86 = tones({{86, 0.08}});
    expectSpans({
        // In the second chunk: 28 windows on, three quiet ones of pre-roll in front.
        {"a window at exactly the threshold is loud", joinedInChunks({quiet(33), level(threshold, 3)}), 1,
         "Blank-span rescue found no lexical content in a 0.64s span at frame 30"},
        {"just below it is quiet", joinedInChunks({quiet(33), level(below, 3)}), 0},
        // Pre-roll, loud windows and the two closing quiet ones: 187 windows are 239,360 samples.
        {"182 loud windows are decoded again", joinedInChunks({quiet(5), level(loud, 182)}), 1,
         "Blank-span rescue found no lexical content in a 14.96s span at frame 2"},
        {"183 pass the 15 s cap", joinedInChunks({quiet(5), level(loud, 183)}), 0},
        {"a live token 0.40 s after the last loud window", joinedInChunks({quiet(5), level(loud, 3), quiet(4), tone86}), 0},
        {"0.48 s after it", joinedInChunks({quiet(5), level(loud, 3), quiet(5), tone86}), 1},
    });
}

// A token just before a span needs a window the rescue hears as quiet and the model as loud: a
// higher threshold, read once per process, so in a child process of this test binary.
TEST(MultilingualRecognition, LiveTokenBeforeASpanInAChildProcess)
{
    if (std::getenv("MULTILINGUAL_RESCUE_CHILD")) {
        // A band-86 tone at 0.1 (rms 0.07) is quiet to a threshold of 0.1; band 73 at 0.3 is loud
        // and decodes to blanks from the third chunk on.
        const auto span = tones({{86, 0.08, 0.1}, {73, 0.24}});
        const auto gap = tones({{86, 0.08, 0.1}, {0, 0.08}, {73, 0.24}});
        const auto quiet = [](int windows) { return level(0.0f, windows); };
        expectSpans({{"a live token 0.08 s before the first loud window", joinedInChunks({quiet(59), span}), 0},
                     {"0.16 s before it", joinedInChunks({quiet(58), gap}), 1}});
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("MULTILINGUAL_RESCUE_CHILD", "1", 1);
        ::setenv("VOCALBROOK_RESCUE_RMS_THRESHOLD", "0.1", 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=MultilingualRecognition.LiveTokenBeforeASpanInAChildProcess", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace vocalbrook::multilingualtest
