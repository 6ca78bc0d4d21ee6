#include <Vocalbrook/Shared/AudioMelSpectrogram.h>

#include <Vocalbrook/Shared/NumberText.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace vocalbrook {
namespace {

using Mel = AudioMelSpectrogram;
using testing::TemporaryFolder;

// A click every 160 samples (the hop), placed where the frames' windows peak (`phase`), over a
// little noise, all passed through the inverse of the pre-emphasis filter `shaping`: after
// pre-emphasis each frame is dominated by one click, whose spectrum is flat, so no band is nearly
// empty. A band that is nearly empty by chance (as in plain noise) would turn single-precision
// rounding of the transform into errors near the tolerance once the logarithm is taken.
std::vector<float> testSignal(std::size_t count, unsigned seed, float shaping, std::size_t phase = 0)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    std::uniform_real_distribution<float> loudness(0.3f, 0.6f);
    std::vector<float> samples(count);
    float shaped = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float excitation = (i % 160 == phase ? loudness(generator) : 0.0f) + noise(generator);
        shaped = shaping * shaped + excitation;
        samples[i] = shaped;
    }
    return samples;
}

std::vector<float> testSignal(std::size_t count, unsigned seed)
{
    return testSignal(count, seed, Mel::defaultPreemph);
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

// The numpy reference's jobs, run together in one interpreter; `add` answers where the features
// of its job will be once `run` returns.
class NumpyReference {
public:
    std::size_t add(const std::string& mode, const std::vector<float>& audio, const Mel::Configuration& c,
                    const std::vector<std::string>& extra = {})
    {
        const std::size_t job = m_results.size();
        const auto input = m_folder / ("audio-" + std::to_string(job) + ".f32");
        testing::writeFloats(input, audio);
        if (job > 0) m_command.emplace_back("--");
        const std::vector<std::string> arguments
            = {mode,
               input.string(),
               output(job).string(),
               "sample_rate=" + std::to_string(c.sampleRate),
               "n_mels=" + std::to_string(c.nMels),
               "n_fft=" + std::to_string(c.nFFT),
               "hop=" + std::to_string(c.hopLength),
               "win=" + std::to_string(c.winLength),
               "preemph=" + numbertext::shortest(c.preemph),
               "log_floor=" + numbertext::shortest(c.logFloor),
               std::string("floor_mode=") + (c.logFloorMode == Mel::LogFloorMode::additive ? "additive" : "clamped"),
               "periodic=" + flag(c.windowPeriodic)};
        m_command.insert(m_command.end(), arguments.begin(), arguments.end());
        m_command.insert(m_command.end(), extra.begin(), extra.end());
        m_results.emplace_back();
        return job;
    }

    void run()
    {
        const auto done = testing::runCommand(m_command);
        EXPECT_EQ(done.exitCode, 0) << "the numpy reference failed";
        for (std::size_t job = 0; job < m_results.size(); ++job) m_results[job] = testing::readFloats(output(job));
    }

    const std::vector<float>& features(std::size_t job) const { return m_results.at(job); }

private:
    std::filesystem::path output(std::size_t job) const
    {
        return m_folder / ("reference-" + std::to_string(job) + ".f32");
    }

    TemporaryFolder m_folder;
    std::vector<std::string> m_command{testing::python3, std::string(VOCALBROOK_TEST_DATA_DIR) + "/log_mel_reference.py"};
    std::vector<std::vector<float>> m_results;
};

Mel::Configuration recognisers()
{
    return {};
}

// An end-to-end diarizer's front end: no pre-emphasis, a clamped floor, a periodic window, and an
// FFT length that is not a power of two.
Mel::Configuration diarizer()
{
    Mel::Configuration c;
    c.nMels = 80;
    c.nFFT = 400;
    c.hopLength = 160;
    c.winLength = 400;
    c.preemph = 0.0f;
    c.logFloor = 1e-10f;
    c.logFloorMode = Mel::LogFloorMode::clamped;
    c.windowPeriodic = true;
    return c;
}

void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    double worst = 0.0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double difference = std::fabs(static_cast<double>(actual[i]) - expected[i]);
        if (difference > worst) {
            worst = difference;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, 1e-4) << what << ": worst at " << worstAt << ", " << actual[worstAt] << " against "
                           << expected[worstAt];
}

