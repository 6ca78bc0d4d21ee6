// The sliding-window recogniser on scripted models: configuration, window scheduling, the two
// transcript tiers, failed windows, update channels, vocabulary boosting and the input limit.
#include "ScopedVariable.h"
#include "ScriptedAsrModels.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h>
#include <Vocalbrook/Shared/NumberText.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace vocalbrook;
using namespace std::chrono_literals;
using vocalbrook::testing::ScriptedToken;

namespace {

using vocalbrook::testing::ScopedVariable;
using vocalbrook::testing::kFrame;

constexpr int kRate = 16000;

// Writes a scripted token at any sample, so that it is read only by a window whose frames start there.
void putToken(std::vector<float>& audio, std::size_t sample, int token)
{
    audio.at(sample) = static_cast<float>(token);
    audio.at(sample + 1) = 1.0f;  // duration class
    audio.at(sample + 2) = 0.9f;  // probability
}

void feed(SlidingWindowAsrManager& manager, const std::vector<float>& samples, std::size_t from = 0,
          std::optional<std::size_t> to = std::nullopt, std::size_t bufferSize = 16000)
{
    const std::size_t end = to.value_or(samples.size());
    for (std::size_t at = from; at < end; at += bufferSize) {
        const std::size_t stop = std::min(end, at + bufferSize);
        auto buffer = AudioPCMBuffer::fromChannels(kRate, {std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                                              samples.begin() + static_cast<std::ptrdiff_t>(stop))});
        ASSERT_TRUE(buffer);
        manager.streamAudio(std::move(*buffer));
    }
}

// The next update, or none after a generous wait (so a missing update fails instead of hanging).
std::optional<SlidingWindowTranscriptionUpdate> nextUpdate(ClosableQueue<SlidingWindowTranscriptionUpdate>& channel,
                                                           std::chrono::milliseconds wait = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto update = channel.tryPop()) return update;
        if (channel.isClosed()) return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

std::vector<SlidingWindowTranscriptionUpdate> drain(ClosableQueue<SlidingWindowTranscriptionUpdate>& channel)
{
    std::vector<SlidingWindowTranscriptionUpdate> updates;
    while (auto update = channel.tryPop()) updates.push_back(std::move(*update));
    return updates;
}

// Global encoder frames of an update's tokens (the emission delay is 0 in these tests).
std::vector<int> framesOf(const SlidingWindowTranscriptionUpdate& update)
{
    std::vector<int> frames;
    for (const TokenTiming& timing : update.tokenTimings) frames.push_back(static_cast<int>(std::lround(timing.startTime / 0.08)));
    return frames;
}

class SlidingWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<vocalbrook::testing::TemporaryFolder>();
        vocalbrook::testing::writeScriptedModelSet(
            s_folder->path() / "v3", AsrModelVersion::v3, {},
            vocalbrook::testing::scriptedVocabulary(AsrModelVersion::v3, {{21, "\u2581Hel"}, {22, "lo"}}));
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    static AsrModels models()
    {
        auto loaded = AsrModels::loadLocal(s_folder->path() / "v3", AsrModelVersion::v3);
        EXPECT_TRUE(loaded) << loaded.error();
        return *loaded;
    }

    // Loaded and started.
    std::unique_ptr<SlidingWindowAsrManager> started(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
                                                     VocabularyBoostingFactory boosting = {},
                                                     SlidingWindowAsrManager::DecoderStateMaker maker = &TdtDecoderState::make)
    {
        auto manager = std::make_unique<SlidingWindowAsrManager>(std::move(config), std::move(boosting), std::move(maker));
        EXPECT_TRUE(manager->loadModels(models()));
        const auto start = manager->startStreaming(AudioSource::microphone);
        EXPECT_TRUE(start) << (start ? "" : userMessage(start.error()));
        return manager;
    }

    bool logged(std::string_view message) { return logs.sink().contains("SlidingWindowASR", message); }

    static inline std::unique_ptr<vocalbrook::testing::TemporaryFolder> s_folder;
    ScopedVariable noDelay{"TDT_EMISSION_DELAY_FRAMES", "0"};
    vocalbrook::testing::ScopedLogCapture logs;
};

}  // namespace

