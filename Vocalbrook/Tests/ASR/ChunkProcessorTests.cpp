// Long recordings through the chunk processor on scripted "token in audio" models: every
// scripted token must come back exactly once at its frame, however the chunks are cut and
// whichever worker finishes first.
#include "ScriptedAsrModels.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h>
#include <Vocalbrook/Shared/NumberText.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

using namespace vocalbrook;
using vocalbrook::testing::ScriptedToken;
namespace fs = std::filesystem;

namespace {

using vocalbrook::testing::kFrame;
constexpr auto kAllVersions = {AsrModelVersion::v2, AsrModelVersion::ultra, AsrModelVersion::tdtCtc110m,
                               AsrModelVersion::tdtJa};

// Every fourth id continues a word ("i<id>"), so words of two pieces straddle seams too.
Vocabulary vocabularyFor(AsrModelVersion version)
{
    std::map<int, std::string> pieces;
    for (int id = 1; id < 1000; ++id) {
        if (id % 4 == 2) pieces[id] = "i" + std::to_string(id);
    }
    return vocalbrook::testing::scriptedVocabulary(version, pieces);
}

struct Recording {
    std::vector<float> samples;
    std::map<int, int> frameOf;  // token id → frame
};

// A token every 5 frames except in the pauses (frame ranges), a loud blank frame three frames
// after the last token so that the final flush finds no word in the last two frames.
Recording speech(int totalSamples, std::vector<std::pair<int, int>> pauses = {})
{
    std::vector<ScriptedToken> script;
    Recording recording;
    const int frames = totalSamples / kFrame;
    int id = 1;
    int last = 0;
    for (int frame = 2; frame + 6 < frames && id < 1000; frame += 5) {
        const bool paused = std::any_of(pauses.begin(), pauses.end(),
                                        [frame](const auto& p) { return frame >= p.first && frame < p.second; });
        if (paused) continue;
        script.emplace_back(frame, id);
        recording.frameOf[id] = frame;
        last = frame;
        ++id;
    }
    script.emplace_back(last + 3, 0);
    recording.samples = vocalbrook::testing::scriptedAudio(totalSamples, script);
    return recording;
}

bool hasMelContext(AsrModelVersion version)
{
    return !asrModelVersion::isV3Family(version);
}

class ChunkedRecognition : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("TDT_EMISSION_DELAY_FRAMES", "0", 1);
        s_folder = std::make_unique<vocalbrook::testing::TemporaryFolder>();
        for (const AsrModelVersion version : kAllVersions) {
            vocalbrook::testing::writeScriptedModelSet(folderOf(version), version, {}, vocabularyFor(version));
        }
    }
    static void TearDownTestSuite()
    {
        s_folder.reset();
        ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    }
    static fs::path folderOf(AsrModelVersion version) { return s_folder->path() / std::string(toString(version)); }

    static AsrModels models(AsrModelVersion version)
    {
        auto loaded = AsrModels::loadLocal(folderOf(version), version);
        EXPECT_TRUE(loaded) << loaded.error();
        return *loaded;
    }
    static ASRConfig config(int workers)
    {
        ASRConfig c = ASRConfig::defaultConfig();
        c.parallelChunkConcurrency = workers;
        return c;
    }

    // Every scripted token once, at its frame; on the mel-context layouts a later chunk's window
    // starts a frame before the offset it is given, so its own tokens come one frame late.
    static void expectEveryTokenOnce(const ASRResult& result, const Recording& recording, AsrModelVersion version)
    {
        ASSERT_TRUE(result.tokenTimings);
        std::map<int, int> seen;
        for (const TokenTiming& timing : *result.tokenTimings) {
            ++seen[timing.tokenId];
            const auto expected = recording.frameOf.find(timing.tokenId);
            ASSERT_NE(expected, recording.frameOf.end()) << "unscripted token " << timing.tokenId;
            const long frame = std::lround(timing.startTime / 0.08);
            if (hasMelContext(version)) {
                EXPECT_TRUE(frame == expected->second || frame == expected->second + 1)
                    << timing.tokenId << " at " << frame << " instead of " << expected->second;
            } else {
                EXPECT_EQ(frame, expected->second) << timing.tokenId;
            }
        }
        for (const auto& [id, frame] : recording.frameOf) {
            EXPECT_EQ(seen[id], 1) << "token " << id << " at frame " << frame;
        }
    }

    static TdtDecoderState freshState(AsrModelVersion version)
    {
        auto state = TdtDecoderState::make(asrModelVersion::decoderLayers(version));
        EXPECT_TRUE(state);
        return *state;
    }

    static inline std::unique_ptr<vocalbrook::testing::TemporaryFolder> s_folder;
    vocalbrook::testing::ScopedLogCapture logs;
};

}  // namespace

