// The LS-EEND diarizer on a tiny model whose outputs hang on all six caches, against the numpy
// twin of the whole stream (front end, running mean, mask, caches and model).

#include "Vocalbrook/Diarizer/LS-EEND/LSEENDDiarizer.h"

#include <TestFixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;

const fs::path kGraphs(VOCALBROOK_LSEEND_GRAPHS);

std::shared_ptr<LSEENDModel> tinyModel(const char* name = "ls_eend_tiny.mlmodelc")
{
    auto model = LSEENDModel::open(kGraphs / name, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(model) << model.error();
    return model ? *model : nullptr;
}

// 8 kHz: tones that light band groups 0, 1 and 2 of the tiny model in turn, with pauses.
std::vector<float> voices(double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * 8000));
    const double tones[] = {250.0, 900.0, 2600.0};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const auto turn = static_cast<int>(t / 1.5);
        if (turn % 4 == 3) continue;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * tones[turn % 3] * t));
    }
    return samples;
}

std::vector<float> twin(const std::vector<float>& samples)
{
    vbt::TemporaryFolder folder;
    const fs::path audio = folder / "audio.f32";
    const fs::path out = folder / "out.f32";
    std::ofstream(audio, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const auto run = vbt::runCommand({vbt::python3, VOCALBROOK_LSEEND_REFERENCE, "twin", audio.string(), out.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<float> floats(fs::file_size(out) / sizeof(float));
    std::ifstream(out, std::ios::binary)
        .read(reinterpret_cast<char*>(floats.data()), static_cast<std::streamsize>(floats.size() * sizeof(float)));
    return floats;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << i;
}

TEST(LSEENDDiarizer, RandomPiecesOneCallAndTheTwinAgree)
{
    const std::vector<float> samples = voices(9.0);
    const std::vector<float> expected = twin(samples);
    ASSERT_FALSE(expected.empty());

    auto whole = LSEENDDiarizer::make(tinyModel());
    ASSERT_TRUE(whole);
    std::vector<std::int64_t> progress;
    const auto timeline = (*whole)->processComplete(samples, std::nullopt, std::nullopt, true,
                                                    [&](std::int64_t, std::int64_t, std::int64_t chunks) {
                                                        progress.push_back(chunks);
                                                    });
    ASSERT_TRUE(timeline) << timeline.error().message;
    expectNear((*timeline)->finalizedPredictions(), expected, 2e-4F);
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE((*timeline)->hasSegments());

    auto streamed = LSEENDDiarizer::make(tinyModel());
    ASSERT_TRUE(streamed);
    std::mt19937 random(78);
    std::uniform_int_distribution<std::size_t> piece(1, 3000);
    for (std::size_t at = 0; at < samples.size();) {
        const std::size_t n = std::min(piece(random), samples.size() - at);
        ASSERT_TRUE((*streamed)->process(std::span(samples).subspan(at, n), std::nullopt));
        at += n;
    }
    ASSERT_TRUE((*streamed)->finalizeSession());
    expectNear((*streamed)->timeline()->finalizedPredictions(), expected, 2e-4F);
    // A second end of the stream changes nothing.
    const auto again = (*streamed)->finalizeSession();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ((*streamed)->numFramesProcessed(), static_cast<std::int64_t>(expected.size() / 3));

    // A second whole run starts from zeroed caches: the same predictions again.
    const auto rerun = (*whole)->processComplete(samples, std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(rerun);
    expectNear((*rerun)->finalizedPredictions(), expected, 2e-4F);
}

TEST(LSEENDDiarizer, TheFirstChunkLosesTheWarmUpAndShortAudioWaits)
{
    auto diarizer = LSEENDDiarizer::make(tinyModel());
    ASSERT_TRUE(diarizer);
    EXPECT_EQ((*diarizer)->targetSampleRate(), 8000);
    EXPECT_EQ((*diarizer)->numSpeakers(), 3);
    EXPECT_NEAR(*(*diarizer)->modelFrameHz(), 10.0, 1e-5);
    // One audio chunk (3,200 samples) and the transform's right context (48) make the first mel
    // chunk but not its mel context: nothing yet.
    const std::vector<float> samples = voices(3.0);
    auto none = (*diarizer)->process(std::span(samples).first(3000), std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ((*diarizer)->numFramesProcessed(), 0);
    auto first = (*diarizer)->process(std::span(samples).subspan(3000, 3400), std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*diarizer)->numFramesProcessed(), 4 - 2);  // chunk size less the conv delay
    EXPECT_EQ((*diarizer)->framesFedToModel(), 4);
    auto second = (*diarizer)->process(std::span(samples).subspan(6400, 3200), std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ((*diarizer)->numFramesProcessed(), 2 + 4);
}

TEST(LSEENDDiarizer, AFailingChunkKeepsTheFinishedOnesAndStaysQueued)
{
    auto diarizer = LSEENDDiarizer::make(tinyModel("ls_eend_failing.mlmodelc"));
    ASSERT_TRUE(diarizer);
    const std::vector<float> samples = voices(4.0);
    ASSERT_TRUE((*diarizer)->addAudio(samples, std::nullopt));
    const auto failed = (*diarizer)->process();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, DiarizerFailure::Kind::failed);
    EXPECT_EQ((*diarizer)->lastError()->kind, LSEENDError::Kind::modelFailed);
    // Two chunks ran before the third failed; their frames are in the timeline.
    EXPECT_EQ((*diarizer)->numFramesProcessed(), 2 + 4);
    EXPECT_EQ((*diarizer)->framesFedToModel(), 8);
    // The failed chunk is still there, and failing again adds nothing twice.
    EXPECT_FALSE((*diarizer)->process());
    EXPECT_EQ((*diarizer)->numFramesProcessed(), 2 + 4);
    EXPECT_EQ((*diarizer)->framesFedToModel(), 8);

    // Against the twin, the frames that did come are the stream's first six.
    auto good = LSEENDDiarizer::make(tinyModel());
    ASSERT_TRUE(good);
    ASSERT_TRUE((*good)->process(samples, std::nullopt));
    const auto all = (*good)->timeline()->finalizedPredictions();
    const auto some = (*diarizer)->timeline()->finalizedPredictions();
    ASSERT_LE(some.size(), all.size());
    expectNear(some, std::vector<float>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(some.size())), 1e-6F);
}

TEST(LSEENDDiarizer, EnrolmentNamesASlotOrRollsBackWhole)
{
    auto diarizer = LSEENDDiarizer::make(tinyModel());
    ASSERT_TRUE(diarizer);
    // Speaker 1's voice: band group 1.
    std::vector<float> ada(8000 * 2);
    for (std::size_t i = 0; i < ada.size(); ++i)
        ada[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 900.0 * static_cast<double>(i) / 8000.0));
    const auto enrolled = (*diarizer)->enrollSpeaker(ada, std::nullopt, "Ada", false);
    ASSERT_TRUE(enrolled) << enrolled.error().message;
    ASSERT_TRUE(*enrolled);
    EXPECT_EQ((*enrolled)->name(), "Ada");
    EXPECT_FALSE((*diarizer)->timeline()->hasSegments());
    EXPECT_EQ((*diarizer)->framesFedToModel(), 0);

    // Every slot that could win already named, and no overwriting: nothing changes.
    for (std::int64_t slot = 0; slot < 3; ++slot) (*diarizer)->timeline()->upsertSpeaker("Named", slot);
    const auto before = (*diarizer)->timeline()->takeSnapshot();
    const std::int64_t fedBefore = (*diarizer)->framesFedToModel();
    const auto refused = (*diarizer)->enrollSpeaker(ada, std::nullopt, "Bea", false);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ((*diarizer)->framesFedToModel(), fedBefore);
    EXPECT_EQ((*diarizer)->timeline()->takeSnapshot().finalizedPredictions, before.finalizedPredictions);
    for (const auto& [slot, speaker] : (*diarizer)->timeline()->speakers()) EXPECT_EQ(speaker->name(), "Named");

    // A whole run right after keeps the enrolled names; one after a run with segments drops them.
    const auto run = (*diarizer)->processComplete(voices(6.0), std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(run);
    EXPECT_EQ((*run)->speakers().size(), 3U);
    const auto next = (*diarizer)->processComplete(voices(6.0), std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(next);
    for (const auto& [slot, speaker] : (*next)->speakers()) EXPECT_NE(speaker->name(), "Named");
}

TEST(LSEENDDiarizer, WithoutAModelOnlyEmptyAudioIsAccepted)
{
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_TRUE(diarizer.addAudio({}, std::nullopt));
    const std::vector<float> samples(100, 0.1F);
    EXPECT_EQ(diarizer.addAudio(samples, std::nullopt).error().kind, DiarizerFailure::Kind::notInitialized);
    EXPECT_EQ(diarizer.process().error().kind, DiarizerFailure::Kind::notInitialized);
    EXPECT_EQ(diarizer.finalizeSession().error().kind, DiarizerFailure::Kind::notInitialized);
    EXPECT_EQ(diarizer.enrollSpeaker(samples, std::nullopt, "A", false).error().kind,
              DiarizerFailure::Kind::notInitialized);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1F);

    // Attached, used, then detached: the timeline stays readable.
    ASSERT_TRUE(diarizer.initialize(tinyModel()));
    ASSERT_TRUE(diarizer.processComplete(voices(3.0), std::nullopt, std::nullopt, true, {}));
    const std::int64_t frames = diarizer.numFramesProcessed();
    EXPECT_GT(frames, 0);
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numFramesProcessed(), frames);
    EXPECT_FALSE(diarizer.numSpeakers());

    auto cancelled = LSEENDDiarizer::make(tinyModel());
    ASSERT_TRUE(cancelled);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ((*cancelled)->processComplete(voices(3.0), std::nullopt, std::nullopt, true, {}, stop.get_token())
                  .error()
                  .kind,
              DiarizerFailure::Kind::cancelled);
}

}  // namespace
}  // namespace vocalbrook
