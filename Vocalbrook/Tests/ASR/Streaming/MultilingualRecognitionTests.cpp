// The multilingual recogniser over tiny model sets whose tokens depend on everything it carries,
// against a numpy loop that runs the same graph files.

#include "MultilingualTestSupport.h"

#include <ScopedVariable.h>
#include <TestFixtures.h>

#include <gtest/gtest.h>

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

}  // namespace vocalbrook::multilingualtest