TEST_F(ChunkedRecognition, EveryTokenOnceForEachLayoutAndPoolSize)
{
    // 50 s; pauses near the first two nominal starts (frames 162 and 324) and one across nothing.
    const Recording recording = speech(800000, {{150, 170}, {330, 345}});
    for (const AsrModelVersion version : kAllVersions) {
        std::optional<std::string> reference;
        for (const int workers : {1, 2, 4}) {
            SCOPED_TRACE(::testing::Message() << version << " with " << workers << " workers");
            AsrManager manager(config(workers), models(version));
            TdtDecoderState state = freshState(version);
            const auto result = manager.transcribe(recording.samples, state, std::nullopt);
            ASSERT_TRUE(result) << result.error();
            expectEveryTokenOnce(*result, recording, version);
            EXPECT_DOUBLE_EQ(result->duration, 50.0);
            if (!reference) reference = result->text;
            EXPECT_EQ(result->text, *reference);
        }
    }
}

TEST_F(ChunkedRecognition, OutOfOrderResultsAreMergedInChunkOrder)
{
    const Recording recording = speech(800000);
    AsrManager manager(config(4), models(AsrModelVersion::ultra));
    const ArrayAudioSampleSource source(recording.samples);
    const auto decodeWith = [&](ChunkProcessor::ChunkTaskHook hook) {
        ChunkProcessor processor(source, source.sampleCount());
        processor.setChunkTaskHook(std::move(hook));
        return processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
    };
    std::mutex mutex;
    std::vector<int> order;
    const auto slowed = decodeWith([&](int index) -> std::expected<void, ASRError> {
        if (index == 1) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::lock_guard guard(mutex);
        order.push_back(index);
        return {};
    });
    ASSERT_TRUE(slowed) << slowed.error();
    EXPECT_NE(order[1], 1);  // chunk 1 started its decode after a later one
    expectEveryTokenOnce(*slowed, recording, AsrModelVersion::ultra);
    const auto plain = decodeWith({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(slowed->text, plain->text);
    EXPECT_TRUE(logs.sink().contains("ChunkProcessor", "ChunkProcessor using worker pool of size 4"));
}

TEST_F(ChunkedRecognition, EachWorkerDecodesItsChunksOnOneThread)
{
    // 100 s: about a dozen chunks, several for each of two workers.
    const Recording recording = speech(1600000);
    AsrManager manager(config(2), models(AsrModelVersion::ultra));
    const ArrayAudioSampleSource source(recording.samples);
    ChunkProcessor processor(source, source.sampleCount());
    std::mutex mutex;
    int chunks = 0;
    int threads = 0;  // thread ids may be reused after a join: a thread-local mark tells a new thread
    bool onCaller = false;
    const auto caller = std::this_thread::get_id();
    processor.setChunkTaskHook([&](int) -> std::expected<void, ASRError> {
        thread_local const void* mark = nullptr;
        const std::lock_guard guard(mutex);
        onCaller = onCaller || std::this_thread::get_id() == caller;
        if (mark != &threads) {
            mark = &threads;
            ++threads;
        }
        ++chunks;
        return {};
    });
    const auto result = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    expectEveryTokenOnce(*result, recording, AsrModelVersion::ultra);
    EXPECT_GT(chunks, 4);
    EXPECT_LE(threads, 2);
    EXPECT_FALSE(onCaller);
}

TEST_F(ChunkedRecognition, FirstFailureStopsTheOthers)
{
    const Recording recording = speech(1600000);
    AsrManager manager(config(4), models(AsrModelVersion::ultra));
    const ArrayAudioSampleSource source(recording.samples);
    ChunkProcessor processor(source, source.sampleCount());
    std::atomic<int> decoded{0};
    processor.setChunkTaskHook([&](int index) -> std::expected<void, ASRError> {
        if (index == 2) return std::unexpected(ASRError::modelFailed("encoder failed on chunk 2"));
        if (index > 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++decoded;
        return {};
    });
    const auto result = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ASRError::modelFailed("encoder failed on chunk 2"));
    EXPECT_LT(decoded.load(), 8);  // the later chunks were not all decoded
}

TEST_F(ChunkedRecognition, CancellationEndsPromptly)
{
    const Recording recording = speech(1600000);
    AsrManager manager(config(2), models(AsrModelVersion::ultra));
    TdtDecoderState state = freshState(AsrModelVersion::ultra);
    std::stop_source cancel;
    // Cancelled once the first chunk is done: mid-way through the recording however fast the
    // machine is (a fixed delay let an idle machine finish first).
    auto progress = manager.transcriptionProgressStream();
    std::jthread canceller([&] {
        while (true) {
            const auto next = progress->next();
            if (!next || !*next || **next > 0.0) break;
        }
        cancel.request_stop();
    });
    const auto begun = std::chrono::steady_clock::now();
    const auto result = manager.transcribe(recording.samples, state, std::nullopt, cancel.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ASRError::Kind::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
}

TEST_F(ChunkedRecognition, ProgressRunsFromZeroToOne)
{
    const Recording recording = speech(800000);
    AsrManager manager(config(2), models(AsrModelVersion::ultra));
    auto stream = manager.transcriptionProgressStream();
    TdtDecoderState state = freshState(AsrModelVersion::ultra);
    ASSERT_TRUE(manager.transcribe(recording.samples, state, std::nullopt));
    std::vector<double> values;
    while (true) {
        auto next = stream->next();
        ASSERT_TRUE(next) << next.error().description;
        if (!*next) break;
        values.push_back(**next);
    }
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
    // Fractions are chunk ends; a chunk widened backwards by the tail rule may end a little earlier.
    for (const double value : values) EXPECT_TRUE(value >= 0.0 && value <= 1.0) << value;
}

TEST_F(ChunkedRecognition, SilenceGivesAnEmptyResult)
{
    AsrManager manager(config(2), models(AsrModelVersion::ultra));
    TdtDecoderState state = freshState(AsrModelVersion::ultra);
    const auto result = manager.transcribe(std::vector<float>(500000, 0.0F), state, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "");
    EXPECT_TRUE(result->tokenTimings && result->tokenTimings->empty());
    EXPECT_DOUBLE_EQ(result->duration, 500000.0 / 16000.0);
}

TEST_F(ChunkedRecognition, SeamGapRepairNeedsALongGapWithSpeech)
{
    struct Case {
        const char* name;
        int gapFrames;
        int loudFrames;
        double minGapSeconds;
        std::size_t recovered;
    };
    const Case cases[] = {
        {"2 s gap, 0.56 s of speech", 25, 7, 1.5, 7},
        {"2 s gap, 0.48 s of speech", 25, 6, 1.5, 0},
        {"17 frames", 17, 7, 1.5, 0},
        {"18 frames", 18, 7, 1.5, 7},
        {"17 frames with a 0.5 s minimum", 17, 7, 0.5, 7},
    };
    AsrManager manager(config(1), models(AsrModelVersion::ultra));
    const Vocabulary vocabulary = vocabularyFor(AsrModelVersion::ultra);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kLeft = 10;
        const int gapEnd = kLeft + 1 + c.gapFrames;
        std::vector<ScriptedToken> script{{kLeft, 1}, {gapEnd, 5}};
        for (int k = 0; k < c.loudFrames; ++k) script.emplace_back(kLeft + 2 + 2 * k, 101 + 4 * k);
        const auto samples = vocalbrook::testing::scriptedAudio(400000, script);
        const ArrayAudioSampleSource source(samples);
        const ChunkProcessor processor(source, source.sampleCount());
        const std::vector<DecodedToken> merged{{1, kLeft, 0.9F, 1}, {5, gapEnd, 0.9F, 1}};
        const auto repaired = processor.repairSeamGaps(merged, manager, 2, 240000, c.minGapSeconds, 0.01F,
                                                       ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary,
                                                       std::nullopt);
        ASSERT_TRUE(repaired) << repaired.error();
        ASSERT_EQ(repaired->size(), 2 + c.recovered);
        EXPECT_TRUE(std::is_sorted(repaired->begin(), repaired->end(),
                                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
        if (c.recovered > 0) {
            EXPECT_EQ((*repaired)[1].timestamp, kLeft + 2);
        }
    }
    EXPECT_TRUE(logs.sink().contains("ChunkProcessor", "Seam-gap repair: recovered 7 tokens in 0.88s\u20132.88s gap"));
}

namespace {

// Remembers every range read, to check what each chunk was given.
class RecordingSource final : public AudioSampleSource {
public:
    explicit RecordingSource(std::vector<float> samples) : m_inner(std::move(samples)) { }
    std::int64_t sampleCount() const override { return m_inner.sampleCount(); }
    std::expected<void, AudioSourceError> copySamples(float* into, std::int64_t offset,
                                                      std::int64_t count) const override
    {
        const std::lock_guard guard(m_mutex);
        m_reads.emplace_back(offset, count);
        return m_inner.copySamples(into, offset, count);
    }
    bool wasRead(std::int64_t offset, std::int64_t count) const
    {
        const std::lock_guard guard(m_mutex);
        return std::find(m_reads.begin(), m_reads.end(), std::pair{offset, count}) != m_reads.end();
    }

private:
    ArrayAudioSampleSource m_inner;
    mutable std::mutex m_mutex;
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> m_reads;
};

}  // namespace

TEST_F(ChunkedRecognition, LastChunkTakesPrecedingAudioUnderTheTailRule)
{
    // Evenly loud, no quiet frame: starts 0 and 207360; the last chunk takes 206080 samples of
    // context and keeps only tokens from frame 162 on.
    std::vector<float> samples(240001, 0.25F);
    const RecordingSource source(samples);
    AsrManager manager(config(2), models(AsrModelVersion::ultra));
    ChunkProcessor processor(source, source.sampleCount());
    const auto result = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(source.wasRead(0, 239360));
    EXPECT_TRUE(source.wasRead(1280, 238721));
}

TEST_F(ChunkedRecognition, ATenSecondRecordingIsOneChunk)
{
    const Recording recording = speech(160000);
    AsrManager manager(config(4), models(AsrModelVersion::ultra));
    const ArrayAudioSampleSource source(recording.samples);
    ChunkProcessor processor(source, source.sampleCount());
    int reports = 0;
    const auto result = processor.process(manager, std::chrono::steady_clock::now(), [&](double) { ++reports; },
                                          std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(reports, 0);
    expectEveryTokenOnce(*result, recording, AsrModelVersion::ultra);
}

TEST(DualDecodeChoice, ChoosesByCountConfidenceAndAgreement)
{
    struct Case {
        const char* name;
        ProbeTotals a, b, c;
        float agreement;
        char plan;
    };
    const Case cases[] = {
        {"more tokens at a like confidence: C", {100, 80.0F}, {100, 80.0F}, {120, 98.4F}, 0.80F, 'C'},
        {"C's confidence too far above A's", {100, 80.0F}, {100, 80.0F}, {120, 100.8F}, 0.80F, 'A'},
        {"C agrees too little", {100, 80.0F}, {100, 80.0F}, {120, 98.4F}, 0.70F, 'A'},
        {"B fewer tokens, more confident", {100, 80.0F}, {70, 59.5F}, {100, 80.0F}, 1.0F, 'B'},
        {"B below 0.6 of A", {100, 80.0F}, {50, 45.0F}, {100, 80.0F}, 1.0F, 'A'},
        {"B above 0.9 of A", {100, 80.0F}, {95, 90.0F}, {100, 80.0F}, 1.0F, 'A'},
        {"B hardly more confident", {100, 80.0F}, {70, 56.035F}, {100, 80.0F}, 1.0F, 'A'},
        {"A decoded nothing", {0, 0.0F}, {70, 60.0F}, {200, 180.0F}, 1.0F, 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DualDecodeChoice::decide(c.a, c.b, c.c, c.agreement).plan, c.plan);
    }
    EXPECT_EQ(DualDecodeChoice::decide({}, {}, {}, 1.0F).logLine(0, 0, 0),
              "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
              "C-agree=1.0 -> A");
    EXPECT_EQ(DualDecodeChoice::decide({4, 3.0F}, {2, 1.0F}, {4, 3.0F}, 0.5F).logLine(4, 2, 4),
              "[dual-decode probe] A=(n=4, conf=0.75) B=(n=2, conf=0.5) C=(n=4, conf=0.75) B/A=0.5 C/A=1.0 "
              "C-agree=0.5 -> A");
}

TEST_F(ChunkedRecognition, DualDecodeRoadWhenConfigured)
{
    const Recording recording = speech(800000, {{150, 170}});
    ASRConfig dual = config(4);
    dual.dualDecodeArbitration = true;
    AsrManager manager(dual, models(AsrModelVersion::ultra));
    TdtDecoderState state = freshState(AsrModelVersion::ultra);
    const auto result = manager.transcribe(recording.samples, state, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    expectEveryTokenOnce(*result, recording, AsrModelVersion::ultra);
    const auto lines = logs.sink().messages("ChunkProcessor");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("[dual-decode probe] A=(n="); }));

    // The last chunk of a 500000-sample recording takes the audio before it that fits the window.
    const RecordingSource loud(std::vector<float>(500000, 0.25F));
    ChunkProcessor processor(loud, loud.sampleCount());
    ASSERT_TRUE(processor.processWithDualDecodeArbitration(manager, {&manager}, 2, 240000,
                                                           std::chrono::steady_clock::now(), {}, std::nullopt));
    EXPECT_TRUE(loud.wasRead(261120, 238880));
}

namespace {

// A recording still arriving that grants a reader exactly the samples it waits for and no more,
// and counts reads past them: whatever the processor decides while it fills must come out as over
// the whole recording. It is complete only once a reader waits for more than it holds (or from the
// start, as a reference). Optionally it fails, or cancels the call and holds, when asked past a
// point. It keeps the ranges of the chunk-sized reads, which show where the chunks were cut.
class TricklingSource final : public AudioSampleSource {
public:
    explicit TricklingSource(std::vector<float> samples, bool completeFromTheStart = false)
        : m_samples(std::move(samples)), m_ready(completeFromTheStart ? total() : 0)
    {
    }

    std::optional<AudioSourceError> failurePast;
    std::stop_source* cancelPast = nullptr;
    std::int64_t point = 0;

    std::int64_t sampleCount() const override
    {
        const std::lock_guard guard(m_mutex);
        return m_ready;
    }
    std::int64_t expectedSampleCount() const override { return total(); }
    std::expected<void, AudioSourceError> copySamples(float* into, std::int64_t offset,
                                                      std::int64_t count) const override
    {
        const std::lock_guard guard(m_mutex);
        if (count > 0 && m_ready < total() && std::max<std::int64_t>(offset, 0) + count > m_ready) ++m_readsPastReady;
        if (count > 150000) m_chunkReads.emplace_back(offset, count);
        const std::int64_t start = std::max<std::int64_t>(offset, 0);
        if (count <= 0 || start >= m_ready) return {};
        std::copy_n(m_samples.begin() + start, std::min(count, m_ready - start), into);
        return {};
    }
    std::expected<SampleAvailability, AudioSourceError> waitForSamples(std::int64_t minimum,
                                                                       std::stop_token stop) const override
    {
        if (point > 0 && minimum > point) {
            if (failurePast) return std::unexpected(*failurePast);
            if (cancelPast) {
                cancelPast->request_stop();
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, stop, [] { return false; });
                return SampleAvailability{sampleCount(), false};
            }
        }
        const std::lock_guard guard(m_mutex);
        ++m_waits;
        if (m_ready == total() && m_complete) return SampleAvailability{m_ready, true};
        m_ready = std::min(std::max(m_ready, minimum), total());
        return SampleAvailability{m_ready, minimum > total()};
    }
    int readsPastReady() const
    {
        const std::lock_guard guard(m_mutex);
        return m_readsPastReady;
    }
    int waits() const
    {
        const std::lock_guard guard(m_mutex);
        return m_waits;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> chunkReads() const
    {
        const std::lock_guard guard(m_mutex);
        return m_chunkReads;
    }

private:
    std::int64_t total() const { return static_cast<std::int64_t>(m_samples.size()); }
    std::vector<float> m_samples;
    mutable std::mutex m_mutex;
    mutable std::int64_t m_ready = 0;
    const bool m_complete = m_ready == total();
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> m_chunkReads;
    mutable int m_readsPastReady = 0;
    mutable int m_waits = 0;
};

int threadCount()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
}

}  // namespace

TEST_F(ChunkedRecognition, ARecordingStillArrivingGivesTheWholeRecordingsResult)
{
    // 100 s with pauses near nominal starts, and a warm-up prefix on one layout, so that every
    // planning rule meets audio that is only partly there. Between the tokens' samples every frame
    // is loud but for two frames in each start's search: 40 frames before the nominal start and
    // 40 after it in turn, so that an early start is followed by a late one, which a start planned
    // from too little audio would miss.
    Recording recording = speech(1600000, {{150, 170}, {330, 345}, {820, 850}});
    std::set<int> quiet;
    for (int k = 1; k < 10; ++k) {
        int frame = 162 * k + (k % 2 == 0 ? -40 : 40);
        while (frame % 5 == 2 || (frame + 1) % 5 == 2) ++frame;  // no token in either frame
        quiet.insert({frame, frame + 1});
    }
    for (int frame = 0; frame < 1600000 / kFrame; ++frame) {
        if (!quiet.contains(frame)) std::fill_n(recording.samples.begin() + frame * kFrame + 64, kFrame - 64, 0.05F);
    }
    struct Case {
        AsrModelVersion version;
        int warmupFrames;
    };
    const Case cases[] = {{AsrModelVersion::v2, 0}, {AsrModelVersion::ultra, 0}, {AsrModelVersion::ultra, 12},
                          {AsrModelVersion::tdtCtc110m, 0}, {AsrModelVersion::tdtJa, 0}};
    // The seam repair's reads would blur which reads were chunks.
    ASRConfig unrepaired = config(1);
    unrepaired.seamGapRepair = false;
    for (const Case& c : cases) {
        const TricklingSource whole(recording.samples, true);
        AsrManager reference(unrepaired, models(c.version));
        ChunkProcessor overWhole(whole, whole.sampleCount(), 2.0, 1280, c.warmupFrames);
        const auto expected = overWhole.process(reference, std::chrono::steady_clock::now(), {}, std::nullopt);
        ASSERT_TRUE(expected) << expected.error();
        auto expectedChunks = whole.chunkReads();
        std::sort(expectedChunks.begin(), expectedChunks.end());
        ASSERT_GT(expectedChunks.size(), 5u);
        for (const int workers : {1, 2, 4}) {
            SCOPED_TRACE(::testing::Message() << c.version << ", warm-up " << c.warmupFrames << ", " << workers
                                              << " workers");
            const TricklingSource arriving(recording.samples);
            ASRConfig pool = unrepaired;
            pool.parallelChunkConcurrency = workers;
            AsrManager manager(pool, models(c.version));
            ChunkProcessor processor(arriving, arriving.sampleCount(), 2.0, 1280, c.warmupFrames);
            const auto result = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->text, expected->text);
            EXPECT_EQ(result->tokenTimings, expected->tokenTimings);
            EXPECT_EQ(result->duration, 100.0);
            EXPECT_EQ(arriving.readsPastReady(), 0);
            EXPECT_GT(arriving.waits(), 5);  // it did arrive piece by piece
            auto chunks = arriving.chunkReads();
            std::sort(chunks.begin(), chunks.end());
            EXPECT_EQ(chunks, expectedChunks);
        }
    }
}

TEST_F(ChunkedRecognition, ARecordingThatStopsArrivingEndsTheCallWithNoThreadLeft)
{
    const Recording recording = speech(1600000);
    AsrManager manager(config(4), models(AsrModelVersion::ultra));
    {
        // The workers' threads are made on first use; a first call makes the recogniser's own.
        const ArrayAudioSampleSource warm(speech(800000).samples);
        ChunkProcessor processor(warm, warm.sampleCount());
        ASSERT_TRUE(processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt));
    }
    const int threadsBefore = threadCount();
    const auto failed
        = AudioSourceError::processingFailed("Failed while reading audio: The audio file couldn't be read.");
    struct Case {
        const char* name;
        bool cancel;
        ASRError expected;
    };
    const Case cases[] = {
        {"the conversion fails at 40 s", false, ASRError::audioFailed(failed.userMessage())},
        {"the call is cancelled at 40 s", true, ASRError::cancelled()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TricklingSource arriving(recording.samples);
        arriving.point = 640000;
        std::stop_source cancel;
        if (c.cancel) {
            arriving.cancelPast = &cancel;
        } else {
            arriving.failurePast = failed;
        }
        ChunkProcessor processor(arriving, arriving.sampleCount());
        const auto result = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt,
                                              cancel.get_token());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_LE(threadCount(), threadsBefore);  // a short-lived warm-up thread may have been counted before
    }
}