TEST(SlidingWindowAsrConfig, PresetsAndDerivedValues)
{
    const auto standard = SlidingWindowAsrConfig::defaultConfig();
    EXPECT_EQ(standard.windowSamples(), 240000);
    EXPECT_TRUE(standard.validate());
    EXPECT_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.8);
    EXPECT_EQ(SlidingWindowAsrConfig::streaming().hypothesisChunkSeconds, 1.0);
    EXPECT_EQ(SlidingWindowAsrConfig::custom(1.5, 0.7).hypothesisChunkSeconds, 0.75);
    EXPECT_EQ(SlidingWindowAsrConfig::custom(4.0, 0.7).hypothesisChunkSeconds, 1.0);
    EXPECT_EQ(SlidingWindowAsrConfig::custom(4.0, 0.7).confirmationThreshold, 0.7);

    const ASRConfig asr = standard.asrConfig();
    EXPECT_EQ(asr.parallelChunkConcurrency, 4);
    EXPECT_EQ(asr.streamingThreshold, 480000);
    EXPECT_FALSE(asr.dualDecodeArbitration);
    EXPECT_TRUE(asr.seamGapRepair);
    EXPECT_EQ(asr.seamGapRepairMinGapSeconds, 1.5);
    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    EXPECT_EQ(standard.applying(tdt).asrConfig().tdtConfig.maxSymbolsPerStep, 3);
    EXPECT_EQ(standard.applying(std::optional<Language>(Language::french)).language, Language::french);
}

TEST(SlidingWindowAsrConfig, ValidationRefusesWhatCannotBeScheduled)
{
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        const char* name;
        double chunk, left, right;
        double threshold = 0.85;
        bool valid;
        std::string messagePart = {};
    };
    const Case cases[] = {
        {"exactly 15 s", 11.0, 2.0, 2.0, 0.85, true},
        {"11.5 s chunk", 11.5, 2.0, 2.0, 0.85, false, "= 15.5s (248000 samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)"},
        {"12 s chunk", 12.0, 2.0, 2.0, 0.85, false, "= 16.0s (256000 samples)"},
        {"one sample", 1.0 / 16000, 0.0, 0.0, 0.85, true},
        {"half a sample", 0.5 / 16000, 0.0, 0.0, 0.85, false, "shorter than one sample"},
        {"zero chunk", 0.0, 2.0, 2.0, 0.85, false, "shorter than one sample"},
        {"negative left", 11.0, -1.0, 2.0, 0.85, false, "must not be negative"},
        {"negative right", 4.0, 2.0, -0.5, 0.85, false, "must not be negative"},
        {"NaN chunk", nan, 2.0, 2.0, 0.85, false, "finite"},
        {"infinite left", 11.0, inf, 2.0, 0.85, false, "finite"},
        {"NaN threshold", 11.0, 2.0, 2.0, nan, false, "finite"},
        {"beyond 64 bits", 1e300, 2.0, 2.0, 0.85, false, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlidingWindowAsrConfig config;
        config.chunkSeconds = c.chunk;
        config.leftContextSeconds = c.left;
        config.rightContextSeconds = c.right;
        config.confirmationThreshold = c.threshold;
        const auto valid = config.validate();
        ASSERT_EQ(valid.has_value(), c.valid);
        if (c.valid) continue;
        EXPECT_EQ(valid.error().kind, SlidingWindowAsrError::Kind::invalidConfiguration);
        EXPECT_TRUE(valid.error().userMessage().starts_with("Invalid configuration: ")) << valid.error();
        EXPECT_NE(valid.error().userMessage().find(c.messagePart), std::string::npos) << valid.error();
    }
    // The whole message of the over-long window.
    SlidingWindowAsrConfig longer;
    longer.chunkSeconds = 11.5;
    EXPECT_EQ(longer.validate().error().userMessage(),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 samples) "
              "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

TEST(SlidingWindowAsrError, Descriptions)
{
    EXPECT_EQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).userMessage(),
              "A stream already exists for source: system");
    EXPECT_EQ(SlidingWindowAsrError::audioBufferProcessingFailed("x").userMessage(), "Audio buffer processing failed: x");
    EXPECT_EQ(SlidingWindowAsrError::audioConversionFailed("y").userMessage(), "Audio conversion failed: y");
    EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(ASRError::processingFailed("Invalid encoder output")).userMessage(),
              "Model processing failed: " + ASRError::processingFailed("Invalid encoder output").userMessage());
    EXPECT_EQ(SlidingWindowAsrError::modelsNotLoaded().userMessage(), "ASR models have not been loaded");
    EXPECT_EQ(SlidingWindowAsrError::bufferOverflow().userMessage(), "Audio buffer overflow occurred");
}

