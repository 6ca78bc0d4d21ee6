// The Parakeet Unified recognisers: window plans, features, and decoding over a tiny model set
// whose tokens depend on the decoder state and the frame's place in its window.

#include "StreamingTestSupport.h"

#include <TestFixtures.h>

#include <Vocalbrook/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h>
#include <Vocalbrook/ASR/Parakeet/Unified/UnifiedAsrManager.h>

#include <gtest/gtest.h>

#include <thread>

namespace vocalbrook::unifiedtest {

namespace fs = std::filesystem;
using Plan = UnifiedStreamingWindower::Plan;

fs::path unifiedSet()
{
    return streamingtest::graphs() / "unified";
}

TEST(UnifiedConfiguration, PresetsFixWindowsFilesAndLatency)
{
    struct Row {
        UnifiedConfig config;
        std::int64_t windowSamples, firstWindow, step, melFrames, latency;
        std::string suffix;
    };
    const Row rows[] = {
        {UnifiedConfig::preset2080ms(), 122880, 33280, 16640, 769, 2080, "70_13_13"},
        {UnifiedConfig::preset1120ms(), 107520, 17920, 8960, 673, 1120, "70_7_7"},
        {UnifiedConfig::preset640ms(), 99840, 10240, 8960, 625, 640, "70_7_1"},
        {UnifiedConfig::preset320ms(), 94720, 5120, 2560, 593, 320, "70_2_2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.suffix);
        EXPECT_EQ(r.config.windowSamples(), r.windowSamples);
        EXPECT_EQ(r.config.chunkSamples() + r.config.rightSamples(), r.firstWindow);
        EXPECT_EQ(r.config.chunkSamples(), r.step);
        EXPECT_EQ(UnifiedMelExtractor::make(128, r.windowSamples).totalFrames, r.melFrames);
        EXPECT_EQ(r.config.latencyMs(), r.latency);
        EXPECT_EQ(r.config.contextSuffix(), r.suffix);
        const StreamingUnifiedAsrManager int8(std::nullopt, r.config, UnifiedEncoderPrecision::int8);
        const StreamingUnifiedAsrManager fp16(std::nullopt, r.config, UnifiedEncoderPrecision::fp16);
        EXPECT_EQ(int8.encoderFile(), "parakeet_unified_encoder_streaming_" + r.suffix + "_int8.mlmodelc");
        EXPECT_EQ(fp16.encoderFile(), "parakeet_unified_encoder_streaming_" + r.suffix + ".mlmodelc");
        EXPECT_EQ(int8.displayName(), "Parakeet Unified 0.6B (" + std::to_string(r.latency) + "ms)");
    }
    EXPECT_EQ(UnifiedMelExtractor::make(128, 240000).totalFrames, 1501);
    const UnifiedAsrManager offline(std::nullopt, UnifiedConfig::preset2080ms(), UnifiedEncoderPrecision::fp16);
    EXPECT_EQ(offline.encoderFile(), "parakeet_unified_encoder.mlmodelc");
    EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
    EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("FP16"), std::nullopt);
}

TEST(UnifiedBatchLayout, WindowsStartEveryStrideUnlessTheTailFitsTheOverlap)
{
    const UnifiedBatchLayout layout{UnifiedConfig::preset2080ms()};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    struct Case {
        std::int64_t samples;
        std::vector<std::int64_t> starts;
    };
    const Case cases[] = {
        {0, {}}, {1, {0}}, {207360, {0}}, {239360, {0}}, {239361, {0, 207360}},
        {446720, {0, 207360}}, {446721, {0, 207360, 414720}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(layout.chunkStarts(c.samples), c.starts);
    }
}

TEST(UnifiedWindower, FirstWindowCarriesTheLookAheadAndTheFlushReleasesIt)
{
    UnifiedStreamingWindower windower{UnifiedConfig::preset2080ms()};
    EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
    EXPECT_EQ(windower.nextWindow(49919, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(49920, false), (Plan{0, 49920, 0, 13}));
    UnifiedStreamingWindower later{UnifiedConfig::preset2080ms(), 122880, 0, false};
    EXPECT_EQ(later.nextWindow(139520, false), (Plan{16640, 139520, 13, 13}));

    UnifiedStreamingWindower final{UnifiedConfig::preset2080ms(), 49920, 0, false};
    EXPECT_EQ(final.nextWindow(55000, true), (Plan{0, 55000, 0, 0}));
    EXPECT_EQ(final.nextWindow(80000, true), std::nullopt);
    EXPECT_EQ(final.nextWindow(80000, false), std::nullopt);
    UnifiedStreamingWindower exact{UnifiedConfig::preset2080ms(), 49920, 0, false};
    EXPECT_EQ(exact.nextWindow(49920, true), (Plan{0, 49920, 0, 0}));
    UnifiedStreamingWindower empty{UnifiedConfig::preset2080ms()};
    EXPECT_EQ(empty.nextWindow(0, true), std::nullopt);
    EXPECT_FALSE(empty.finalFlushEmitted);
}

TEST(UnifiedFeatures, ShortValidAudioGivesNoFramesAndProvidersMatchByNameShape)
{
    const auto extractor = UnifiedMelExtractor::make(128, 94720);
    const std::vector<float> window(94720, 0.1f);
    auto features = extractor.features(window, 159);
    ASSERT_TRUE(features);
    EXPECT_EQ((*features->length)[0], 0.0);
    for (std::int64_t i = 0; i < features->mel->count(); i += 97) EXPECT_EQ((*features->mel)[i], 0.0);
    auto one = extractor.features(window, 160);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one->length)[0], 1.0);

    const auto value = [](std::int64_t n) { return MLFeatureValue::fromInt64(n); };
    const UnifiedEncoderFeatureProvider encoder(value(1), value(2));
    const UnifiedDecoderFeatureProvider decoder(value(1), value(2), value(3), value(4));
    const UnifiedJointDecisionFeatureProvider joint(value(1), value(2));
    struct Case {
        const MLFeatureProvider* provider;
        const char* name;
        std::int64_t expected;
    };
    const Case cases[] = {
        {&encoder, "mel", 1}, {&encoder, "xyz", 1}, {&encoder, "mel_length", 2},
        {&decoder, "targets", 3}, {&decoder, "h_in", 1}, {&decoder, "c_in", 2}, {&decoder, "x_in", 2},
        {&decoder, "target_length", 4}, {&joint, "encoder_step", 1}, {&joint, "decoder_step", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.provider->featureValue(c.name)->int64Value(), c.expected);
    }
}

std::unique_ptr<StreamingUnifiedAsrManager> loadedStreaming(UnifiedConfig config)
{
    auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::int8);
    const auto result = manager->loadModels(unifiedSet());
    EXPECT_TRUE(result) << result.error();
    return manager;
}

