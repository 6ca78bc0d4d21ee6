#include "Vocalbrook/TTS/Shared/LexiconAssetCache.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vocalbrook {
namespace {

namespace vbt = vocalbrook::testing;
using Tokens = std::vector<std::string>;

class LexiconAssetCacheTest : public ::testing::Test {
protected:
    void write(const std::string& json, const std::string& folder = "kokoro") const
    {
        std::filesystem::create_directories(m_folder / folder);
        std::ofstream(m_folder / folder / LexiconAssetCache::fileName) << json;
    }
    std::filesystem::path folder(const std::string& name = "kokoro") const { return m_folder / name; }

    vbt::TemporaryFolder m_folder;
};

TEST_F(LexiconAssetCacheTest, KeepsOnlyAllowedTokensAndEveryWord)
{
    write(R"({"lower": {"hello": ["h", "ə", "X", "l", "oʊ", "h"], "zzz": ["X", "Y"]},
              "caseSensitive": {"NASA": ["n", "æ", "s", "ə"]}, "extra": 1})");
    LexiconAssetCache cache;
    ASSERT_TRUE(cache.ensureLoaded(folder(), {"h", "ə", "l", "oʊ", "n", "s"}));
    const auto tables = cache.lexicons();
    EXPECT_EQ(tables.word.at("hello"), (Tokens{"h", "ə", "l", "oʊ", "h"}));
    EXPECT_EQ(tables.word.at("zzz"), Tokens{});
    EXPECT_EQ(tables.caseSensitive.at("NASA"), (Tokens{"n", "s", "ə"}));

    // Loaded: a second call reads nothing and keeps the first tables.
    write(R"({"lower": {"other": ["h"]}, "caseSensitive": {"X": ["h"]}})", "elsewhere");
    ASSERT_TRUE(cache.ensureLoaded(folder("elsewhere"), {}));
    EXPECT_EQ(cache.lexicons().word.size(), 2U);
    EXPECT_EQ(cache.lexicons().word.at("hello").size(), 5U);

    LexiconAssetCache emptyAllowed;
    ASSERT_TRUE(emptyAllowed.ensureLoaded(folder(), {}));
    EXPECT_EQ(emptyAllowed.lexicons().word.at("hello"), Tokens{});
}

TEST_F(LexiconAssetCacheTest, AnEmptyCaseSensitiveTableIsReadAgainEachTime)
{
    write(R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    ASSERT_TRUE(cache.ensureLoaded(folder(), {"x"}));
    write(R"({"lower": {"b": ["y"]}, "caseSensitive": {}})");
    ASSERT_TRUE(cache.ensureLoaded(folder(), {"y"}));
    EXPECT_EQ(cache.lexicons().word.count("a"), 0U);
    EXPECT_EQ(cache.lexicons().word.at("b"), Tokens{"y"});
}

TEST_F(LexiconAssetCacheTest, FailuresSayWhyAndLeaveTheRightState)
{
    LexiconAssetCache cache;
    const auto missing = cache.ensureLoaded(folder(), {"x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)"));

    write(R"({"lower": {}, "caseSensitive": {"A": ["x"]}})");
    const auto empty = cache.ensureLoaded(folder(), {"x"});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text, "us_lexicon_cache.json had no entries within the allowed token set");

    const char* broken[] = {
        R"({"lower": {"a": ["x"]}})",
        R"({"lower": {"a": "x"}, "caseSensitive": {}})",
        R"({"lower": {"a": [1]}, "caseSensitive": {}})",
        R"({"lower": [], "caseSensitive": {}})",
        R"({"lower": {"a": ["x"]}, "caseSensitive": {})",
        "",
    };
    for (const char* json : broken) {
        // Loaded first, so a failed reload shows it empties the tables.
        LexiconAssetCache loaded;
        write(R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
        ASSERT_TRUE(loaded.ensureLoaded(folder(), {"x"}));
        write(json);
        const auto result = loaded.ensureLoaded(folder(), {"x"});
        ASSERT_FALSE(result) << json;
        EXPECT_EQ(result.error().kind, TTSError::Kind::processingFailed);
        EXPECT_TRUE(result.error().text.starts_with("Failed to load lexicon cache: ")) << result.error().text;
        EXPECT_GT(result.error().text.size(), std::string("Failed to load lexicon cache: ").size());
        EXPECT_TRUE(loaded.lexicons().word.empty()) << json;
    }

    // A failure that is not a decoding one leaves loaded tables as they were.
    write(R"({"lower": {"a": ["x"]}, "caseSensitive": {}})");
    ASSERT_TRUE(cache.ensureLoaded(folder(), {"x"}));
    write(R"({"lower": {}, "caseSensitive": {}})");
    ASSERT_FALSE(cache.ensureLoaded(folder(), {"x"}));
    EXPECT_EQ(cache.lexicons().word.at("a"), Tokens{"x"});
}

TEST_F(LexiconAssetCacheTest, ConcurrentCallersAllSeeOneLoad)
{
    write(R"({"lower": {"a": ["x"]}, "caseSensitive": {"A": ["x"]}})");
    LexiconAssetCache cache;
    std::vector<std::jthread> callers;
    std::atomic<int> succeeded = 0;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            if (cache.ensureLoaded(folder(), {"x"})) ++succeeded;
        });
    }
    callers.clear();
    EXPECT_EQ(succeeded.load(), 8);
    EXPECT_EQ(cache.lexicons().caseSensitive.at("A"), Tokens{"x"});
}

}  // namespace
}  // namespace vocalbrook