TEST(AudioMelSpectrogram, MatchesTheNumpyReference)
{
    struct Check {
        std::string what;
        std::vector<float> ours;
        std::size_t reference;
    };
    NumpyReference numpy;
    std::vector<Check> checks;
    const float lastSample = 0.25f;
    for (const auto& [name, configuration] :
         {std::pair{"recognisers", recognisers()}, std::pair{"diarizer", diarizer()}}) {
        const std::string prefix = std::string(name) + ", ";
        Mel mel(configuration);
        const std::vector<float> audio = testSignal(8123, 7, configuration.preemph);
        const std::vector<float> plain
            = testSignal(8123, 7, 0.0f, 200 % 160);  // compute(): no pre-emphasis, window from 0
        // Pre-padded frames peak nFFT/2 samples into the audio.
        const std::vector<float> shifted
            = testSignal(8123, 7, configuration.preemph, static_cast<std::size_t>(configuration.nFFT / 2 % 160));
        const std::string last = "last_sample=" + numbertext::shortest(lastSample);

        const auto flat = mel.computeFlat(audio, lastSample);
        ASSERT_EQ(flat.melLength, flat.numFrames) << name;
        checks.push_back({prefix + "computeFlat", flat.mel, numpy.add("flat", audio, configuration, {last})});

        const auto centred = mel.computeFlatTransposed(audio, lastSample, Mel::PaddingMode::center);
        checks.push_back({prefix + "computeFlatTransposed, centre", centred.mel,
                          numpy.add("transposed", audio, configuration, {last, "padding=center"})});

        const auto prePadded = mel.computeFlatTransposed(shifted, lastSample, Mel::PaddingMode::prePadded);
        checks.push_back({prefix + "computeFlatTransposed, pre-padded", prePadded.mel,
                          numpy.add("transposed", shifted, configuration, {last, "padding=prePadded"})});

        // Frames past the end of the signal hold ln(floor).
        const int extended = centred.melLength + 3;
        const auto longer = mel.computeFlatTransposed(audio, lastSample, Mel::PaddingMode::center, extended);
        checks.push_back({prefix + "computeFlatTransposed, more frames than the audio has", longer.mel,
                          numpy.add("transposed", audio, configuration,
                                    {last, "padding=center", "expected_frames=" + std::to_string(extended)})});

        // Into a caller's band-major array, the object's work buffers reused between the two.
        for (const auto& [mode, samples, padding] :
             {std::tuple{Mel::PaddingMode::center, &audio, "padding=center"},
              std::tuple{Mel::PaddingMode::prePadded, &shifted, "padding=prePadded"}}) {
            const int frames = mel.frameCount(samples->size(), mode);
            const auto bands = static_cast<std::size_t>(configuration.nMels);
            std::vector<float> bandMajor(static_cast<std::size_t>(frames) * bands, -1.0f);
            EXPECT_EQ(mel.computeInto(*samples, lastSample, mode, bandMajor.data(), 1, static_cast<std::size_t>(frames)), frames);
            std::vector<float> frameMajor(bandMajor.size());
            for (std::size_t t = 0; t < static_cast<std::size_t>(frames); ++t) {
                for (std::size_t b = 0; b < bands; ++b) frameMajor[t * bands + b] = bandMajor[b * static_cast<std::size_t>(frames) + t];
            }
            checks.push_back({prefix + "computeInto, " + padding, frameMajor,
                              numpy.add("transposed", *samples, configuration, {last, padding})});
        }

        const auto nested = mel.compute(plain);
        ASSERT_EQ(nested.mel.size(), 1u) << name;
        std::vector<float> rows;
        for (const auto& row : nested.mel[0]) rows.insert(rows.end(), row.begin(), row.end());
        checks.push_back({prefix + "compute", rows, numpy.add("nested", plain, configuration)});
    }
    numpy.run();
    for (const Check& check : checks) expectClose(check.ours, numpy.features(check.reference), check.what.c_str());
}