TEST(SlidingWindowText, RenderedLastWord)
{
    using Result = VocabularyRescorer::RescoringResult;
    const Result brook{"brookfeld.", 0.1f, "Brookfield", 0.9f, true, "ctc"};
    const Result notApplied{"Brookfeld", 0.1f, "Brookfield", 0.9f, false, "low"};
    const Result empty{"Brookfeld", 0.1f, "", 0.9f, true, "ctc"};
    struct Case {
        const char* name;
        std::string raw, final;
        std::vector<Result> replacements;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"case and full stop differ", "we met Brookfeld", "we met Brookfield.", {brook}, "Brookfield"},
        {"no replacements", "we met Brookfeld", "we met Brookfield.", {}, "Brookfield."},
        {"replacement not applied", "we met Brookfeld", "we met Brookfield!", {notApplied}, "Brookfield!"},
        {"empty replacement word", "we met Brookfeld", "we met Brook", {empty}, "Brook"},
        {"empty raw text", "", "words here", {brook}, std::nullopt},
        {"only spaces", "   ", "x", {}, std::nullopt},
        {"final text empty", "word", "", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord(c.raw, c.final, c.replacements), c.expected);
    }
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", "b"), "b");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", ""), "a");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", "b"), "a b");
    // 144000 / 1280 = 112.5, truncated.
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 3}, 144000), (std::vector<int>{112, 115}));
}

TEST_F(SlidingWindow, StartRefusesWithoutModelsOrWithAnOverlongWindow)
{
    SlidingWindowAsrManager unloaded;
    const auto notLoaded = unloaded.startStreaming(AudioSource::system);
    ASSERT_FALSE(notLoaded);
    EXPECT_EQ(std::get<ASRError>(notLoaded.error()).kind, ASRError::Kind::notInitialized);

    SlidingWindowAsrConfig longer;
    longer.chunkSeconds = 11.5;
    SlidingWindowAsrManager tooLong(longer);
    ASSERT_TRUE(tooLong.loadModels(models()));
    const auto refused = tooLong.startStreaming(AudioSource::system);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<SlidingWindowAsrError>(refused.error()).kind, SlidingWindowAsrError::Kind::invalidConfiguration);
    EXPECT_EQ(tooLong.source(), AudioSource::microphone);
    EXPECT_TRUE(logged("Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s"));
}

// Default geometry: window 0 is [0, 208000) once 208000 samples are in; window 1 is
// [144000, 384000) at 384000, its frames 112 after the global ones (144000 / 1280 truncated).
TEST_F(SlidingWindow, WindowsWaitForTheirRightContextAndLandOnTheGlobalTimeLine)
{
    std::vector<float> audio = vocalbrook::testing::scriptedAudio(384000, {{0, 11}, {161, 13}});
    putToken(audio, 144000 + 60 * kFrame, 12);  // a frame start in window 1 only
    auto manager = started();
    auto updates = manager->transcriptionUpdates();

    feed(*manager, audio, 0, 207999);
    EXPECT_FALSE(nextUpdate(*updates, 300ms));
    feed(*manager, audio, 207999, 208000);
    const auto first = nextUpdate(*updates);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tokenIds, (std::vector<int>{11, 13}));
    EXPECT_EQ(framesOf(*first), (std::vector<int>{0, 161}));
    EXPECT_EQ(first->tokens(), (std::vector<std::string>{" w11", " w13"}));

    feed(*manager, audio, 208000, 383999);
    EXPECT_FALSE(nextUpdate(*updates, 300ms));
    feed(*manager, audio, 383999, 384000);
    const auto second = nextUpdate(*updates);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tokenIds, (std::vector<int>{12}));
    EXPECT_EQ(framesOf(*second), (std::vector<int>{172}));

    const auto text = manager->finish();
    ASSERT_TRUE(text) << userMessage(text.error());
    EXPECT_EQ(*text, "w11 w13 w12");
    EXPECT_TRUE(logged("Recognition task completed"));
    EXPECT_TRUE(logged("Final transcription: 11 characters"));
}