namespace {

std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

}  // namespace

TEST_F(ChunkedRecognition, AFileDecodedWhileItConvertsGivesTheInMemoryTranscriptOnEveryPool)
{
    const Recording recording = speech(1600000, {{150, 170}, {330, 345}, {820, 850}});
    const vocalbrook::testing::TemporaryFolder folder;
    const fs::path file = folder / "long.wav";
    // Two channels: a file the recogniser must convert.
    vocalbrook::testing::writeFloatWav(file, recording.samples, 2);
    AudioSourceFactory factory(folder / "work");
    // Slowed, so that chunks are decoded while most of the file is still to come.
    factory.setConversionHook([](std::int64_t, std::stop_token) -> std::expected<void, AudioSourceError> {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return {};
    });
    for (const AsrModelVersion version : {AsrModelVersion::ultra, AsrModelVersion::v2}) {
        AsrManager reference(config(1), models(version));
        TdtDecoderState referenceState = freshState(version);
        const auto expected = reference.transcribe(recording.samples, referenceState, std::nullopt);
        ASSERT_TRUE(expected) << expected.error();
        for (const int workers : {1, 2, 4}) {
            SCOPED_TRACE(::testing::Message() << version << " with " << workers << " workers");
            AsrManager manager(config(workers), models(version));
            manager.setAudioSourceFactory(factory);
            TdtDecoderState state = freshState(version);
            const auto result = manager.transcribe(file, state, std::nullopt);
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->text, expected->text);
            EXPECT_EQ(result->tokenTimings, expected->tokenTimings);
            EXPECT_EQ(result->duration, 100.0);
            EXPECT_TRUE(filesIn(folder / "work").empty());  // the converted samples went with the call
        }
    }
    const auto lines = logs.sink().messages("ASR");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Conversion of the recording took");
    }));
}

