// The FSMN voice-activity detector end to end: the hub downloads a stand-in of the public export
// from nginx and assembles the preprocessor (filter bank, LFR, CMVN from vad.mvn) and the scorer;
// probabilities and segments match a twin made of torchaudio's kaldi.fbank and numpy.

#include "Support/NginxHubFixture.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/PublicModelSets.h"
#include "Vocalbrook/VAD/Fsmn/FsmnVadManager.h"

#include <OnnxTestModels.h>
#include <TestFixtures.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numbers>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;
namespace fs = std::filesystem;

namespace {

struct Twin {
    std::vector<float> silence;
    std::vector<FsmnVadSegment> segments;
};

class FsmnVad : public hubtest::NginxHubTest {
protected:
    void SetUp() override
    {
        NginxHubTest::SetUp();
        const auto made = vbt::runCommand({vbt::python3, VOCALBROOK_FSMN_REFERENCE, "release", release.path().string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        set = *publicModelSet(Repo::fsmnVad);
        std::map<std::string, std::string> files;
        for (const std::string& path : set.sources.at(0).files) files[path] = hubtest::readFile(release / path);
        hubtest::publishRepository(www.path(), set.sources.at(0).repository, set.sources.at(0).revision, files);
    }

    // Silence with a 440 Hz tone over each [start, end) in seconds.
    static std::vector<float> recording(double seconds, std::vector<std::pair<double, double>> speech)
    {
        std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
        for (const auto& [start, end] : speech) {
            for (auto i = static_cast<std::size_t>(start * 16000); i < static_cast<std::size_t>(end * 16000) && i < samples.size(); ++i) {
                samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
            }
        }
        return samples;
    }

    Twin twin(const std::vector<float>& samples)
    {
        const fs::path audio = release / "audio.f32";
        std::ofstream(audio, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
        const auto result = vbt::runCommand({vbt::python3, VOCALBROOK_FSMN_REFERENCE, "detect", audio.string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const auto document = nlohmann::json::parse(result.output);
        Twin out;
        out.silence = document.at("silence").get<std::vector<float>>();
        for (const auto& pair : document.at("segments")) out.segments.push_back({pair[0], pair[1]});
        return out;
    }

    std::unique_ptr<FsmnVadManager> load()
    {
        auto manager = FsmnVadManager::load({}, models.path());
        EXPECT_TRUE(manager) << manager.error().userMessage();
        return manager ? std::move(*manager) : nullptr;
    }

    fs::path folder() const { return models / "fsmn-vad"; }

    hubtest::TestFolder release;
    PublicModelSet set;
};

TEST_F(FsmnVad, SpeechIsFoundAsTheTwinFindsIt)
{
    const auto manager = load();
    ASSERT_TRUE(manager);
    const std::vector<float> samples = recording(12.0, {{1.0, 3.2}, {5.0, 5.6}, {8.0, 11.0}});
    const Twin expected = twin(samples);
    const auto silence = manager->silenceProbabilities(samples);
    ASSERT_TRUE(silence) << silence.error().userMessage();
    ASSERT_EQ(silence->size(), expected.silence.size());
    for (std::size_t i = 0; i < silence->size(); ++i) EXPECT_NEAR((*silence)[i], expected.silence[i], 1e-3) << i;
    const auto segments = manager->detect(samples);
    ASSERT_TRUE(segments);
    EXPECT_EQ(*segments, expected.segments);
    ASSERT_EQ(segments->size(), 3U);
    EXPECT_EQ(segments->front().startMs, 760);  // 1.0 s less 210 ms, plus the first frames' reach

    // Through a file: the same recording written as 16-bit WAV and read back at 16 kHz.
    const fs::path wav = release / "speech.wav";
    ASSERT_EQ(vbt::runCommand({"sox", "-q", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", "4",
                               "sine", "440", "vol", "0.3"}).exitCode, 0);
    const auto fromFile = manager->detect(wav);
    ASSERT_TRUE(fromFile) << fromFile.error().userMessage();
    // 4 s hold 398 whole frames; the segment is still open when they run out.
    EXPECT_EQ(*fromFile, (std::vector<FsmnVadSegment>{{0, 3980}}));
}

TEST_F(FsmnVad, LongRecordingsAreChunkedWithoutRepeatedFrames)
{
    const auto manager = load();
    ASSERT_TRUE(manager);
    // 35 s: a full chunk and a second one whose first two frames repeat the first's last two.
    const std::vector<float> samples = recording(35.0, {{2.0, 10.0}, {29.0, 32.0}});
    const Twin expected = twin(samples);
    const auto silence = manager->silenceProbabilities(samples);
    ASSERT_TRUE(silence);
    ASSERT_EQ(silence->size(), expected.silence.size());
    ASSERT_EQ(silence->size(), 3498U);
    for (std::size_t i = 0; i < silence->size(); ++i) {
        // The last two kept frames of a chunk see its end, not the next samples.
        if (i == 3048 || i == 3049) continue;
        EXPECT_NEAR((*silence)[i], expected.silence[i], 1e-3) << i;
    }
    EXPECT_EQ(manager->detect(samples).value(), expected.segments);

    // A second chunk of two frames ends the loop: only the first chunk's frames.
    const std::vector<float> edge = recording(488'330.0 / 16000.0, {{3.0, 6.0}});
    const auto edgeSilence = manager->silenceProbabilities(edge);
    ASSERT_TRUE(edgeSilence);
    EXPECT_EQ(edgeSilence->size(), 3050U);

    // Nothing and almost nothing: no frames, no segments.
    EXPECT_TRUE(manager->detect(std::vector<float>{}).value().empty());
    EXPECT_TRUE(manager->detect(std::vector<float>(300, 0.5F)).value().empty());

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(manager->detect(samples, stop.get_token()).error(), ASRError::cancelled());
}

// A scorer that reads every row it is given, padding included: each frame's silence column holds
// the mean of the whole features tensor, so rows an earlier chunk left behind would show.
constexpr const char* kWholeChunkScorer = R"(
fsmn_whole (float[1,T,400] speech, float[1,128,19,1] in_cache0, float[1,128,19,1] in_cache1,
            float[1,128,19,1] in_cache2, float[1,128,19,1] in_cache3)
    => (float[1,T,248] logits, float[1,128,19,1] out_cache0, float[1,128,19,1] out_cache1,
        float[1,128,19,1] out_cache2, float[1,128,19,1] out_cache3)
<float[1] nothing = {0.0}, int64[3] across = {1, 1, 248}>
{
    total = ReduceMean <keepdims = 1> (speech)
    frame = ReduceMean <axes = [2], keepdims = 1> (speech)
    none = Mul (frame, nothing)
    each = Add (none, total)
    logits = Tile (each, across)
    out_cache0 = Identity (in_cache0)
    out_cache1 = Identity (in_cache1)
    out_cache2 = Identity (in_cache2)
    out_cache3 = Identity (in_cache3)
}
)";

TEST_F(FsmnVad, AChunkInAnEarlierChunksBucketIsPaddedWithZeros)
{
    ASSERT_TRUE(load());
    auto models = FsmnVadModels::load(folder());
    ASSERT_TRUE(models) << models.error().userMessage();
    const fs::path scorerFolder = folder() / ModelNames::FsmnVad::scorerFile;
    const fs::path whole = vbt::writeCompiledModel(release.path(), "WholeChunk.mlmodelc", kWholeChunkScorer,
                                                   hubtest::readFile(scorerFolder / "coremldata.bin"));
    auto scorer = MLModel::load(whole);
    ASSERT_TRUE(scorer) << scorer.error().userMessage();
    models->scorer = std::move(*scorer);
    const FsmnVadManager manager(*models);

    // 56 s: a full chunk, then 2,550 frames, which take the same 3,072-row bucket; alone, the
    // second chunk's samples give that chunk with fresh padding.
    const std::vector<float> samples = recording(56.0, {{2.0, 10.0}, {35.0, 50.0}});
    const std::size_t secondStart = 3048 * 160;
    const auto together = manager.silenceProbabilities(samples);
    const auto alone = manager.silenceProbabilities(std::span<const float>(samples).subspan(secondStart));
    ASSERT_TRUE(together && alone);
    ASSERT_EQ(alone->size(), 2550U);
    ASSERT_EQ(together->size(), 3048 + alone->size());
    for (std::size_t i = 2; i < alone->size(); ++i) EXPECT_FLOAT_EQ((*together)[3048 + i], (*alone)[i]) << i;
}

TEST_F(FsmnVad, ModelsAreReusedFoundAndChecked)
{
    ASSERT_TRUE(FsmnVadModels::download(false, {}, models.path()));
    const std::size_t first = fileRequests().size();
    ASSERT_EQ(first, 2U);
    ASSERT_TRUE(FsmnVadModels::download(false, {}, models.path()));
    EXPECT_EQ(fileRequests().size(), first);
    EXPECT_FALSE(logs.matching("FSMN-VAD models already present at: " + folder().string()).empty());

    // A changed vad.mvn is fetched again.
    std::ofstream(folder() / "sources" / "fsmn" / "vad.mvn", std::ios::app) << " ";
    ASSERT_TRUE(FsmnVadModels::download(false, {}, models.path()));
    EXPECT_EQ(fileRequests().size(), first + 2);
    ASSERT_TRUE(FsmnVadModels::download(true, {}, models.path()));
    EXPECT_EQ(fileRequests().size(), first + 4);

    // The preprocessor is looked for first; the scorer may be a package.
    const fs::path local = release / "local";
    fs::create_directories(local);
    fs::copy(folder() / "FsmnVad.mlmodelc", local / "FsmnVad.mlpackage", fs::copy_options::recursive);
    const auto missing = FsmnVadModels::load(local);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().userMessage(), "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
    fs::copy(folder() / "FsmnVadPreprocessor.mlmodelc", local / "FsmnVadPreprocessor.mlmodelc", fs::copy_options::recursive);
    const auto loaded = FsmnVadModels::load(local);
    ASSERT_TRUE(loaded) << loaded.error().userMessage();

    // A preprocessor with a 5 ms hop gives more frames than the scorer takes: refused, not cut.
    const fs::path description = local / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin";
    auto document = nlohmann::json::parse(hubtest::readFile(description));
    document["program"]["parameters"]["frameShiftMs"] = 5.0;
    hubtest::writeFile(description, document.dump());
    const auto fine = FsmnVadModels::load(local);
    ASSERT_TRUE(fine);
    const auto refused = FsmnVadManager(*fine).detect(recording(20.0, {{1.0, 2.0}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ASRError::Kind::processingFailed);
    EXPECT_NE(refused.error().message.find("more than the scorer's 3072"), std::string::npos) << refused.error().message;
}

}  // namespace