TEST_F(SlidingWindow, AShortStreamIsDecodedOnceAtTheEnd)
{
    const std::vector<float> audio = vocalbrook::testing::scriptedAudio(80000, {{0, 11}, {60, 12}});
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    feed(*manager, audio);
    const auto text = manager->finish();
    ASSERT_TRUE(text) << userMessage(text.error());
    EXPECT_EQ(*text, "w11 w12");
    const auto published = drain(*updates);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(framesOf(published[0]), (std::vector<int>{0, 60}));
    EXPECT_EQ(manager->volatileTranscript(), "w11 w12");
    EXPECT_EQ(manager->confirmedTranscript(), "");
}

// A 4 s chunk: window 0 at 6 s received never confirms; window 1 at exactly 10 s confirms when its
// confidence reaches the threshold, both comparisons inclusive.
TEST_F(SlidingWindow, ConfirmationNeedsContextAndConfidenceBothInclusive)
{
    const std::vector<float> audio = vocalbrook::testing::scriptedAudio(160000, {{5, 11}, {100, 12}});
    const auto run = [&](float threshold) {
        auto manager = started(SlidingWindowAsrConfig::custom(4.0, threshold));
        auto updates = manager->transcriptionUpdates();
        feed(*manager, audio);
        std::vector<SlidingWindowTranscriptionUpdate> seen;
        for (int i = 0; i < 2; ++i) {
            auto update = nextUpdate(*updates);
            if (!update) break;
            seen.push_back(std::move(*update));
        }
        std::pair<std::string, std::string> tiers{manager->confirmedTranscript(), manager->volatileTranscript()};
        manager->cancel();
        return std::make_pair(seen, tiers);
    };

    const auto [open, openTiers] = run(0.0f);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_FALSE(open[0].isConfirmed);
    EXPECT_TRUE(logs.sink().contains("SlidingWindowASR", "VOLATILE (" + numbertext::shortestFloat(open[0].confidence)
                                                              + "): insufficient context (6.0s) - updated volatile with 3 bytes"));
    EXPECT_TRUE(open[1].isConfirmed);
    EXPECT_EQ(openTiers, (std::pair<std::string, std::string>{"w11", "w12"}));

    const float confidence = open[1].confidence;
    const auto [exact, exactTiers] = run(confidence);
    ASSERT_EQ(exact.size(), 2u);
    EXPECT_TRUE(exact[1].isConfirmed);
    EXPECT_EQ(exactTiers, (std::pair<std::string, std::string>{"w11", "w12"}));

    const auto [above, aboveTiers] = run(std::nextafter(confidence, 2.0f));
    ASSERT_EQ(above.size(), 2u);
    EXPECT_FALSE(above[1].isConfirmed);
    EXPECT_EQ(aboveTiers, (std::pair<std::string, std::string>{"", "w11 w12"}));
    EXPECT_TRUE(logs.sink().contains("SlidingWindowASR", "VOLATILE (" + numbertext::shortestFloat(above[1].confidence)
                                                              + "): low confidence - updated volatile with 3 bytes"));
}

// An 8 s chunk keeps every window on frame boundaries. "▁Hel" ends window 0 and its "lo" lies
// beyond it: window 1 decodes the word whole and supersedes the cut piece, whose text leaves the
// volatile transcript.
TEST_F(SlidingWindow, AWordCutAtTheWindowEndIsReplacedByTheWholeWord)
{
    const std::vector<float> audio = vocalbrook::testing::scriptedAudio(288000, {{10, 11}, {120, 21}, {126, 22}});
    auto manager = started(SlidingWindowAsrConfig::custom(8.0, 2.0f));
    auto updates = manager->transcriptionUpdates();
    feed(*manager, audio);
    const auto first = nextUpdate(*updates);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "w11 Hel");
    const auto second = nextUpdate(*updates);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tokenIds, (std::vector<int>{21, 22}));
    EXPECT_EQ(framesOf(*second), (std::vector<int>{120, 126}));
    EXPECT_EQ(manager->volatileTranscript(), "w11 Hello");
    const auto text = manager->finish();
    ASSERT_TRUE(text) << userMessage(text.error());
    EXPECT_EQ(*text, "w11 Hello");
}