TEST(UnifiedStreaming, EveryFrameIsDecodedOnceWhateverTheBuffering)
{
    const auto audio = streamingtest::burstsAndSilences({{true, 4.0}, {false, 0.48}});  // 71,680 = 56 frames
    ASSERT_EQ(audio.size() % 1280, 0u);
    auto whole = loadedStreaming(UnifiedConfig::preset320ms());
    ASSERT_TRUE(whole->appendSamples(audio));
    ASSERT_TRUE(whole->processBufferedAudio());
    const auto expectedText = whole->finish();
    ASSERT_TRUE(expectedText);
    EXPECT_EQ(whole->windower().decodedFrames, 56);
    const auto expectedTimings = whole->consumeTokenTimings();
    ASSERT_FALSE(expectedTimings.empty());
    EXPECT_TRUE(whole->consumeTokenTimings().empty());

    auto pieces = loadedStreaming(UnifiedConfig::preset320ms());
    std::vector<std::string> partials;
    pieces->setPartialTranscriptCallback([&](std::string text) { partials.push_back(std::move(text)); });
    streamingtest::inRandomBuffers(audio, 9, [&](const AudioPCMBuffer& buffer) {
        ASSERT_TRUE(pieces->appendAudio(buffer));
        ASSERT_TRUE(pieces->processBufferedAudio());
    });
    EXPECT_LT(pieces->bufferedSampleCount(), 94720u + 9000u);  // trimmed to one window before the end
    const auto text = pieces->finish();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, *expectedText);
    EXPECT_EQ(pieces->consumeTokenTimings(), expectedTimings);
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), *text);
    for (std::size_t i = 1; i < expectedTimings.size(); ++i) {
        EXPECT_LE(expectedTimings[i - 1].startTime, expectedTimings[i].startTime);
        EXPECT_LE(expectedTimings[i - 1].endTime, std::max(expectedTimings[i].startTime, expectedTimings[i - 1].startTime));
    }
    for (const auto& timing : expectedTimings) EXPECT_NE(timing.tokenId, 13);  // no piece: no timing
}