TEST_F(ChunkedRecognition, AMonoFileAtTheRecognisersRateIsReadInPlaceWithTheInMemoryTranscript)
{
    const Recording recording = speech(1600000, {{150, 170}, {330, 345}, {820, 850}});
    const vocalbrook::testing::TemporaryFolder folder;
    const fs::path file = folder / "long.wav";
    vocalbrook::testing::writeFloatWav(file, recording.samples);
    AudioSourceFactory factory(folder / "work");
    std::atomic<int> pieces{0};
    factory.setConversionHook([&pieces](std::int64_t, std::stop_token) -> std::expected<void, AudioSourceError> {
        ++pieces;
        return {};
    });
    AsrManager reference(config(1), models(AsrModelVersion::ultra));
    TdtDecoderState referenceState = freshState(AsrModelVersion::ultra);
    const auto expected = reference.transcribe(recording.samples, referenceState, std::nullopt);
    ASSERT_TRUE(expected) << expected.error();
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        AsrManager manager(config(workers), models(AsrModelVersion::ultra));
        manager.setAudioSourceFactory(factory);
        TdtDecoderState state = freshState(AsrModelVersion::ultra);
        const auto result = manager.transcribe(file, state, std::nullopt);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->text, expected->text);
        EXPECT_EQ(result->tokenTimings, expected->tokenTimings);
        EXPECT_EQ(result->duration, 100.0);
    }
    EXPECT_EQ(pieces, 0);  // nothing converted
    EXPECT_TRUE(filesIn(folder / "work").empty());
    EXPECT_TRUE(logs.sink().contains("ASR", "Conversion of the recording not needed: read in place"));
}

