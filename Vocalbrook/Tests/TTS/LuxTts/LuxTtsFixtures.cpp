#include "LuxTtsFixtures.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vocalbrook::testing {

namespace {

const std::string scriptDir = VOCALBROOK_LUXTTS_TEST_DIR;

std::string joined(const std::vector<std::int64_t>& ids)
{
    std::string text;
    for (const auto id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

}  // namespace

void writeStandInRepository(const std::filesystem::path& repoFolder, const std::string& variants)
{
    const auto result = runCommand({python3, scriptDir + "/make_luxtts_pack.py", repoFolder.string(), "--variants", variants});
    ASSERT_EQ(result.exitCode, 0) << "make_luxtts_pack.py failed";
}

std::vector<float> twinMel(const std::vector<float>& samples)
{
    const TemporaryFolder folder;
    writeFloats(folder / "in.f32", samples);
    const auto result = runCommand({python3, scriptDir + "/luxtts_twin.py", "mel", (folder / "in.f32").string(),
                                    (folder / "out.f32").string()});
    EXPECT_EQ(result.exitCode, 0) << "luxtts_twin.py mel failed";
    return result.exitCode == 0 ? readFloats(folder / "out.f32") : std::vector<float>{};
}

std::vector<float> twinSynthesis(const std::vector<float>& samples, const std::vector<std::int64_t>& promptIds,
                                 const std::vector<std::int64_t>& textIds, float speed, std::uint64_t seed)
{
    const TemporaryFolder folder;
    writeFloats(folder / "in.f32", samples);
    std::array<char, 64> speedText{};
    std::snprintf(speedText.data(), speedText.size(), "%.9g", static_cast<double>(speed));
    const auto result = runCommand({python3, scriptDir + "/luxtts_twin.py", "synth", (folder / "in.f32").string(),
                                    (folder / "out.f32").string(), joined(promptIds), joined(textIds), speedText.data(),
                                    std::to_string(seed)});
    EXPECT_EQ(result.exitCode, 0) << "luxtts_twin.py synth failed";
    return result.exitCode == 0 ? readFloats(folder / "out.f32") : std::vector<float>{};
}

std::vector<float> promptTone(std::size_t count, float rms)
{
    std::vector<float> samples(count);
    std::uint32_t state = 12345;
    double sumOfSquares = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525U + 1013904223U;
        const double jitter = (static_cast<double>(state >> 8U) / 16777216.0 - 0.5) * 0.2;
        const double t = static_cast<double>(i) / 24000.0;
        samples[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * t)
                                        + 0.5 * std::sin(2.0 * std::numbers::pi * 1330.0 * t) + jitter);
        sumOfSquares += static_cast<double>(samples[i]) * samples[i];
    }
    const double gain = rms / std::sqrt(sumOfSquares / static_cast<double>(count));
    for (auto& sample : samples) sample = static_cast<float>(sample * gain);
    return samples;
}

std::vector<std::int64_t> idRun(std::size_t count, std::int64_t first)
{
    std::vector<std::int64_t> ids(count);
    for (std::size_t i = 0; i < count; ++i) ids[i] = first + static_cast<std::int64_t>(i % 60);
    return ids;
}

}  // namespace vocalbrook::testing
