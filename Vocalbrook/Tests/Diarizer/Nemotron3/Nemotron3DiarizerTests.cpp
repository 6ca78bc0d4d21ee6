// The Nemotron-3 models and diarizer on tiny graphs at the "fast" (monolithic) and
// "fast32-split" shapes: whole buffers and streams agree, the caches matter, weight files and
// backings are checked.

#include "Vocalbrook/Diarizer/Nemotron3/Nemotron3Diarizer.h"

#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;

const fs::path kGraphs(VOCALBROOK_NEMOTRON3_GRAPHS);

// Tones that light the stand-in's speaker bands in turn, with pauses.
std::vector<float> voices(double seconds)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    const double tones[] = {250.0, 700.0, 1500.0};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const auto turn = static_cast<int>(t / 1.3);
        if (turn % 4 == 3) continue;
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * tones[turn % 3] * t));
    }
    return out;
}

std::unique_ptr<Nemotron3Diarizer> diarizer(const Nemotron3Config& config)
{
    auto models = Nemotron3Models::load(config, kGraphs, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models) << models.error();
    if (!models) return nullptr;
    return std::make_unique<Nemotron3Diarizer>(config, std::move(*models));
}

std::vector<float> joined(const std::vector<Nemotron3ChunkResult>& results, std::int64_t& frames)
{
    std::vector<float> out;
    for (const auto& r : results) {
        out.insert(out.end(), r.probabilities.begin(), r.probabilities.end());
        frames += r.frameCount;
    }
    return out;
}

TEST(Nemotron3Diarizer, WholeBuffersAndStreamsInPiecesAgree)
{
    for (const char* preset : {"fast", "fast32-split"}) {
        SCOPED_TRACE(preset);
        const Nemotron3Config config = *Nemotron3Config::preset(preset);
        auto whole = diarizer(config);
        ASSERT_TRUE(whole);
        const std::vector<float> samples = voices(12.3);
        const auto complete = whole->processComplete(samples);
        ASSERT_TRUE(complete) << complete.error();
        EXPECT_EQ(complete->frameCount, (static_cast<std::int64_t>(samples.size()) + 112) / 160 + 1);
        EXPECT_GT(whole->lastProfile().chunkCount, 1);
        // Some frames show a speaker.
        EXPECT_GT(*std::ranges::max_element(complete->probabilities), 0.9F);

        auto streamed = diarizer(config);
        ASSERT_TRUE(streamed);
        std::mt19937 random(3);
        std::uniform_int_distribution<std::size_t> piece(1, 9000);
        std::vector<Nemotron3ChunkResult> results;
        for (std::size_t at = 0; at < samples.size();) {
            const std::size_t n = std::min(piece(random), samples.size() - at);
            ASSERT_TRUE(streamed->appendAudio(std::span(samples).subspan(at, n)));
            at += n;
            auto ready = streamed->processBufferedAudio();
            ASSERT_TRUE(ready) << ready.error();
            results.insert(results.end(), ready->begin(), ready->end());
        }
        auto last = streamed->finishStream();
        ASSERT_TRUE(last);
        results.insert(results.end(), last->begin(), last->end());
        std::int64_t frames = 0;
        const auto probabilities = joined(results, frames);
        EXPECT_EQ(frames, complete->frameCount);
        EXPECT_EQ(streamed->streamedFrameCount(), frames);
        ASSERT_EQ(probabilities.size(), complete->probabilities.size());
        for (std::size_t i = 0; i < probabilities.size(); ++i) ASSERT_NEAR(probabilities[i], complete->probabilities[i], 1e-4F) << i;

        // Finished: a second finish runs nothing, more audio is refused and changes nothing.
        EXPECT_TRUE(streamed->finishStream()->empty());
        const auto refused = streamed->appendAudio(std::vector<float>(1600, 0.1F));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Nemotron3Error::Kind::invalidState);
        streamed->reset();
        EXPECT_TRUE(streamed->appendAudio(std::vector<float>(1600, 0.1F)));
    }
}

