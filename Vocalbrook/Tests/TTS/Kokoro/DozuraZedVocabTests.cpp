#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedVocab.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int32_t>;

fs::path writeFile(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

DozuraZedError engineError(const DozuraZedAssetError& error)
{
    EXPECT_TRUE(std::holds_alternative<DozuraZedError>(error)) << userMessage(error);
    return std::holds_alternative<DozuraZedError>(error) ? std::get<DozuraZedError>(error) : DozuraZedError{};
}

// A vocabulary as published, with members the reader must skip: a two-character name, an empty
// name, a text id and a fractional id; "Å" written decomposed and "ã" composed.
constexpr std::string_view kVocabJson = R"({
  "a": 43, "b": 44, "ˈ": 156, "ɑ": 69, "ã": 90, "A\u030a": 91, " ": 16,
  "ab": 7, "": 8, "c": "45", "d": 46.5, "e": 47.0, "f": -3
})";

class DozuraZedVocabTest : public ::testing::Test {
protected:
    DozuraZedVocab load()
    {
        auto vocab = DozuraZedVocab::load(writeFile(m_folder / "vocab.json", kVocabJson));
        EXPECT_TRUE(vocab.has_value()) << (vocab ? "" : userMessage(vocab.error()));
        return vocab ? *vocab : DozuraZedVocab{};
    }
    testing::TemporaryFolder m_folder;
};

TEST_F(DozuraZedVocabTest, LoadsOneCharacterIntegerMembersOnly)
{
    const auto vocab = load();
    EXPECT_EQ(vocab.symbols(), (std::vector<std::string>{" ", "a", "b", "e", "f", "Å", "ã", "ɑ", "ˈ"}));
    EXPECT_EQ(vocab.map().at("e"), 47);  // 47.0 is exactly an integer
    EXPECT_EQ(vocab.map().at("f"), -3);
}

TEST_F(DozuraZedVocabTest, EncodesScalarByScalar)
{
    const auto vocab = load();
    struct Case {
        const char* name;
        std::string phonemes;
        Ids ids;
    };
    const std::vector<Case> cases = {
        {"empty", "", {0, 0}},
        {"known symbols", "ˈab a", {0, 156, 43, 44, 16, 43, 0}},
        {"unknown symbols dropped", "axqb", {0, 43, 44, 0}},
        {"composed key by its scalar", "ã", {0, 90, 0}},
        // A decomposed letter is two scalars: the letter is known, the lone mark is not.
        {"decomposed input reaches no composed key", "a\u0303", {0, 43, 0}},
        {"decomposed key reached by the composed scalar", "\u00c5", {0, 91, 0}},
        {"singleton equivalent (angstrom sign)", "\u212b", {0, 91, 0}},
    };
    for (const auto& c : cases) {
        const auto ids = vocab.encode(c.phonemes);
        ASSERT_TRUE(ids.has_value()) << c.name;
        EXPECT_EQ(*ids, c.ids) << c.name;
    }
}

TEST_F(DozuraZedVocabTest, LimitCountsEveryScalarKnownOrNot)
{
    const auto vocab = load();
    const std::string fits(510, 'a');
    const auto ids = vocab.encode(fits);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->size(), 512U);

    // 511 scalars, nearly all unknown and two bytes each, still fail with the scalar count.
    const std::string tooLong = "a" + [] {
        std::string text;
        for (int i = 0; i < 510; ++i) text += "ж";
        return text;
    }();
    const auto refused = vocab.encode(tooLong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), DozuraZedError::phonemeSequenceTooLong(511));
    EXPECT_EQ(refused.error().userMessage(), "DozuraZed phoneme sequence has 511 characters (max 510).");
    EXPECT_EQ(DozuraZedVocab::phonemeLength(tooLong), 511U);
}

TEST_F(DozuraZedVocabTest, LoadFailures)
{
    const fs::path missing = m_folder / "none.json";
    auto result = DozuraZedVocab::load(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(engineError(result.error()).userMessage(), "DozuraZed vocab.json not found at " + missing.string() + ".");

    const fs::path array = writeFile(m_folder / "array.json", R"([{"a": 1}])");
    result = DozuraZedVocab::load(array);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(engineError(result.error()),
              DozuraZedError::vocabParseFailed(array, "expected top-level JSON object"));

    result = DozuraZedVocab::load(writeFile(m_folder / "broken.json", R"({"a": )"));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<DozuraZedJsonError>(result.error()));

    // An id that cannot be stored is refused, not wrapped round to another token.
    const fs::path huge = writeFile(m_folder / "huge.json", R"({"a": 1, "b": 2147483648})");
    result = DozuraZedVocab::load(huge);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(engineError(result.error()).kind, DozuraZedError::Kind::vocabParseFailed);
    EXPECT_TRUE(DozuraZedVocab::load(writeFile(m_folder / "edge.json", R"({"a": 2147483647, "b": -2147483648})")));

    // The file system's own error passes through.
    fs::create_directory(m_folder / "folder.json");
    result = DozuraZedVocab::load(m_folder / "folder.json");
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<DozuraZedFileError>(result.error()));
    EXPECT_EQ(std::get<DozuraZedFileError>(result.error()).error, std::errc::is_a_directory);
}

}  // namespace
}  // namespace vocalbrook