// Chunk workers run the decoding networks step after step: each has its own sessions of them,
// made once for the loaded set, not per call, and made again for a set loaded later.
TEST_F(ChunkedRecognition, ChunkWorkersShareTheEncoderAndKeepTheirOwnDecodingNetworks)
{
    AsrManager manager(config(4), models(AsrModelVersion::ultra));
    const auto shared = manager.asrModels();
    ASSERT_TRUE(shared);
    const auto caller = manager.chunkWorkerModels(0);
    const auto first = manager.chunkWorkerModels(1);
    const auto second = manager.chunkWorkerModels(2);
    ASSERT_TRUE(caller && first && second);
    EXPECT_EQ(caller->decoder, shared->decoder);
    EXPECT_EQ(caller->joint, shared->joint);
    for (const AsrModels* own : {&*first, &*second}) {
        EXPECT_EQ(own->encoder, shared->encoder);
        EXPECT_EQ(own->preprocessor, shared->preprocessor);
        EXPECT_NE(own->decoder, shared->decoder);
        EXPECT_NE(own->joint, shared->joint);
    }
    EXPECT_NE(first->decoder, second->decoder);
    EXPECT_EQ(manager.chunkWorkerModels(1)->decoder, first->decoder);

    manager.loadModels(models(AsrModelVersion::ultra));
    const auto reloaded = manager.chunkWorkerModels(1);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->encoder, manager.asrModels()->encoder);
    EXPECT_NE(reloaded->decoder, first->decoder);
    EXPECT_NE(reloaded->decoder, manager.asrModels()->decoder);
}

