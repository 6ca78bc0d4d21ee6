// The batch engine over a pinned scripted model set: loads, states, transcriptions and failures.
#include "ASR/ParakeetEngine.h"

#include "EngineTestSupport.h"

#include <Vocalbrook/ASR/Parakeet/ASRTypes.h>

#include <QSignalSpy>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using vocalbrook::testing::ScriptedToken;

namespace {

class ParakeetEngineTest : public ::testing::Test {
protected:
    void TearDown() override { vocalbrook::ModelHub::setOfflineMode(false); }

    std::filesystem::path audioFile(const std::vector<ScriptedToken>& script, int samples = 48000)
    {
        const auto path = files / "clip.wav";
        vocalbrook::testing::writeFloatWav(path, vocalbrook::testing::scriptedAudio(samples, script));
        return path;
    }

    std::shared_ptr<FakePinnedRuntime> runtime = std::make_shared<FakePinnedRuntime>();
    ParakeetEngine engine{runtime};
    TemporaryFolder files;
};

}  // namespace

TEST_F(ParakeetEngineTest, ConcurrentLoadsShareOneInstallAndLoad)
{
    QSignalSpy states(&engine, &ParakeetEngine::modelStateChanged);
    QSignalSpy progress(&engine, &ParakeetEngine::downloadProgressChanged);
    auto first = engine.loadModel();
    auto second = engine.loadModel();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(runtime->installs, 1);
    EXPECT_EQ(runtime->lastStableID, "brook.parakeet.ultra");
    EXPECT_EQ(engine.modelState(), EngineModelState::loaded);
    EXPECT_EQ(engine.lastLoadError(), std::nullopt);
    // downloading, loading, loaded: each state once.
    EXPECT_EQ(states.count(), 3);
    EXPECT_EQ(engine.downloadProgress(), 1.0);

    // A load after the first finished is a new one.
    QCoro::waitFor(engine.loadModel());
    EXPECT_EQ(runtime->installs, 2);
}

TEST_F(ParakeetEngineTest, TranscribingLoadsFirstAndGroupsTheTokens)
{
    QSignalSpy transcription(&engine, &ParakeetEngine::transcriptionProgressChanged);
    const auto segments = QCoro::waitFor(
        engine.transcribeSegments(audioFile({{10, 11, 1, 0.9f}, {11, 12, 1, 0.7f}, {12, 13, 1, 1.0f}, {20, 14, 1, 0.8f}})));
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_EQ(runtime->installs, 1);
    ASSERT_EQ(segments->size(), 2u);
    EXPECT_EQ((*segments)[0].text, "Hello?");
    EXPECT_NEAR((*segments)[0].start, 0.72, 1e-9);
    ASSERT_EQ((*segments)[0].words.size(), 1u);
    EXPECT_NEAR(*(*segments)[0].words[0].confidence, (0.9f + 0.7f + 1.0f) / 3, 1e-6);
    EXPECT_EQ((*segments)[1].text, "again");
    EXPECT_EQ(engine.transcriptionProgress(), 1.0);
    EXPECT_EQ(transcription.count(), 1);  // 0 was already its value

    const auto text = QCoro::waitFor(engine.transcribeSamples(vocalbrook::testing::scriptedAudio(16000, {{2, 14}})));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "again");
    EXPECT_EQ(runtime->installs, 1);  // the recogniser stays loaded
}

TEST_F(ParakeetEngineTest, AnUnknownLanguageCodeTranscribesWithoutAHint)
{
    QSignalSpy languages(&engine, &ParakeetEngine::languageChanged);
    engine.setLanguage("xx");
    engine.setLanguage("xx");
    EXPECT_EQ(languages.count(), 1);
    const auto segments = QCoro::waitFor(engine.transcribeSegments(audioFile({{5, 14}})));
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_EQ(segments->size(), 1u);
}

TEST_F(ParakeetEngineTest, SegmentsOfAResult)
{
    vocalbrook::ASRResult result;
    result.text = "  spoken\t";
    result.duration = 4.5;
    EXPECT_EQ(ParakeetEngine::segmentsOf(result),
              (std::vector<TimestampedSegment>{{0.0, 4.5, "spoken", "", {}, std::nullopt}}));
    result.text = "";
    EXPECT_TRUE(ParakeetEngine::segmentsOf(result).empty());
    result.tokenTimings = std::vector<vocalbrook::TokenTiming>{{" a", 1, 0.1, 0.2, 0.9f}, {".", 2, 0.2, 0.3, 0.9f}};
    EXPECT_EQ(ParakeetEngine::segmentsOf(result).at(0).text, "a.");
}

TEST_F(ParakeetEngineTest, LoadFailuresAndTheFolderRule)
{
    struct Case {
        const char* name;
        std::optional<std::string> runtimePath;
        std::optional<PinnedModelStoreError> installError;
        std::string error;
    };
    const Case cases[] = {
        {"not in the manifest", "models/parakeet-ultra", PinnedModelStoreError::modelUnavailable("brook.parakeet.ultra"),
         "Pinned model is unavailable: brook.parakeet.ultra"},
        {"no runtime path", std::nullopt, std::nullopt, "Invalid pinned model installation: Parakeet runtime path is missing"},
        // The set is looked for beside the folder under its repository's name: another name finds
        // nothing, and the offline hub fetches nothing.
        {"folder not named parakeet-ultra", "models", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto failing = std::make_shared<FakePinnedRuntime>();
        failing->runtimePath = c.runtimePath;
        failing->failWith = c.installError;
        ParakeetEngine fresh(failing);
        QCoro::waitFor(fresh.loadModel());
        EXPECT_EQ(fresh.modelState(), EngineModelState::unloaded);
        EXPECT_EQ(fresh.downloadProgress(), 0.0);
        ASSERT_TRUE(fresh.lastLoadError());
        if (!c.error.empty()) {
            EXPECT_EQ(*fresh.lastLoadError(), c.error);
        }
        const auto text = QCoro::waitFor(fresh.transcribeSamples(std::vector<float>(16000, 0.0f)));
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), TranscriptionError::modelNotLoaded());
    }
    UnavailablePinnedModelRuntime unavailable;
    const auto answer = QCoro::waitFor(unavailable.install("brook.parakeet.ultra", {}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), PinnedModelStoreError::modelUnavailable("brook.parakeet.ultra"));
}

TEST_F(ParakeetEngineTest, AFailedReloadKeepsTheEarlierRecogniserLoaded)
{
    QCoro::waitFor(engine.loadModel());
    ASSERT_EQ(engine.modelState(), EngineModelState::loaded);
    runtime->failWith = PinnedModelStoreError::notEnoughSpace("Parakeet", 1, 0);
    QCoro::waitFor(engine.loadModel());
    EXPECT_EQ(engine.modelState(), EngineModelState::loaded);
    EXPECT_EQ(engine.lastLoadError(), runtime->failWith->userMessage());
    const auto text = QCoro::waitFor(engine.transcribeSamples(vocalbrook::testing::scriptedAudio(16000, {{2, 14}})));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "again");
}

TEST_F(ParakeetEngineTest, RecogniserErrorsComeThroughUnchanged)
{
    const auto tooShort = QCoro::waitFor(engine.transcribeSamples(std::vector<float>(100, 0.0f)));
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error(), TranscriptionError::recognitionFailed(
                                    "Invalid audio data provided. Must be at least 300ms of 16kHz audio."));
    EXPECT_EQ(engine.transcriptionProgress(), 0.0);
}
