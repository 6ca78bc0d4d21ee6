// The fast mode end to end: the factory's Sortformer services load the package diarizer through the
// model hub (a tiny repository on the loopback server) and the service labels its slots.

#include "Diarization/BrookDiarizer.h"
#include "Diarization/BrookSortformerEngine.h"

#include "../../../../Vocalbrook/Tests/Diarizer/Support/DiarizerStandIns.h"
#include "../../../../Vocalbrook/Tests/Diarizer/Streaming/SortformerHub.h"

#include <TestFixtures.h>
#include <Vocalbrook/Diarizer/Streaming/SortformerDiarizer.h>
#include <Vocalbrook/ModelRegistry.h>
#include <Vocalbrook/Shared/Download/HFClient.h>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace {

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;

class SortformerFastMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        vocalbrook::ModelRegistry::setBaseURL(server.origin());
        vocalbrook::HFClient::setOfflineMode(false);
        auto files = vocalbrook::sortformerhub::folderFiles(fs::path(VOCALBROOK_SORTFORMER_GRAPHS) / "Sortformer_v2.1.mlmodelc",
                                                            "v3/fp16/Sortformer_v2.1.mlmodelc/");
        vocalbrook::sortformerhub::publish(server, files);
        vbt::writeStandInModels(folder.path() / "core");
    }
    void TearDown() override { vocalbrook::ModelRegistry::resetBaseURL(); }

    // Four tone voices in turn, 12 s, as a 16 kHz WAV file.
    fs::path toneVoices()
    {
        const float tones[] = {250.0f, 600.0f, 1400.0f, 3200.0f};
        std::vector<float> samples(12 * 16000, 0.0f);
        for (int voice = 0; voice < 4; ++voice) {
            for (int i = (voice * 3 + 1) * 16000; i < (voice * 3 + 2) * 16000 + 8000; ++i) {
                samples[std::size_t(i)] =
                    0.3f * std::sin(2.0f * std::numbers::pi_v<float> * tones[voice] * float(i) / 16000.0f);
            }
        }
        const fs::path raw = folder / "tones.f32";
        const fs::path wav = folder / "tones.wav";
        vbt::writeFloats(raw, samples);
        EXPECT_EQ(vbt::runCommand({"sox", "-t", "f32", "-r", "16000", "-c", "1", raw.string(), wav.string()}).exitCode, 0);
        return wav;
    }

    loopbackhttp::LoopbackHttpServer server;
    vbt::TemporaryFolder folder;
};

TEST_F(SortformerFastMode, SlotsBecomeSpeakersWithEmbeddings)
{
    const fs::path core = folder / "core";
    auto services = makeSortformerServices(folder / "models", [core]() -> std::expected<vocalbrook::DiarizerModels, std::string> {
        auto models = vocalbrook::DiarizerModels::load(core / "pyannote_segmentation.mlmodelc", core / "wespeaker_v2.mlmodelc");
        if (!models) return std::unexpected(vocalbrook::userMessage(models.error()));
        return std::move(*models);
    });
    BrookDiarizer diarizer(DiarizerMode::sortformer, {}, nullptr, nullptr, services);
    const CancellationToken goesOn;
    const auto result = QCoro::waitFor(diarizer.run(toneVoices(), SpeakerCountConstraint::automatic(), "", goesOn));
    ASSERT_TRUE(result) << userMessage(result.error());
    EXPECT_TRUE(fs::exists(folder / "models" / "sortformer" / "v3" / "fp16" / "Sortformer_v2.1.mlmodelc"));
    std::set<std::string> speakers;
    for (const auto& [key, seconds] : result->speakingTimes) speakers.insert(key);
    EXPECT_EQ(speakers, (std::set<std::string>{"SPEAKER_0", "SPEAKER_1", "SPEAKER_2", "SPEAKER_3"}));
    for (const auto& segment : result->segments) {
        const int voice = segment.speaker.back() - '0';
        EXPECT_NEAR(segment.start, voice * 3 + 1, 0.1) << segment.speaker;
        EXPECT_NEAR(segment.end, voice * 3 + 2.5, 0.1) << segment.speaker;
    }
    ASSERT_TRUE(result->embeddings);
    EXPECT_EQ(result->embeddings->size(), 4u);

    // The service's cancellation token reaches the engine as its stop token.
    const auto engine = services.loadEngine();
    ASSERT_TRUE(engine);
    CancellationToken cancelled;
    cancelled.cancel();
    const auto stopped = (*engine)->processComplete(toneVoices(), cancelled.stopToken());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Speaker diarization was cancelled.");
    const auto stoppedRun = QCoro::waitFor(diarizer.run(toneVoices(), SpeakerCountConstraint::automatic(), "", cancelled));
    ASSERT_FALSE(stoppedRun);
}

TEST(BrookSortformerEngine, TheAdapterCarriesNamesSegmentsAndValues)
{
    auto config = vocalbrook::DiarizerTimelineConfig::sortformerDefault;
    std::vector<float> values(5 * 4, 0.0f);
    for (int f = 1; f < 4; ++f) values[std::size_t(f) * 4 + 2] = 0.9f;
    auto timeline = vocalbrook::DiarizerTimeline::make(values, config, true);
    ASSERT_TRUE(timeline);
    (*timeline)->upsertSpeaker(std::string("Ada"), 2);
    const DiarizerTimeline adapted = BrookSortformerEngine::adapt(**timeline);
    EXPECT_EQ(adapted.finalizedPredictions, values);
    EXPECT_EQ(adapted.config.numSpeakers, 4);
    ASSERT_TRUE(adapted.speakers.contains(2));
    EXPECT_EQ(adapted.speakers.at(2).name, std::optional<std::string>("Ada"));
    ASSERT_EQ(adapted.speakers.at(2).finalizedSegments.size(), 1u);
    EXPECT_EQ(adapted.speakers.at(2).finalizedSegments[0].startFrame, 1);
    EXPECT_EQ(adapted.speakers.at(2).finalizedSegments[0].endFrame, 4);
}

}  // namespace
