// Models the settings keep in use, their purpose texts, and the model folder sweeps.
#include "Inference/InstalledModelInventory.h"
#include "Inference/ModelFolderCleanup.h"

#include "TemporaryFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using LlamaModelCatalog::Entry;
using LlamaModelCatalog::Role;

namespace {

Entry entry(std::string id, Role role, std::string stableID)
{
    Entry e;
    e.id = std::move(id);
    e.role = role;
    e.manifestStableID = std::move(stableID);
    return e;
}

}  // namespace

TEST(InstalledModelInventory, InUseStableIDs)
{
    const std::vector<Entry> catalog{entry("gemma4:e2b-it-qat", Role::chat, "llama.gemma4.e2b"),
                                     entry("gemma4:e4b-it-qat", Role::chat, "llama.gemma4.e4b"),
                                     entry("qwen3-embedding:0.6b", Role::embedding, "llama.qwen3.embed"),
                                     entry("orphan", Role::embedding, "")};
    struct Case {
        const char* name;
        bool diarize;
        bool vad;
        std::string chat;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"nothing chosen", false, false, "unknown", {"brook.parakeet.ultra", "llama.qwen3.embed"}},
        {"everything on",
         true,
         true,
         "gemma4:e4b-it-qat",
         {"brook.parakeet.ultra", "brook.offline.diarization", "brook.silero.vad.v6.2.1", "llama.gemma4.e4b",
          "llama.qwen3.embed"}},
        {"chat id case differs", false, true, "GEMMA4:E2B-IT-QAT",
         {"brook.parakeet.ultra", "brook.silero.vad.v6.2.1", "llama.qwen3.embed"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstalledModelInventory::inUseStableIDs(c.diarize, c.vad, c.chat, catalog), c.expected) << c.name;
    }
    EXPECT_EQ(InstalledModelInventory::inUseStableIDs(false, false, "x", {}),
              std::set<std::string>{"brook.parakeet.ultra"});
}

TEST(InstalledModelInventory, Purpose)
{
    struct Case {
        const char* feature;
        const char* role;
        const char* expected;
    };
    const Case cases[] = {
        {"summary", "embedding", "Summaries"},  {"transcription", "vad", "Speakers"},
        {"transcription", "diarization", "Speakers"}, {"transcription", "VAD", "Transcription"},
        {"transcription", "asr", "Transcription"},   {"ask", "chat", "Ask"},
        {"SEARCH", "x", "Search"},                   {"live captions\tnow", "x", "Live Captions\tNow"},
        {"", "x", ""},                               {"Summary", "chat", "Summary"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstalledModelInventory::purpose(c.feature, c.role), c.expected) << c.feature << "/" << c.role;
    }
}

TEST(LegacyCaptionModelCleanup, RemovesLegacyFoldersThenEmptyParents)
{
    const auto legacy = {"parakeet-eou-streaming", "nemotron-multilingual", "parakeet-tdt-0.6b-v3"};
    struct Case {
        const char* name;
        bool keepOther;
        bool withModels;
        int removed;
        bool modelsLeft;
        bool rootLeft;
    };
    const Case cases[] = {
        {"only legacy and .DS_Store", false, true, 3, false, false},
        {"another model stays", true, true, 3, true, true},
        {"no Models folder", false, false, 0, false, false},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        const auto root = folder / "Vocalbrook";
        fs::create_directories(root);
        std::ofstream(root / ".DS_Store") << "x";
        if (c.withModels) {
            for (const char* name : legacy) {
                fs::create_directories(root / "Models" / name / "inner");
            }
            std::ofstream(root / "Models" / ".DS_Store") << "x";
            if (c.keepOther) {
                fs::create_directories(root / "Models" / "current-model");
            }
        }
        EXPECT_EQ(LegacyCaptionModelCleanup::sweep(root), c.removed) << c.name;
        EXPECT_EQ(fs::exists(root / "Models"), c.modelsLeft) << c.name;
        EXPECT_EQ(fs::exists(root), c.rootLeft) << c.name;
    }
    EXPECT_EQ(LegacyCaptionModelCleanup::sweep(std::nullopt), 0);
}

TEST(RetiredModelCleanup, RemovesRetiredReleasesAndCountsOnlyThose)
{
    TemporaryFolder folder;
    const auto pinned = folder / "pinned-models.noindex";
    const auto data = folder / "data";
    fs::create_directories(pinned / "whisper-tiny-0f63a7800b00" / "x");
    fs::create_directories(pinned / "parakeet-tdt-v3-7dd20fe6b179");
    fs::create_directories(pinned / "current-release");
    fs::create_directories(data / "whisperkit-models");
    const auto abandoned = pinned / ".partial" / "r-0A1B2C3D-0000-4000-8000-000000000001";
    fs::create_directories(abandoned);
    EXPECT_EQ(RetiredModelCleanup::sweep(pinned, data), 3);
    EXPECT_FALSE(fs::exists(pinned / "whisper-tiny-0f63a7800b00"));
    EXPECT_FALSE(fs::exists(data / "whisperkit-models"));
    EXPECT_TRUE(fs::exists(pinned / "current-release"));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_EQ(RetiredModelCleanup::sweep(pinned, data), 0);
    EXPECT_TRUE(fs::exists(data));
}

TEST(RetiredModelCleanup, AFolderThatCannotGoIsSkipped)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores folder permissions";
    }
    TemporaryFolder folder;
    const auto pinned = folder / "pinned";
    fs::create_directories(pinned / "whisper-small-0f63a7800b00" / "locked" / "file-parent");
    std::ofstream(pinned / "whisper-small-0f63a7800b00" / "locked" / "file-parent" / "f") << "x";
    fs::create_directories(pinned / "whisper-base-0f63a7800b00");
    ::chmod((pinned / "whisper-small-0f63a7800b00" / "locked" / "file-parent").c_str(), 0500);
    EXPECT_EQ(RetiredModelCleanup::sweep(pinned, folder / "data"), 1);
    EXPECT_TRUE(fs::exists(pinned / "whisper-small-0f63a7800b00"));
    EXPECT_FALSE(fs::exists(pinned / "whisper-base-0f63a7800b00"));
    ::chmod((pinned / "whisper-small-0f63a7800b00" / "locked" / "file-parent").c_str(), 0700);
}