TEST(UnifiedStreaming, TheLookAheadIsHeldBackUntilFinishAndThenTheStreamIsDone)
{
    auto manager = loadedStreaming(UnifiedConfig::preset2080ms());
    const auto audio = streamingtest::burstsAndSilences({{true, 33280.0 / 16000.0}});
    ASSERT_TRUE(manager->appendSamples(std::span<const float>(audio).first(33279)));
    ASSERT_TRUE(manager->processBufferedAudio());
    EXPECT_EQ(manager->windower().consumedSamples, 0);
    ASSERT_TRUE(manager->appendSamples(std::span<const float>(audio).subspan(33279)));
    ASSERT_TRUE(manager->processBufferedAudio());
    EXPECT_EQ(manager->windower().decodedFrames, 13);
    ASSERT_TRUE(manager->finish());
    EXPECT_EQ(manager->windower().decodedFrames, 26);
    EXPECT_TRUE(manager->windower().finalFlushEmitted);
    ASSERT_TRUE(manager->appendSamples(audio));
    ASSERT_TRUE(manager->processBufferedAudio());
    EXPECT_EQ(manager->windower().decodedFrames, 26);  // kept, but not decoded until a reset

    auto fresh = loadedStreaming(UnifiedConfig::preset2080ms());
    EXPECT_EQ(fresh->finish().value_or("x"), "");
    EXPECT_FALSE(fresh->windower().finalFlushEmitted);

    StreamingUnifiedAsrManager unloaded(std::nullopt, UnifiedConfig::preset2080ms(), UnifiedEncoderPrecision::int8);
    const auto refused = unloaded.processBufferedAudio();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().asrError, ASRError::notInitialized());
}

TEST(UnifiedOffline, WindowsAreMergedAtTheSeamAndTimingsClippedToTheAudio)
{
    UnifiedAsrManager manager(std::nullopt, UnifiedConfig::preset2080ms(), UnifiedEncoderPrecision::int8);
    ASSERT_TRUE(manager.loadModels(unifiedSet()));
    EXPECT_EQ(manager.transcribe(std::vector<float>{}).value_or("x"), "");

    const auto audio = streamingtest::burstsAndSilences({{true, 239361.0 / 16000.0}});
    ASSERT_EQ(audio.size(), 239361u);
    const auto one = manager.transcribeWithTimings(std::span<const float>(audio).first(239360));
    ASSERT_TRUE(one);
    const auto two = manager.transcribeWithTimings(audio);
    ASSERT_TRUE(two);
    ASSERT_FALSE(two->tokenTimings.empty());
    // The second window starts at frame 162 (207,360 / 1,280): tokens past the first window's
    // end come from it.
    EXPECT_LT(one->tokenTimings.back().startTime, 14.96);
    EXPECT_GE(two->tokenTimings.back().startTime, 162 * 0.08 - 1e-9);
    EXPECT_LE(two->tokenTimings.back().endTime, std::max(239361.0 / 16000.0, two->tokenTimings.back().startTime));
    for (std::size_t i = 1; i < two->tokenTimings.size(); ++i) {
        EXPECT_LE(two->tokenTimings[i - 1].startTime, two->tokenTimings[i].startTime);
    }
}

