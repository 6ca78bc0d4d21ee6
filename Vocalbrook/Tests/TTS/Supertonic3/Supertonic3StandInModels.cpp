#include "Supertonic3StandInModels.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

namespace vocalbrook::testing {

namespace fs = std::filesystem;

const fs::path& supertonic3StandIns()
{
    static const TemporaryFolder folder;
    static const bool made = [] {
        for (const char* layout : {"coreml", "public"}) {
            const CommandResult result = runCommand({python3, std::string(VOCALBROOK_SUPERTONIC3_TEST_DIR) + "/make_supertonic3_models.py",
                                                     (folder / layout).string(), "--layout", layout});
            EXPECT_EQ(result.exitCode, 0) << "make_supertonic3_models.py failed";
            if (result.exitCode != 0) return false;
        }
        return true;
    }();
    (void)made;
    return folder.path();
}

fs::path installSupertonic3Repository(const fs::path& root)
{
    const fs::path folder = root / "supertonic-3";
    fs::create_directories(root);
    fs::copy(supertonic3StandIns() / "coreml", folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return folder;
}

Supertonic3VoiceStyle supertonic3Style(float seconds)
{
    return {"stand-in", std::vector<float>(12800, 0.0f), {1, 50, 256}, std::vector<float>(128, seconds / 128.0f), {1, 8, 16}};
}

}  // namespace vocalbrook::testing