// A decoder state that cannot be allocated fails the window it was needed for; the failed window's
// audio is not decoded again and the next window goes on.
TEST_F(SlidingWindow, AWindowWithoutADecoderStateFailsAndIsCounted)
{
    std::vector<float> audio = vocalbrook::testing::scriptedAudio(384000, {{10, 11}});
    putToken(audio, 144000 + 40 * kFrame, 14);
    putToken(audio, 144000 + 60 * kFrame, 12);
    int calls = 0;
    const auto failingFirstTwo = [&calls](int layers) -> std::expected<TdtDecoderState, ASRError> {
        if (++calls <= 2) return std::unexpected(ASRError::decoderStateAllocationFailed("allocationFailed"));
        return TdtDecoderState::make(layers);
    };
    auto manager = started(SlidingWindowAsrConfig::defaultConfig(), {}, failingFirstTwo);
    auto updates = manager->transcriptionUpdates();
    feed(*manager, audio);
    const auto text = manager->finish();
    ASSERT_TRUE(text) << userMessage(text.error());
    EXPECT_EQ(*text, "w14 w12");
    EXPECT_TRUE(logged("Failed to allocate decoder state: allocationFailed"));
    EXPECT_TRUE(logged("Decoder state not initialized"));
    EXPECT_TRUE(logged("Model processing error (window failure #1): Model processing failed: Failed to allocate "
                       "decoder state: allocationFailed"));
    EXPECT_TRUE(logged("Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(logged("Successfully reset decoder state during error recovery"));
    EXPECT_FALSE(logged("Model processing error (window failure #2): "
                        "Model processing failed: Failed to allocate decoder state: allocationFailed"));
    EXPECT_TRUE(logged("1 window(s) failed during streaming; transcript may be missing segments"));
    const auto published = drain(*updates);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.front().tokenIds, (std::vector<int>{14, 12}));
}

TEST_F(SlidingWindow, FinishFailsWithTheLastErrorWhenEveryWindowFailed)
{
    const std::vector<float> audio = vocalbrook::testing::scriptedAudio(384000, {{10, 11}});
    const auto neverMade = [](int) -> std::expected<TdtDecoderState, ASRError> {
        return std::unexpected(ASRError::decoderStateAllocationFailed("allocationFailed"));
    };
    auto manager = started(SlidingWindowAsrConfig::defaultConfig(), {}, neverMade);
    feed(*manager, audio);
    const auto text = manager->finish();
    ASSERT_FALSE(text);
    const auto& error = std::get<SlidingWindowAsrError>(text.error());
    EXPECT_EQ(error.kind, SlidingWindowAsrError::Kind::modelProcessingFailed);
    ASSERT_TRUE(error.modelError);
    EXPECT_EQ(error.modelError->kind, ASRError::Kind::decoderStateAllocationFailed);
    // Two streaming windows and the flush of the last 32000 samples.
    EXPECT_TRUE(logged("All 3 window(s) failed to process; throwing last error instead of returning an empty transcript"));
}

TEST_F(SlidingWindow, BuffersOfOtherFormatsAreConverted)
{
    // 13.5 s at 48 kHz is 216000 samples at 16 kHz: one streaming window and one flush.
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    for (int second = 0; second < 27; ++second) {
        auto buffer = AudioPCMBuffer::fromChannels(48000, {std::vector<float>(24000, 0.0f)});
        ASSERT_TRUE(buffer);
        manager->streamAudio(std::move(*buffer));
    }
    ASSERT_TRUE(manager->finish());
    EXPECT_EQ(drain(*updates).size(), 2u);

    auto stereo = started();
    auto stereoUpdates = stereo->transcriptionUpdates();
    auto buffer = AudioPCMBuffer::fromChannels(kRate, {std::vector<float>(80000, 0.0f), std::vector<float>(80000, 0.0f)});
    ASSERT_TRUE(buffer);
    stereo->streamAudio(std::move(*buffer));
    ASSERT_TRUE(stereo->finish());
    EXPECT_EQ(drain(*stereoUpdates).size(), 1u);
    EXPECT_FALSE(logged("Audio buffer processing error: "));
}

TEST_F(SlidingWindow, OnlyTheNewestUpdateChannelReceivesAndCancelClosesIt)
{
    const std::vector<float> audio = vocalbrook::testing::scriptedAudio(400000, {{0, 11}, {200, 12}});
    auto manager = started();
    auto older = manager->transcriptionUpdates();
    auto newer = manager->transcriptionUpdates();
    feed(*manager, audio, 0, 208000);
    ASSERT_TRUE(nextUpdate(*newer));
    EXPECT_FALSE(older->tryPop());

    // A consumer that ends its channel receives nothing more and stops nothing.
    newer->close();
    feed(*manager, audio, 208000, 384000);
    auto latest = manager->transcriptionUpdates();
    feed(*manager, audio, 384000);
    manager->cancel();
    EXPECT_TRUE(latest->isClosed());
    EXPECT_TRUE(logged("SlidingWindowAsrManager cancelled"));
}

TEST_F(SlidingWindow, ResetClearsTheTranscriptsAndRestartsPositionsAtZero)
{
    const std::vector<float> audio = vocalbrook::testing::scriptedAudio(208000, {{0, 11}, {161, 13}});
    auto manager = started(SlidingWindowAsrConfig::custom(11.0, 0.0f));
    auto updates = manager->transcriptionUpdates();
    feed(*manager, audio);
    ASSERT_TRUE(nextUpdate(*updates));
    EXPECT_EQ(manager->volatileTranscript(), "w11 w13");

    manager->reset();
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_TRUE(logged("SlidingWindowAsrManager reset for source: microphone"));
    feed(*manager, audio);
    const auto again = nextUpdate(*updates);
    ASSERT_TRUE(again);
    EXPECT_EQ(framesOf(*again), (std::vector<int>{0, 161}));
    EXPECT_EQ(manager->volatileTranscript(), "w11 w13");
}

TEST_F(SlidingWindow, CancelEndsTheTaskPromptlyAndDropsLaterAudio)
{
    auto manager = started();
    const std::vector<float> minute(kRate * 60, 0.0f);
    feed(*manager, minute);
    const auto before = std::chrono::steady_clock::now();
    manager->cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    feed(*manager, minute, 0, kRate);
    EXPECT_EQ(manager->droppedBufferCount(), 0);  // after the input ended nothing is queued or counted
    EXPECT_FALSE(logged("Recognition task completed"));
}

// At most two minutes of audio wait for the recognition task; a buffer beyond that is dropped,
// counted and reported through error recovery.
TEST_F(SlidingWindow, AudioBeyondTwoMinutesWaitingIsDroppedAndCounted)
{
    SlidingWindowAsrManager manager;  // not started: nothing takes buffers out
    const std::vector<float> second(kRate, 0.0f);
    for (int i = 0; i < 120; ++i) feed(manager, second);
    EXPECT_EQ(manager.droppedBufferCount(), 0);
    EXPECT_FALSE(logged("Buffer overflow handled automatically"));

    feed(manager, second);
    auto wide = AudioPCMBuffer::fromChannels(48000, {std::vector<float>(480, 0.0f)});  // 10 ms at 48 kHz
    ASSERT_TRUE(wide);
    manager.streamAudio(std::move(*wide));
    EXPECT_EQ(manager.droppedBufferCount(), 2);
    EXPECT_TRUE(logged("Attempting error recovery for: Audio buffer overflow occurred"));
    EXPECT_TRUE(logged("Buffer overflow handled automatically"));

    // What waited is decoded once the task runs.
    ASSERT_TRUE(manager.loadModels(models()));
    ASSERT_TRUE(manager.startStreaming(AudioSource::system));
    ASSERT_TRUE(manager.finish());
    EXPECT_TRUE(logged("Recognition task completed"));
}

namespace {

// Replaces "w12" with "Brookfield" and reports what it was given.
class RenamingBooster final : public VocabularyBoostingSession {
public:
    struct Seen {
        std::string text;
        std::vector<TokenTiming> timings;
        std::size_t samples = 0;
    };

    explicit RenamingBooster(std::shared_ptr<std::vector<Seen>> seen, bool answers) : m_seen(std::move(seen)), m_answers(answers) {}

    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             std::span<const float> audioSamples) override
    {
        m_seen->push_back({text, tokenTimings, audioSamples.size()});
        if (!m_answers) return std::nullopt;
        VocabularyRescorer::RescoreOutput output;
        output.text = text;
        if (const auto at = output.text.find("w12"); at != std::string::npos) output.text.replace(at, 3, "Brookfield");
        output.replacements = {{"w12", 0.2f, "Brookfield", 0.9f, true, "ctc"}, {"w11", 0.4f, "Willow", 0.5f, false, "low"}};
        output.wasModified = true;
        output.detectedTerms = {"Brookfield"};
        return output;
    }

private:
    std::shared_ptr<std::vector<Seen>> m_seen;
    bool m_answers = true;
};

CustomVocabularyContext vocabularyOf(int terms)
{
    CustomVocabularyContext context;
    for (int i = 0; i < terms; ++i) context.terms.push_back({"term" + std::to_string(i)});
    return context;
}

}  // namespace