TEST(UnifiedOffline, FinishTranscribesWhatWasAppendedAndAFailureKeepsIt)
{
    UnifiedAsrManager unloaded(std::nullopt, UnifiedConfig::preset2080ms(), UnifiedEncoderPrecision::int8);
    const auto audio = streamingtest::burstsAndSilences({{true, 2.0}});
    ASSERT_TRUE(unloaded.appendAudio(streamingtest::monoBuffer(audio)));
    EXPECT_FALSE(unloaded.finish());
    EXPECT_EQ(unloaded.bufferedSampleCount(), audio.size());

    UnifiedAsrManager manager(std::nullopt, UnifiedConfig::preset2080ms(), UnifiedEncoderPrecision::int8);
    ASSERT_TRUE(manager.loadModels(unifiedSet()));
    std::vector<std::string> texts;
    manager.setPartialTranscriptCallback([&](std::string text) { texts.push_back(std::move(text)); });
    ASSERT_TRUE(manager.appendAudio(streamingtest::monoBuffer(audio)));
    ASSERT_TRUE(manager.processBufferedAudio());
    EXPECT_TRUE(texts.empty());
    const auto text = manager.finish();
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(texts, std::vector<std::string>{*text});
    EXPECT_EQ(manager.getPartialTranscript(), *text);
    EXPECT_EQ(manager.transcribe(audio).value_or(""), *text);
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
}

// Rescoring that starts an append in the middle of the transcription it belongs to.
class AppendingSession final : public VocabularyBoostingSession {
public:
    explicit AppendingSession(std::function<void()> during) : m_during(std::move(during)) {}
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string&, const std::vector<TokenTiming>&,
                                                             std::span<const float>) override
    {
        m_during();
        return std::nullopt;
    }

private:
    std::function<void()> m_during;
};

TEST(UnifiedOffline, AudioAppendedWhileFinishWorksWaitsAndIsKept)
{
    UnifiedAsrManager* self = nullptr;
    std::thread late;
    const auto audio = streamingtest::burstsAndSilences({{true, 1.0}});
    const VocabularyBoostingFactory factory = [&](const CustomVocabularyContext&, const CtcModels&,
                                                  const std::optional<VocabularyRescorer::Config>&)
        -> std::expected<std::unique_ptr<VocabularyBoostingSession>, VocabularyBoostingError> {
        return std::make_unique<AppendingSession>([&] {
            late = std::thread([&] { EXPECT_TRUE(self->appendAudio(streamingtest::monoBuffer(std::span<const float>(audio).first(480)))); });
        });
    };
    UnifiedAsrManager manager(std::nullopt, UnifiedConfig::preset2080ms(), UnifiedEncoderPrecision::int8, factory);
    self = &manager;
    ASSERT_TRUE(manager.loadModels(unifiedSet()));
    ASSERT_TRUE(manager.configureVocabularyBoosting(CustomVocabularyContext{}, CtcModels{}));
    ASSERT_TRUE(manager.appendAudio(streamingtest::monoBuffer(audio)));
    // The append starts while finish() transcribes; it waits, and is neither transcribed nor lost.
    const auto text = manager.finish();
    late.join();
    ASSERT_TRUE(text);
    EXPECT_EQ(manager.bufferedSampleCount(), 480u);
}

TEST(UnifiedOffline, TimingsSkipUnknownIdsAndClipTheLastToTheAudio)
{
    const std::unordered_map<int, std::string> vocabulary{{1, "\xE2\x96\x81" "a"}, {2, "b"}};
    const std::vector<DecodedToken> tokens{{1, 10, 0.9f, 0}, {5, 10, 0.5f, 0}, {2, 10, 0.8f, 0}, {2, 12, 0.7f, 0}};
    const auto timings = UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, 0.97);
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_EQ(timings[0].token, " a");
    EXPECT_DOUBLE_EQ(timings[0].endTime, 0.8);  // cut to the next start, not before its own
    EXPECT_DOUBLE_EQ(timings[1].endTime, 0.88);
    EXPECT_DOUBLE_EQ(timings[2].startTime, 0.96);
    EXPECT_DOUBLE_EQ(timings[2].endTime, 0.97);
}

