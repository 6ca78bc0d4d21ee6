#include "Diarization/PinnedBrookVAD.h"
#include "StandInPinnedRuntime.h"
#include "TemporaryFolder.h"

#include <OnnxTestModels.h>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace {

constexpr const char* vadID = "brook.silero.vad.v6.2.1";

// The Silero stand-in (speech where a chunk's RMS level is above 0.01) behind a stand-in installer.
class VoiceActivityService : public ::testing::Test {
protected:
    void SetUp() override
    {
        vocalbrook::testing::writeCompiledModel(m_folder.path(), "vad.mlmodelc", vocalbrook::testing::sileroGraph(0.01f),
                                                vocalbrook::testing::sileroDescription());
        m_runtime->add(vadID, {m_folder.path(), "vad.mlmodelc"});
    }

    // 1 s of silence, 1 s of a loud tone, 1 s of silence.
    static std::vector<float> speechInTheMiddle()
    {
        std::vector<float> samples(16000, 0.0f);
        for (int i = 0; i < 16000; ++i) samples.push_back(i % 2 ? 0.3f : -0.3f);
        samples.resize(48000, 0.0f);
        return samples;
    }

    TemporaryFolder m_folder;
    std::shared_ptr<StandInPinnedRuntime> m_runtime = std::make_shared<StandInPinnedRuntime>();
};

TEST_F(VoiceActivityService, ConcurrentFirstCallersShareOneInstallAndLoad)
{
    const auto vad = PinnedBrookVAD::make(0.5f, m_runtime);
    auto first = vad->detectSpeech(speechInTheMiddle());
    auto second = vad->detectSpeech(speechInTheMiddle());
    const auto a = QCoro::waitFor(std::move(first));
    const auto b = QCoro::waitFor(std::move(second));
    ASSERT_TRUE(a) << userMessage(a.error());
    ASSERT_TRUE(b) << userMessage(b.error());
    EXPECT_EQ(m_runtime->installs(), 1);
    EXPECT_EQ(vad->modelLoads(), 1);
    EXPECT_EQ(a->segments, b->segments);
    ASSERT_EQ(a->segments.size(), 1u);
    // Chunks of 0.256 s: the tone lies in chunks 3 to 7 (0.768 to 2.048 s), touching 4 of them fully.
    EXPECT_GE(a->segments[0].start, 0.5);
    EXPECT_LE(a->segments[0].end, 2.4);
    EXPECT_EQ(std::fmod(a->segments[0].start / 0.256 + 1e-9, 1.0) < 1e-6, true);

    const auto streamed = QCoro::waitFor(vad->processStreamingChunk(std::vector<float>(4096, 0.3f), vocalbrook::VadStreamState::initial()));
    ASSERT_TRUE(streamed) << userMessage(streamed.error());
    EXPECT_TRUE(streamed->first.triggered);
    EXPECT_EQ(m_runtime->installs(), 1) << "loaded once for both questions";
}

TEST_F(VoiceActivityService, AFailedLoadIsForgottenAndRetried)
{
    const auto vad = PinnedBrookVAD::make(0.5f, m_runtime);
    m_runtime->failNextInstalls(1);
    const auto failed = QCoro::waitFor(vad->detectSpeech(speechInTheMiddle()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<PinnedModelStoreError>(failed.error()).kind, PinnedModelStoreError::Kind::modelUnavailable);
    const auto retried = QCoro::waitFor(vad->detectSpeech(speechInTheMiddle()));
    ASSERT_TRUE(retried) << userMessage(retried.error());
    EXPECT_EQ(m_runtime->installs(), 2);
    EXPECT_EQ(vad->modelLoads(), 1);
}

TEST_F(VoiceActivityService, MissingRuntimePathIsAnInvalidInstallation)
{
    m_runtime->add(vadID, {m_folder.path(), std::nullopt});
    const auto vad = PinnedBrookVAD::make(0.5f, m_runtime);
    const auto failed = QCoro::waitFor(vad->detectSpeech(speechInTheMiddle()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<PinnedModelStoreError>(failed.error()), PinnedModelStoreError::invalidInstallation("VAD runtime path is missing"));
    const auto empty = QCoro::waitFor(PinnedBrookVAD::make(0.5f, std::make_shared<StandInPinnedRuntime>())->detectSpeech({}));
    EXPECT_FALSE(empty) << "nothing installed, even for an empty buffer";
}

}  // namespace
