// The batch engine over a pinned scripted model set: loads, states, transcriptions and failures.
#include "ASR/ParakeetEngine.h"

#include "EngineTestSupport.h"

#include <Vocalbrook/ASR/Parakeet/ASRTypes.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>

#include <QSignalSpy>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
        ModelFailure failure;  // what the job says, in place of the log's description
    };
    const Case cases[] = {
        {"not in the manifest", "models/parakeet-ultra", PinnedModelStoreError::modelUnavailable("brook.parakeet.ultra"),
         "Pinned model is unavailable: brook.parakeet.ultra", ModelFailure::loadFailed},
        {"no runtime path", std::nullopt, std::nullopt, "Invalid pinned model installation: Parakeet runtime path is missing",
         ModelFailure::damagedFiles},
        // The set is looked for beside the folder under its repository's name: another name finds
        // nothing, and the offline hub fetches nothing.
        {"folder not named parakeet-ultra", "models", std::nullopt, "", ModelFailure::damagedFiles},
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
        EXPECT_EQ(fresh.lastLoadFailure(), c.failure);
        const auto text = QCoro::waitFor(fresh.transcribeSamples(std::vector<float>(16000, 0.0f)));
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), TranscriptionError::modelNotLoaded(c.failure));
        EXPECT_EQ(text.error().userMessage(), ModelFailureText::userMessage(c.failure));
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

// Ten minutes take the disk-backed road in every container; the converted copy lies beside the
// recording, in its caller's folder, never in the process-wide one, and never outlives the call.
TEST_F(ParakeetEngineTest, LongRecordingsInEveryContainer)
{
    const auto spilled = [this] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
            count += entry.path().filename().string().starts_with("vocalbrook-streaming-") ? 1 : 0;
        }
        return count;
    };
    // The process-wide folder cannot be made: a conversion that used it would fail.
    const TemporaryFolder scratch;
    std::ofstream(scratch / "blocked") << "a file, not a folder";
    const auto previousScratch = vocalbrook::AudioSourceFactory::defaultTemporaryDirectory();
    vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(scratch / "blocked" / "work");
    constexpr int kSamples = 600 * 16000;
    std::vector<ScriptedToken> script;
    std::vector<double> expectedStarts;
    for (int frame = 5; frame + 20 < kSamples / 1280; frame += 12) {
        script.emplace_back(frame, 20 + static_cast<int>(script.size() % 500));
        expectedStarts.push_back((frame - 1) * 0.08);  // the default emission delay of one frame
    }
    script.emplace_back(script.back().frame + 3, 0);  // speech ends in a blank frame
    const auto floatWav = files / "long.wav";
    vocalbrook::testing::writeFloatWav(floatWav, vocalbrook::testing::scriptedAudio(kSamples, script));

    // Lossy and integer containers cannot carry the scripted tokens: quiet noise, no words.
    const auto noise = files / "noise.wav";
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 '" + noise.string() + "' synth 600 whitenoise vol 0.0005").c_str()), 0);
    const auto convert = [&](const std::string& name, const std::string& arguments) {
        const auto path = files / name;
        const std::string command = "ffmpeg -loglevel error -y -i '" + noise.string() + "' " + arguments + " > '"
                                    + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    };
    const auto flac = convert("long.flac", "-f flac -");
    const auto mp3 = convert("long.mp3", "-f mp3 -");
    const auto piped = convert("piped.wav", "-f wav -");  // the header announces no length

    {
        QSignalSpy progress(&engine, &ParakeetEngine::transcriptionProgressChanged);
        const auto segments = QCoro::waitFor(engine.transcribeSegments(floatWav));
        ASSERT_TRUE(segments) << segments.error();
        std::vector<double> starts;
        for (const auto& segment : *segments) {
            for (const auto& word : segment.words) starts.push_back(word.start);
        }
        ASSERT_EQ(starts.size(), expectedStarts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], expectedStarts[i], 1e-6) << i;
        EXPECT_EQ(engine.transcriptionProgress(), 1.0);
        EXPECT_GE(progress.count(), 1);
        EXPECT_EQ(spilled(), 0);
    }
    for (const auto& path : {flac, mp3, piped}) {
        SCOPED_TRACE(path.filename().string());
        const auto segments = QCoro::waitFor(engine.transcribeSegments(path));
        ASSERT_TRUE(segments) << segments.error();
        EXPECT_TRUE(segments->empty());
        EXPECT_EQ(spilled(), 0);
    }
    // A failure midway (the file vanished before conversion finished) leaves nothing behind either.
    const auto truncated = files / "truncated.flac";
    std::filesystem::copy_file(flac, truncated);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
    (void)QCoro::waitFor(engine.transcribeSegments(truncated));
    EXPECT_EQ(spilled(), 0);
    if (previousScratch) vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(*previousScratch);
}