TEST_F(SlidingWindow, VocabularyBoostingRewritesWindowsAndTheFinalText)
{
    const auto seen = std::make_shared<std::vector<RenamingBooster::Seen>>();
    bool answers = true;
    const VocabularyBoostingFactory factory
        = [&](const CustomVocabularyContext&, const CtcModels&, const std::optional<VocabularyRescorer::Config>&)
        -> std::expected<std::unique_ptr<VocabularyBoostingSession>, VocabularyBoostingError> {
        return std::make_unique<RenamingBooster>(seen, answers);
    };
    // The rescorer gets the window text before boosting and the window's own audio.
    const std::vector<float> audio = vocalbrook::testing::scriptedAudio(80000, {{0, 11}, {60, 12}});
    auto manager = started(SlidingWindowAsrConfig::defaultConfig(), factory);
    ASSERT_TRUE(manager->configureVocabularyBoosting(vocabularyOf(10), {}));
    EXPECT_TRUE(logged("Vocabulary boosting configured with 10 terms (isLargeVocab: false)"));
    ASSERT_TRUE(manager->configureVocabularyBoosting(vocabularyOf(11), {}));
    EXPECT_TRUE(logged("Vocabulary boosting configured with 11 terms (isLargeVocab: true)"));

    auto updates = manager->transcriptionUpdates();
    feed(*manager, audio);
    const auto text = manager->finish();
    ASSERT_TRUE(text) << userMessage(text.error());
    EXPECT_EQ(*text, "w11 Brookfield");  // the transcripts, not the tokens' text
    const auto published = drain(*updates);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].text, "w11 Brookfield");
    EXPECT_EQ(published[0].tokenIds, (std::vector<int>{11, 12}));
    EXPECT_EQ(published[0].ctcDetectedTerms, (std::vector<std::string>{"Brookfield"}));
    EXPECT_EQ(published[0].ctcAppliedTerms, (std::vector<std::string>{"Brookfield"}));
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->front().text, "w11 w12");
    EXPECT_EQ(seen->front().samples, 80000u);

    // A rescorer with no answer leaves the window's text and reports no terms.
    seen->clear();
    answers = false;
    auto quiet = started(SlidingWindowAsrConfig::defaultConfig(), factory);
    ASSERT_TRUE(quiet->configureVocabularyBoosting(vocabularyOf(1), {}));
    auto quietUpdates = quiet->transcriptionUpdates();
    feed(*quiet, audio);
    EXPECT_EQ(quiet->finish().value_or("<failed>"), "w11 w12");
    const auto plain = drain(*quietUpdates);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].ctcDetectedTerms, std::vector<std::string>{});
    EXPECT_EQ(plain[0].ctcAppliedTerms, std::nullopt);

    // Nothing to build a session with: refused, and the recogniser is unchanged.
    SlidingWindowAsrManager without(SlidingWindowAsrConfig::defaultConfig(), VocabularyBoostingFactory{});
    const auto refused = without.configureVocabularyBoosting(vocabularyOf(1), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<VocabularyBoostingError>(refused.error()).kind, VocabularyBoostingError::Kind::unavailable);
}
