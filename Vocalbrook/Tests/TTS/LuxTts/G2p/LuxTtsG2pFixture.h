#pragma once

#include "TestFixtures.h"

#include "Vocalbrook/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace vocalbrook::testing {

// The hand-made resources of make_luxtts_g2p_resources.py, written once per test program, and the
// front end built from the good pair.
class LuxTtsG2pResources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<TemporaryFolder>();
        const CommandResult made = runCommand({python3, std::string(VOCALBROOK_LUXTTS_G2P_TEST_DIR) + "/make_luxtts_g2p_resources.py",
                                               s_folder->path().string()});
        ASSERT_EQ(made.exitCode, 0) << "make_luxtts_g2p_resources.py failed";
        auto built = LuxTtsG2p::load(goodLexicon(), goodAux());
        ASSERT_TRUE(built.has_value()) << built.error().description();
        s_g2p = std::make_unique<LuxTtsG2p>(std::move(*built));
    }

    static void TearDownTestSuite()
    {
        s_g2p.reset();
        s_folder.reset();
    }

    static std::filesystem::path file(const char* name) { return s_folder->path() / name; }
    static std::filesystem::path goodFolder() { return s_folder->path() / "good"; }
    static std::filesystem::path goodLexicon() { return goodFolder() / LuxTtsG2p::lexiconFileName; }
    static std::filesystem::path goodAux() { return goodFolder() / LuxTtsG2p::auxFileName; }
    static const LuxTtsG2p& g2p() { return *s_g2p; }

private:
    static inline std::unique_ptr<TemporaryFolder> s_folder;
    static inline std::unique_ptr<LuxTtsG2p> s_g2p;
};

}  // namespace vocalbrook::testing
