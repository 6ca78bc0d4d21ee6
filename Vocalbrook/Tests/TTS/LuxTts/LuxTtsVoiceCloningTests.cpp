#include <Vocalbrook/TTS/LuxTts/LuxTtsManager.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h>

#include "LuxTtsFixtures.h"
#include "TestFixtures.h"

#include <Vocalbrook/Shared/AudioConverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using testing::idRun;

void writeWav(const fs::path& file, const std::vector<float>& samples, double rate)
{
    const auto bytes = AudioWAV::data(samples, rate, false);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double rmsOf(const std::vector<float>& samples)
{
    double squares = 0.0;
    for (const float s : samples) squares += static_cast<double>(s) * s;
    return std::sqrt(squares / static_cast<double>(samples.size()));
}

// A real recording as the prompt: espeak-ng speaks a sentence into a 22.05 kHz WAV, which the
// manager reads and resamples to 24 kHz as it would any user's file.
class LuxTtsVoiceCloningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::writeStandInRepository(folder / "luxtts");
        spoken = folder / "spoken.wav";
        ASSERT_EQ(testing::runCommand({"espeak-ng", "-v", "en", "-s", "150", "-w", spoken.string(),
                                       "The quick brown fox jumps over the lazy dog."})
                      .exitCode,
                  0)
            << "espeak-ng failed";
        ASSERT_TRUE(manager.initialize());
    }

    static std::vector<float> at24k(const fs::path& file)
    {
        return AudioConverter(24000.0, false).resampleAudioFile(file).value();
    }

    testing::TemporaryFolder folder;
    LuxTtsManager manager{folder.path(), "gpu"};
    fs::path spoken;
    testing::ScopedLogCapture capture;
};

TEST_F(LuxTtsVoiceCloningTest, SpokenPromptMelMatchesNumpy)
{
    const auto prompt = at24k(spoken);
    ASSERT_GT(prompt.size(), 24'000U);
    const std::vector<float> used(prompt.begin(), prompt.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(prompt.size(), 120'000)));
    const auto mel = LuxTtsMelExtractor().extract(used);
    const auto reference = testing::twinMel(used);
    ASSERT_EQ(reference.size(), mel.size() * 100);
    // Channels above the recording's 11 kHz band included: they sit on the window's leakage.
    float worst = 0.0F;
    std::size_t worstAt = 0;
    for (std::size_t f = 0; f < mel.size(); ++f) {
        for (std::size_t c = 0; c < 100; ++c) {
            const float gap = std::abs(mel[f][c] - reference[f * 100 + c]);
            if (gap > worst) {
                worst = gap;
                worstAt = f * 100 + c;
            }
        }
    }
    EXPECT_LT(worst, 1e-4F) << "frame " << worstAt / 100 << ", channel " << worstAt % 100;
}

TEST_F(LuxTtsVoiceCloningTest, QuietRecordingIsRaisedForTheModelsAndReturnedToItsLevel)
{
    // The spoken file at rms 0.05, still at 22.05 kHz.
    auto quiet = AudioConverter(22050.0, false).resampleAudioFile(spoken).value();
    const double gain = 0.05 / rmsOf(quiet);
    for (auto& sample : quiet) sample = static_cast<float>(sample * gain);
    const fs::path quietFile = folder / "quiet.wav";
    writeWav(quietFile, quiet, 22050.0);

    for (const fs::path& file : {spoken, quietFile}) {
        const auto prompt = at24k(file);
        const auto result = manager.synthesize(idRun(30), file, idRun(40, 3), 1.0F, 5);
        ASSERT_TRUE(result) << describe(result.error());
        const auto expected = testing::twinSynthesis(prompt, idRun(40, 3), idRun(30), 1.0F, 5);
        ASSERT_EQ(result->samples.size(), expected.size()) << file;
        float worst = 0.0F;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(result->samples[i] - expected[i]));
        EXPECT_LT(worst, 2e-5F) << file;
    }
}

TEST_F(LuxTtsVoiceCloningTest, SilentAndTooShortRecordingsAreRefused)
{
    const fs::path silent = folder / "silent.wav";
    writeWav(silent, std::vector<float>(22050, 0.0F), 22050.0);
    const fs::path brief = folder / "brief.wav";
    writeWav(brief, std::vector<float>(127, 0.3F), 24000.0);
    EXPECT_EQ(std::get<LuxTtsError>(manager.synthesize(idRun(10), silent, idRun(20)).error()),
              LuxTtsError::invalidPromptAudio("prompt audio is silent"));
    EXPECT_EQ(std::get<LuxTtsError>(manager.synthesize(idRun(10), brief, idRun(20)).error()),
              LuxTtsError::invalidPromptAudio("prompt too short for one mel frame"));
}

}  // namespace
}  // namespace vocalbrook