// Rescoring stands in for the custom-vocabulary subsystem: it upper-cases what it is given and
// records the audio offsets of the timings it saw.
class UpperCasingSession final : public VocabularyBoostingSession {
public:
    explicit UpperCasingSession(std::vector<std::size_t>& audioSizes) : m_audioSizes(audioSizes) {}
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& timings,
                                                             std::span<const float> audio) override
    {
        m_audioSizes.push_back(audio.size());
        for (const auto& timing : timings) EXPECT_LE(timing.startTime, static_cast<double>(audio.size()) / 16000.0);
        std::string upper = text;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto first = upper.find_first_not_of(' ');
        return VocabularyRescorer::RescoreOutput{first == std::string::npos ? "" : upper.substr(first), {}, true, {}};
    }

private:
    std::vector<std::size_t>& m_audioSizes;
};

TEST(UnifiedStreaming, VocabularyBoostingRescoresSegmentsAndKeepsEarlierText)
{
    std::vector<std::size_t> rescored;
    const VocabularyBoostingFactory factory = [&](const CustomVocabularyContext&, const CtcModels&,
                                                  const std::optional<VocabularyRescorer::Config>&)
        -> std::expected<std::unique_ptr<VocabularyBoostingSession>, VocabularyBoostingError> {
        return std::make_unique<UpperCasingSession>(rescored);
    };
    const auto audio = streamingtest::burstsAndSilences({{true, 20.0}});
    const auto hasLower = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::islower(c); });
    };

    StreamingUnifiedAsrManager manager(std::nullopt, UnifiedConfig::preset320ms(), UnifiedEncoderPrecision::int8, factory);
    ASSERT_TRUE(manager.loadModels(unifiedSet()));
    ASSERT_TRUE(manager.configureVocabularyBoosting(CustomVocabularyContext{{{"term"}}}, CtcModels{}));
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](std::string text) { partials.push_back(std::move(text)); });
    for (std::size_t at = 0; at < audio.size(); at += 8000) {
        ASSERT_TRUE(manager.appendSamples(std::span<const float>(audio).subspan(at, std::min<std::size_t>(8000, audio.size() - at))));
        ASSERT_TRUE(manager.processBufferedAudio());
        // Nothing is rescored before 15 s of audio is held.
        if (at + 8000 < 15 * 16000) {
            EXPECT_TRUE(rescored.empty()) << at;
        }
    }
    ASSERT_EQ(rescored.size(), 1u);
    EXPECT_GE(rescored[0], 15u * 16000u);
    // The rescored segment is reported at once; the last, unfinished word waits.
    ASSERT_FALSE(partials.empty());
    EXPECT_TRUE(std::any_of(partials.begin(), partials.end(),
                            [](const std::string& partial) { return partial.find('V') != std::string::npos; }));
    EXPECT_TRUE(hasLower(manager.getPartialTranscript()));
    const auto text = manager.finish();
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->empty());
    EXPECT_FALSE(hasLower(*text)) << *text;

    // Text decoded before boosting was configured stays as it was.
    StreamingUnifiedAsrManager later(std::nullopt, UnifiedConfig::preset320ms(), UnifiedEncoderPrecision::int8, factory);
    ASSERT_TRUE(later.loadModels(unifiedSet()));
    ASSERT_TRUE(later.appendSamples(std::span<const float>(audio).first(32000)));
    ASSERT_TRUE(later.processBufferedAudio());
    const std::string before = later.getPartialTranscript();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(later.configureVocabularyBoosting(CustomVocabularyContext{}, CtcModels{}));
    EXPECT_EQ(later.getPartialTranscript(), before);
    const auto finished = later.finish();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->starts_with(before));

    StreamingUnifiedAsrManager without(std::nullopt, UnifiedConfig::preset320ms(), UnifiedEncoderPrecision::int8);
    const auto unavailable = without.configureVocabularyBoosting(CustomVocabularyContext{}, CtcModels{});
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().kind, VocabularyBoostingError::Kind::unavailable);
}

}  // namespace vocalbrook::unifiedtest