// The workers measure the seam-gap repair's levels from the chunks they read, a share each: every
// frame of the recording must count once, from the right samples, however the chunks are shared
// out and whether the file is read in place, still converting or in memory.
TEST_F(ChunkedRecognition, TheSeamGapThresholdIsTheWholeRecordingsOnEveryRoadAndPool)
{
    Recording recording = speech(1600000, {{150, 170}, {330, 345}, {820, 850}});
    // Frames of differing loudness in the pauses, so that a share taken from the wrong samples
    // changes the levels.
    for (std::size_t i = 150 * kFrame; i < 170 * kFrame; ++i) recording.samples[i] = 0.002F * static_cast<float>(i % 7);
    for (std::size_t i = 820 * kFrame; i < 850 * kFrame; ++i) recording.samples[i] = 0.0001F * static_cast<float>(i % 97);
    const ArrayAudioSampleSource whole(recording.samples);
    const ChunkProcessor reference(whole, whole.sampleCount());
    std::vector<float> levels;
    ASSERT_TRUE(reference.addSpeechLevels(levels, 0, whole.sampleCount() / kFrame));
    const std::string expected = "Seam-gap repair: threshold "
                                 + numbertext::shortestFloat(ChunkProcessor::speechRmsThresholdOf(levels)) + " from "
                                 + std::to_string(levels.size()) + " frame levels";

    const vocalbrook::testing::TemporaryFolder folder;
    vocalbrook::testing::writeFloatWav(folder / "mono.wav", recording.samples);  // read in place
    vocalbrook::testing::writeFloatWav(folder / "stereo.wav", recording.samples, 2);  // converted
    for (const char* road : {"memory", "mono.wav", "stereo.wav"}) {
        for (const int workers : {1, 2, 4}) {
            SCOPED_TRACE(std::string(road) + ", " + std::to_string(workers) + " workers");
            vocalbrook::testing::ScopedLogCapture capture;
            ASRConfig repairing = config(workers);
            repairing.seamGapRepair = true;
            AsrManager manager(repairing, models(AsrModelVersion::ultra));
            manager.setAudioSourceFactory(AudioSourceFactory(folder / "work"));
            TdtDecoderState state = freshState(AsrModelVersion::ultra);
            const auto result = std::string(road) == "memory"
                                    ? manager.transcribe(recording.samples, state, std::nullopt)
                                    : manager.transcribe(folder / road, state, std::nullopt);
            ASSERT_TRUE(result) << result.error();
            const auto logged = capture.sink().messages("ChunkProcessor");
            EXPECT_NE(std::find(logged.begin(), logged.end(), expected), logged.end())
                << expected << "\n" << ::testing::PrintToString(logged);
        }
    }
}