std::vector<float> readFloats(const fs::path& file)
{
    std::vector<float> values(fs::file_size(file) / sizeof(float));
    std::ifstream(file, std::ios::binary)
        .read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

void expectNear(std::span<const float> actual, std::span<const float> expected, float tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << i;
}

// Seeded random chunks through the models and the cache and FIFO update, step by step, against the
// numpy twin of both: every chunk's probabilities, and the memory they leave behind.
TEST(Nemotron3Diarizer, RandomChunksAgreeWithTheTwin)
{
    struct Case {
        const char* preset;
        const char* twin;
        int steps;
    };
    for (const Case c : {Case{"fast", "fast", 120}, Case{"fast32-split", "split", 60}}) {
        SCOPED_TRACE(c.preset);
        vbt::TemporaryFolder folder;
        const auto made = vbt::runCommand({vbt::python3, VOCALBROOK_NEMOTRON3_REFERENCE, c.twin, std::to_string(c.steps),
                                           (folder / "in.f32").string(), (folder / "out.f32").string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::vector<float> in = readFloats(folder / "in.f32");
        const std::vector<float> out = readFloats(folder / "out.f32");

        const Nemotron3Config config = *Nemotron3Config::preset(c.preset);
        auto d = diarizer(config);
        ASSERT_TRUE(d);
        const auto values = static_cast<std::size_t>(config.chunkMelFrames() * config.melFeatures);
        ASSERT_EQ(in.size(), (3 + values) * static_cast<std::size_t>(c.steps));
        std::size_t expectedAt = 0;
        int compressedAt = -1;
        std::int64_t shortChunks = 0, emptyResults = 0;
        for (int i = 0; i < c.steps; ++i) {
            SCOPED_TRACE(i);
            const float* at = in.data() + (3 + values) * static_cast<std::size_t>(i);
            const auto length = static_cast<std::int64_t>(at[0]);
            const auto result = d->step(std::span(at + 3, values), length, static_cast<std::int64_t>(at[1]),
                                        static_cast<std::int64_t>(at[2]));
            ASSERT_TRUE(result) << result.error();
            const float* want = out.data() + expectedAt;
            const auto frames = static_cast<std::int64_t>(want[0]);
            ASSERT_EQ(result->frameCount, frames);
            EXPECT_EQ(result->numSpeakers, 8);
            ASSERT_EQ(d->state().spkcacheLength, static_cast<std::int64_t>(want[1]));
            ASSERT_EQ(d->state().fifoLength, static_cast<std::int64_t>(want[2]));
            ASSERT_EQ(d->state().spkcacheCompressed, want[3] != 0.0F);
            expectNear(result->probabilities, std::span(want + 4, static_cast<std::size_t>(frames * 8)), 1e-5F);
            expectedAt += 4 + static_cast<std::size_t>(frames * 8);
            if (compressedAt < 0 && d->state().spkcacheCompressed) compressedAt = i;
            shortChunks += length < config.chunkMelFrames() ? 1 : 0;
            emptyResults += frames == 0 ? 1 : 0;
        }
        // The run reached what it is meant to test: compressed caches, short and empty chunks.
        EXPECT_GE(compressedAt, 0);
        EXPECT_LT(compressedAt, c.steps / 2);
        EXPECT_GT(shortChunks, 0);
        EXPECT_GT(emptyResults, 0);

        const Nemotron3StreamingState& state = d->state();
        std::span<const float> rest(out.data() + expectedAt, out.size() - expectedAt);
        for (const std::vector<float>* part : {&state.spkcache, &state.spkcachePreds, &state.fifo, &state.fifoPreds}) {
            ASSERT_GE(rest.size(), part->size());
            expectNear(*part, rest.first(part->size()), 1e-5F);
            rest = rest.subspan(part->size());
        }
        EXPECT_TRUE(rest.empty());
    }
}

TEST(Nemotron3Diarizer, TheCacheAndFifoChangeThePredictions)
{
    const Nemotron3Config config = Nemotron3Config::fast();
    auto d = diarizer(config);
    ASSERT_TRUE(d);
    const std::vector<float> samples = voices(6.0);
    ASSERT_TRUE(d->processComplete(samples));
    EXPECT_GT(d->state().fifoLength + d->state().spkcacheLength, 0);
    // The same chunk once after the recording's memory and once from an empty one.
    AudioMelSpectrogram mel(nemotron3MelConfiguration(0.97F));
    const auto spectrogram = mel.computeFlatTransposed(samples, 0.0F);
    Nemotron3FeatureLoader loader(config, spectrogram.mel, spectrogram.melLength, spectrogram.numFrames);
    const auto chunk = loader.next();
    ASSERT_TRUE(chunk);
    const auto remembered = d->step(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
    d->reset();
    const auto fresh = d->step(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
    ASSERT_TRUE(remembered);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(remembered->probabilities.size(), fresh->probabilities.size());
    float difference = 0;
    for (std::size_t i = 0; i < fresh->probabilities.size(); ++i) {
        difference = std::max(difference, std::abs(fresh->probabilities[i] - remembered->probabilities[i]));
    }
    EXPECT_GT(difference, 1e-3F);  // the stand-in's memory term moves every probability a little

    // A short chunk is refused before anything changes.
    const Nemotron3StreamingState before = d->state();
    EXPECT_EQ(d->step(std::vector<float>(100), 8, 0, 0).error().kind, Nemotron3Error::Kind::invalidState);
    EXPECT_EQ(d->state(), before);
}

TEST(Nemotron3Diarizer, SilentChunksAreSkippedAndAStoppedStreamResumes)
{
    const Nemotron3Config config = Nemotron3Config::fast();
    auto d = diarizer(config);
    ASSERT_TRUE(d);
    const std::vector<float> samples = voices(5.0);
    const std::int64_t frames = (static_cast<std::int64_t>(samples.size()) + 112) / 160 + 1;
    const auto skipped = d->processComplete(samples, std::vector<bool>(static_cast<std::size_t>(frames), false));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->frameCount, frames);
    EXPECT_TRUE(std::ranges::all_of(skipped->probabilities, [](float p) { return p == 0.0F; }));
    EXPECT_EQ(d->lastProfile().chunkCount, 0);
    EXPECT_EQ(d->lastProfile().skippedChunks, (frames + 71) / 72);
    EXPECT_EQ(d->state(), Nemotron3StreamingState(config));
    EXPECT_EQ(d->processComplete({})->frameCount, 0);

    // A call stopped before its chunk leaves state, front end and frame count as they were; the
    // next call runs that chunk.
    d->reset();
    ASSERT_TRUE(d->appendAudio(samples));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(d->processBufferedAudio(stop.get_token()).error().kind, Nemotron3Error::Kind::cancelled);
    EXPECT_EQ(d->streamedFrameCount(), 0);
    EXPECT_EQ(d->state(), Nemotron3StreamingState(config));
    EXPECT_FALSE(d->finishStream(stop.get_token()));
    EXPECT_FALSE(d->streamFinished());
    const auto resumed = d->finishStream();
    ASSERT_TRUE(resumed);
    std::int64_t total = 0;
    joined(*resumed, total);
    EXPECT_EQ(total, frames);
}

TEST(Nemotron3Models, WeightFilesBackingsAndReadback)
{
    vbt::TemporaryFolder folder;
    const Nemotron3Config fast = Nemotron3Config::fast();
    fs::copy(kGraphs / fast.modelFileName, folder / fast.modelFileName, fs::copy_options::recursive);
    const auto missingWeights = Nemotron3Models::load(fast, folder.path(), MLComputeUnits::cpuOnly);
    ASSERT_FALSE(missingWeights);
    EXPECT_EQ(missingWeights.error().description(),
              "Failed to load Nemotron 3 diarization model: Missing learnable_sil_emb.bin in " + folder.path().string());
    const std::string silence = [&] {
        std::ifstream in(kGraphs / "learnable_sil_emb.bin", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary) << silence << 'x';  // 2,049 bytes
    EXPECT_TRUE(Nemotron3Models::load(fast, folder.path(), MLComputeUnits::cpuOnly));
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary | std::ios::trunc) << silence.substr(0, 2044);
    EXPECT_EQ(Nemotron3Models::load(fast, folder.path(), MLComputeUnits::cpuOnly).error().message,
              "learnable_sil_emb.bin has 511 floats, expected 512");

    const Nemotron3Config split = *Nemotron3Config::preset("fast32-split");
    fs::copy(kGraphs / split.modelFileName, folder / split.modelFileName, fs::copy_options::recursive);
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary | std::ios::trunc) << silence;
    EXPECT_EQ(Nemotron3Models::load(split, folder.path(), MLComputeUnits::cpuOnly).error().message,
              "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.path().string());
    EXPECT_EQ(Nemotron3Models::load(*Nemotron3Config::preset("fast24"), folder.path(), MLComputeUnits::cpuOnly)
                  .error()
                  .message,
              "Neither Nemotron3Diarizer_fast24.mlmodelc nor its .mlpackage found at " + folder.path().string());

    // The split graph's chunk length in encoder frames.
    auto splitModels = Nemotron3Models::load(split, kGraphs, MLComputeUnits::cpuOnly);
    ASSERT_TRUE(splitModels);
    const std::vector<float> chunk(static_cast<std::size_t>(split.chunkMelFrames() * 128), 0.5F);
    const Nemotron3StreamingState empty(split);
    EXPECT_EQ((*splitModels)->runSplit(chunk, 288, empty, split)->chunkLength, 36);
    EXPECT_EQ((*splitModels)->runSplit(chunk, 20, empty, split)->chunkLength, 3);
    EXPECT_EQ((*splitModels)->runSplit(std::vector<float>(100), 20, empty, split).error().kind, Nemotron3Error::Kind::invalidState);
    auto monolithic = Nemotron3Models::load(fast, kGraphs, MLComputeUnits::cpuOnly);
    ASSERT_TRUE(monolithic);
    EXPECT_EQ((*monolithic)->runSplit(chunk, 20, empty, split).error(),
              Nemotron3Error::invalidState("runSplit called on a non-split configuration"));

    // A model whose output does not fit its backing: the backings go once, the results stay.
    Nemotron3Config wide = fast;
    wide.modelFileName = "Nemotron3Diarizer_fast_wide.mlmodelc";
    auto wideModels = Nemotron3Models::load(wide, kGraphs, MLComputeUnits::cpuOnly);
    ASSERT_TRUE(wideModels);
    EXPECT_TRUE((*wideModels)->usesOutputBackings());
    const std::vector<float> fastChunk(static_cast<std::size_t>(fast.chunkMelFrames() * 128), 0.5F);
    const Nemotron3StreamingState fastEmpty(fast);
    const auto first = (*wideModels)->run(fastChunk, 104, fastEmpty, fast);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE((*wideModels)->usesOutputBackings());
    const auto reference = (*monolithic)->run(fastChunk, 104, fastEmpty, fast);
    ASSERT_TRUE(reference);
    EXPECT_EQ(first->highResPredictions, reference->highResPredictions);
    EXPECT_EQ(first->chunkEmbeddings, reference->chunkEmbeddings);

    // A padded-row array reads back dense.
    auto padded = MLMultiArray::make({1, 340, 16}, MLMultiArrayDataType::float32);
    ASSERT_TRUE(padded);
    for (std::int64_t i = 0; i < 340 * 16; ++i) (*padded)->setValue(i, static_cast<double>(i));
    auto view = MLMultiArray::view((*padded)->storage(), (*padded)->dataPointer(), {1, 340, 8},
                                   MLMultiArrayDataType::float32, {340 * 16, 16, 1});
    ASSERT_TRUE(view);
    const auto dense = Nemotron3Models::floats(**view);
    ASSERT_EQ(dense.size(), 2720U);
    EXPECT_EQ(dense[8], 16.0F);
    EXPECT_EQ(dense[2719], 339.0F * 16 + 7);
}

TEST(Nemotron3Models, TheWeightsMarker)
{
    vbt::TemporaryFolder root;
    struct Case {
        const char* marker;  // null: none
        bool kept;
    };
    for (const Case c : {Case{"ga-2026-09-23\n", true}, Case{"  ga-2026-09-23  \r\n", true}, Case{"ga-2025-01-01\n", false},
                         Case{nullptr, false}}) {
        const fs::path folder = root / "nemotron-3-diarization";
        fs::create_directories(folder);
        std::ofstream(folder / "learnable_sil_emb.bin") << "x";
        if (c.marker) std::ofstream(folder / ".vocalbrook-nemotron3-weights") << c.marker;
        ASSERT_TRUE(Nemotron3Models::discardStaleCache(folder));
        EXPECT_EQ(fs::exists(folder), c.kept) << (c.marker ? c.marker : "none");
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace vocalbrook