TEST(AudioMelSpectrogram, FrameCounts)
{
    Mel mel;
    struct Case {
        const char* name;
        std::size_t samples;
        Mel::PaddingMode mode;
        bool transposed;
        int frames;
    };
    const std::vector<Case> cases = {
        {"one second, centred", 16000, Mel::PaddingMode::center, false, 101},
        {"16100 samples, centred", 16100, Mel::PaddingMode::center, false, 102},
        {"pre-padded 400: (−112) / 160 truncates to 0", 400, Mel::PaddingMode::prePadded, true, 1},
        {"pre-padded 353", 353, Mel::PaddingMode::prePadded, true, 1},
        {"pre-padded 352: (−160) / 160 = −1", 352, Mel::PaddingMode::prePadded, true, 0},
        {"pre-padded 512", 512, Mel::PaddingMode::prePadded, true, 1},
        {"pre-padded 672", 672, Mel::PaddingMode::prePadded, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> audio(c.samples, 0.1f);
        const auto result
            = c.transposed ? mel.computeFlatTransposed(audio, 0.0f, c.mode) : mel.computeFlat(audio, 0.0f);
        EXPECT_EQ(result.melLength, c.frames);
        EXPECT_EQ(mel.frameCount(c.samples, c.mode), c.frames);
        if (c.frames == 0) {
            EXPECT_EQ(result.numFrames, 1);
            EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        }
    }
}

TEST(AudioMelSpectrogram, EmptyAudioGivesTheEmptyResults)
{
    Mel mel;
    for (const auto& result :
         {mel.computeFlat({}, 0.0f), mel.computeFlatTransposed({}, 0.0f, Mel::PaddingMode::center, 5)}) {
        EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(result.melLength, 0);
        EXPECT_EQ(result.numFrames, 1);
    }
    const auto nested = mel.compute({});
    EXPECT_TRUE(nested.mel.empty());
    EXPECT_EQ(nested.melLength, 0);
    // (N − 400) / 160 truncates toward zero: 399 samples still make one frame, 240 none.
    EXPECT_EQ(mel.compute(std::vector<float>(399, 0.1f)).melLength, 1);
    EXPECT_EQ(mel.compute(std::vector<float>(241, 0.1f)).melLength, 1);
    EXPECT_EQ(mel.compute(std::vector<float>(240, 0.1f)).melLength, 0);
}

TEST(AudioMelSpectrogram, PaddedSlotsHoldZeros)
{
    Mel::Configuration configuration;
    configuration.padTo = 8;
    Mel mel(configuration);
    const auto flat = mel.computeFlat(testSignal(16000, 3), 0.0f);
    ASSERT_EQ(flat.melLength, 101);
    ASSERT_EQ(flat.numFrames, 104);
    for (int j = 0; j < 128; ++j) {
        for (int t = 101; t < 104; ++t) EXPECT_EQ(flat.mel[static_cast<std::size_t>(j * 104 + t)], 0.0f);
        EXPECT_NE(flat.mel[static_cast<std::size_t>(j * 104 + 100)], 0.0f);
    }
    configuration.padTo = -3;
    EXPECT_EQ(Mel(configuration).padTo(), 1);
}

TEST(AudioMelSpectrogram, ExtraFramesHoldTheLogOfTheFloor)
{
    Mel mel;
    const auto result = mel.computeFlatTransposed(std::vector<float>(1600, 0.2f), 0.0f, Mel::PaddingMode::center, 40);
    ASSERT_EQ(result.melLength, 40);
    for (int j = 0; j < 128; ++j) EXPECT_NEAR(result.mel[static_cast<std::size_t>(39 * 128 + j)], -16.635532f, 1e-5f);
}

TEST(AudioMelSpectrogram, TheCarriedSampleOnlyChangesTheFirstPreEmphasisedSample)
{
    // Centred frames of 400 samples every 160: only frames 0 and 1 see the audio's first sample.
    Mel mel;
    const std::vector<float> audio = testSignal(3200, 11);
    const auto cold = mel.computeFlatTransposed(audio, 0.0f);
    const auto carried = mel.computeFlatTransposed(audio, 0.5f);
    ASSERT_EQ(cold.mel.size(), carried.mel.size());
    const auto frame = [](const Mel::FlatResult& result, int t) {
        return std::vector<float>(result.mel.begin() + t * 128, result.mel.begin() + (t + 1) * 128);
    };
    EXPECT_NE(frame(cold, 0), frame(carried, 0));
    EXPECT_NE(frame(cold, 1), frame(carried, 1));
    for (int t = 2; t < cold.melLength; ++t) EXPECT_EQ(frame(cold, t), frame(carried, t)) << t;
}

TEST(AudioMelSpectrogram, WindowShapes)
{
    const auto symmetric = Mel::hannWindow(400, false);
    EXPECT_EQ(symmetric.front(), 0.0f);
    EXPECT_NEAR(symmetric.back(), 0.0f, 1e-6f);
    EXPECT_NEAR(symmetric[199], symmetric[200], 1e-6f);
    EXPECT_LT(symmetric[199], 1.0f);
    const auto periodic = Mel::hannWindow(400, true);
    EXPECT_EQ(periodic.front(), 0.0f);
    EXPECT_NEAR(periodic[200], 1.0f, 1e-6f);
    EXPECT_TRUE(Mel::hannWindow(0, false).empty());
    EXPECT_EQ(Mel().getHannWindow(), symmetric);
}

TEST(AudioMelSpectrogram, FilterbankShape)
{
    const auto bank = Mel::melFilterbank(512, 128, 16000, 0.0f, 8000.0f);
    ASSERT_EQ(bank.size(), 128u);
    // Triangle m spans the m-th to (m+2)-th of the mel points; its height is at most 2 / (r − l).
    const auto melToHz
        = [](float m) { return m < 15.000001f ? m * 66.666664f : 1000.0f * std::exp((m - 15.000001f) * 0.068751775f); };
    const float melMax = std::log(8000.0f / 1000.0f) / 0.068751775f + 15.000001f;
    for (std::size_t m = 0; m < bank.size(); ++m) {
        ASSERT_EQ(bank[m].size(), 257u);
        EXPECT_EQ(bank[m][0], 0.0f);
        const float left = melToHz(melMax * static_cast<float>(m) / 129.0f);
        const float right = melToHz(melMax * static_cast<float>(m + 2) / 129.0f);
        for (const float weight : bank[m]) EXPECT_LE(weight, 2.0f / (right - left) * 1.0001f);
    }
    EXPECT_EQ(Mel().getFilterbank(), bank);
}

TEST(AudioMelSpectrogram, DefaultsAreTheRecognisersFrontEnd)
{
    const Mel mel;
    EXPECT_EQ(mel.sampleRate(), 16000);
    EXPECT_EQ(mel.nFFT(), 512);
    EXPECT_EQ(mel.hopLength(), 160);
    EXPECT_EQ(mel.winLength(), 400);
    EXPECT_EQ(mel.nMels(), 128);
    EXPECT_EQ(mel.fMin(), 0.0f);
    EXPECT_EQ(mel.fMax(), 8000.0f);
    EXPECT_EQ(mel.preemph(), 0.97f);
    EXPECT_EQ(mel.logFloor(), 5.9604645e-08f);
    EXPECT_EQ(mel.logFloorMode(), Mel::LogFloorMode::additive);
    EXPECT_EQ(mel.padValue(), 0.0f);
    EXPECT_FALSE(mel.windowPeriodic());
    EXPECT_TRUE(mel.hasFFTSetup());
}

TEST(AudioMelSpectrogram, WithoutATransformEveryValueIsTheFloor)
{
    Mel::Configuration configuration;
    configuration.nFFT = 0;
    configuration.winLength = 0;
    Mel mel(configuration);
    EXPECT_FALSE(mel.hasFFTSetup());
    const auto result = mel.computeFlat(std::vector<float>(1600, 0.5f), 0.0f);
    ASSERT_GT(result.melLength, 0);
    for (const float value : result.mel) EXPECT_NEAR(value, std::log(5.9604645e-08f), 1e-5f);
}

}  // namespace
}  // namespace vocalbrook