TEST_F(ChunkedRecognition, AConversionThatEndsBeforeTheChunksBeginGivesTheWholeRecording)
{
    // The recogniser sizes the processor from what is converted when it starts; a short file may
    // finish converting before the first chunk asks for audio. The length must still be the final
    // one, not the count seen at the start, on both roads.
    const Recording recording = speech(992000, {{150, 170}, {330, 345}});
    const vocalbrook::testing::TemporaryFolder folder;
    const fs::path file = folder / "meeting.wav";
    vocalbrook::testing::writeFloatWav(file, recording.samples);
    for (const bool dualDecode : {false, true}) {
        SCOPED_TRACE(dualDecode ? "dual decode" : "pool");
        ASRConfig road = config(4);
        road.dualDecodeArbitration = dualDecode;
        AsrManager reference(road, models(AsrModelVersion::ultra));
        TdtDecoderState referenceState = freshState(AsrModelVersion::ultra);
        const auto expected = reference.transcribe(recording.samples, referenceState, std::nullopt);
        ASSERT_TRUE(expected) << expected.error();

        std::mutex mutex;
        std::condition_variable_any changed;
        bool released = false;
        AudioSourceFactory factory(folder / "work");
        // Held past the first window until the processor has been made.
        factory.setConversionHook(
            [&](std::int64_t converted, std::stop_token stop) -> std::expected<void, AudioSourceError> {
                if (converted <= 240000) return {};
                std::unique_lock lock(mutex);
                changed.wait(lock, stop, [&] { return released; });
                return {};
            });
        auto source = factory.startConvertingSource(file, 16000);
        ASSERT_TRUE(source) << source.error().userMessage();
        const auto head = (*source)->waitForSamples(240001, {});
        ASSERT_TRUE(head && !head->complete);
        ChunkProcessor processor(**source, (*source)->sampleCount());
        {
            const std::lock_guard guard(mutex);
            released = true;
        }
        changed.notify_all();
        const auto whole = (*source)->waitForSamples(std::numeric_limits<std::int64_t>::max(), {});
        ASSERT_TRUE(whole && whole->complete);

        AsrManager manager(road, models(AsrModelVersion::ultra));
        const auto result = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->duration, 62.0);
        EXPECT_EQ(result->text, expected->text);
        EXPECT_EQ(result->tokenTimings, expected->tokenTimings);
    }
}

