#include "NeuTtsPackFixture.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

namespace vocalbrook::testing {

void writeNeuTtsPack(const std::filesystem::path& repoDir, const std::vector<std::string>& options)
{
    std::vector<std::string> command{python3, std::string(VOCALBROOK_NEUTTS_TEST_DIR) + "/make_neutts_pack.py", repoDir.string()};
    command.insert(command.end(), options.begin(), options.end());
    const CommandResult result = runCommand(command);
    ASSERT_EQ(result.exitCode, 0) << "make_neutts_pack.py failed";
}

std::vector<std::int64_t> expectedGreedyTokens(std::int64_t promptLength, std::int64_t idSum, std::int64_t endAt)
{
    constexpr std::int64_t codebook = 65536;
    std::vector<std::int64_t> tokens;
    const auto pick = [&](std::int64_t code, std::int64_t position) {
        const bool endOnTop = position >= endAt;
        return endOnTop && tokens.size() >= 50 ? neuTtsEnd : neuTtsSpeech0 + code % codebook;
    };
    const std::int64_t P = promptLength;
    std::int64_t token = pick(5 * P + idSum, P);
    tokens.push_back(token);
    std::int64_t position = P;
    std::int64_t previous = P + 1;  // kv_k block 1 as seeded, at slot P - 1
    while (token != neuTtsEnd) {
        const std::int64_t s = P + 82 + previous;  // kv_k_0 slot 0 = P, kv_v_27 slot 0 = 3·27 + 1
        const std::int64_t code = 7 * token + 13 * position + s;
        const std::int64_t fedAt = position;
        previous = token % 1000;
        if (++position == 2047) break;
        token = pick(code, fedAt);
        tokens.push_back(token);
    }
    return tokens;
}

}  // namespace vocalbrook::testing
