#include "PocketTtsPackFixture.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

namespace vocalbrook::testing {

void writeStandInPack(const std::filesystem::path& languageRoot, int layers, int eosAt, bool stateModel, int voicePositions)
{
    std::vector<std::string> command{python3, std::string(VOCALBROOK_POCKET_TTS_TEST_DIR) + "/make_pocket_tts_pack.py",
                                     languageRoot.string(), "--layers", std::to_string(layers), "--eos-at", std::to_string(eosAt),
                                     "--voice-positions", std::to_string(voicePositions)};
    if (stateModel) command.push_back("--state-model");
    const CommandResult result = runCommand(command);
    ASSERT_EQ(result.exitCode, 0) << "make_pocket_tts_pack.py failed";
}

}  // namespace vocalbrook::testing