TEST_F(ChunkedRecognition, AConversionStoppedMidFileEndsTheCallWithNoThreadOrFileLeft)
{
    const vocalbrook::testing::TemporaryFolder folder;
    vocalbrook::testing::writeFloatWav(folder / "long.wav", speech(3200000).samples, 2);  // converted, not read in place
    // An MP3 stream whose second 40 s have two channels: the decoder changes format mid-file.
    for (const char* channels : {"1", "2"}) {
        vocalbrook::testing::makeWithFFmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=40", "-ac", channels},
            folder / (std::string("half") + channels + ".mp3"));
    }
    {
        std::ofstream joined(folder / "switching.mp3", std::ios::binary);
        for (const char* half : {"half1.mp3", "half2.mp3"}) {
            joined << std::ifstream(folder / half, std::ios::binary).rdbuf();
        }
    }
    const auto whole = AudioSourceFactory(folder / "work").makeDiskBackedSource(folder / "switching.mp3", 16000);
    ASSERT_FALSE(whole);

    AsrManager manager(config(4), models(AsrModelVersion::ultra));
    {
        // The recogniser's own threads, and the pool's, come and go with a first call.
        TdtDecoderState state = freshState(AsrModelVersion::ultra);
        ASSERT_TRUE(manager.transcribe(speech(800000).samples, state, std::nullopt));
    }
    const int threadsBefore = threadCount();
    struct Case {
        const char* name;
        const char* file;
        bool cancelAt40s;
        ASRError expected;
    };
    const Case cases[] = {
        {"cancelled at 40 s of 200", "long.wav", true, ASRError::cancelled()},
        {"failing at 40 s as the finished file does", "switching.mp3", false,
         ASRError::audioFailed(whole.error().userMessage())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source cancel;
        std::atomic<int> piecesAfterStop{0};
        AudioSourceFactory factory(folder / "work");
        if (c.cancelAt40s) {
            // Past 40 s the conversion cancels the call, then holds until it is stopped itself.
            factory.setConversionHook(
                [&](std::int64_t converted, std::stop_token stop) -> std::expected<void, AudioSourceError> {
                    if (stop.stop_requested()) ++piecesAfterStop;
                    if (converted < 640000) return {};
                    cancel.request_stop();
                    std::mutex mutex;
                    std::condition_variable_any never;
                    std::unique_lock lock(mutex);
                    never.wait(lock, stop, [] { return false; });
                    return {};
                });
        }
        manager.setAudioSourceFactory(factory);
        TdtDecoderState state = freshState(AsrModelVersion::ultra);
        const auto result = manager.transcribe(folder / c.file, state, std::nullopt, cancel.get_token());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_LE(threadCount(), threadsBefore);  // a short-lived warm-up thread may have been counted before
        EXPECT_TRUE(filesIn(folder / "work").empty());
        EXPECT_EQ(piecesAfterStop, 0);  // the rest of the file was not converted
        const auto lines = logs.sink().messages("ASR");
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Conversion of the recording took");
        }));
    }
}
