// The MeCab dictionary reader: its checks on crafted files, and lookups on a dictionary that
// MeCab's own compiler built.
#include "JapaneseTestDictionary.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseMecabDictionary.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vocalbrook {
namespace {

using testing::readBytes;
using testing::writeBytes;

void putU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string lexiconHeader(std::uint32_t version, std::uint32_t d, std::uint32_t t, std::uint32_t f)
{
    std::string bytes(72, '\0');
    putU32(bytes, 4, version);
    putU32(bytes, 12, 1);
    putU32(bytes, 16, 1);
    putU32(bytes, 20, 1);
    putU32(bytes, 24, d);
    putU32(bytes, 28, t);
    putU32(bytes, 32, f);
    return bytes;
}

std::string message(const std::expected<void, DozuraZedError>& result)
{
    return result ? std::string("(loaded)") : result.error().message;
}

std::span<const std::uint8_t> span(const std::string& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

TEST(JapaneseMecabDictionary, ChecksEachFileWithItsOwnMessage)
{
    const std::string sound = lexiconHeader(102, 8, 16, 4) + std::string(28, '\0');
    std::string v101 = sound;
    putU32(v101, 4, 101);
    std::string misaligned = lexiconHeader(102, 12, 16, 4) + std::string(32, '\0');
    // D + T + F wraps past 2^32 onto the file's real size: must not pass in 32 bits.
    const std::string wrapping = lexiconHeader(102, 0xFFFFFFF8u, 16, 100) + std::string(108, '\0');

    const std::pair<std::string, std::string> lexicons[] = {
        {sound, "(loaded)"},
        {sound + "x", "MeCab dictionary sys.dic is 101 bytes, header implies 100"},
        {sound.substr(0, 99), "MeCab dictionary sys.dic is 99 bytes, header implies 100"},
        {v101, "MeCab dictionary sys.dic has version 101, expected 102"},
        {sound.substr(0, 71), "MeCab dictionary sys.dic is truncated"},
        {misaligned, "MeCab dictionary sys.dic has an empty section"},
        {lexiconHeader(102, 8, 0, 4) + std::string(12, '\0'), "MeCab dictionary sys.dic has an empty section"},
        {wrapping, "MeCab dictionary sys.dic is 180 bytes, header implies 4294967476"},
    };
    for (const auto& [bytes, expected] : lexicons) {
        SCOPED_TRACE(expected);
        const auto result = JapaneseMecabDictionary::validateLexicon(span(bytes), "sys.dic");
        EXPECT_EQ(message(result), expected);
        if (!result) {
            EXPECT_EQ(result.error().kind, DozuraZedError::Kind::modelNotLoaded);
        }
    }

    std::string chars(4 + 32 * 2 + 4 * 65'535, '\0');
    putU32(chars, 0, 2);
    EXPECT_EQ(message(JapaneseMecabDictionary::validateCharCategories(span(chars))), "(loaded)");
    EXPECT_EQ(message(JapaneseMecabDictionary::validateCharCategories(span(chars + std::string(4, '\0')))),
              "MeCab char.bin is 262212 bytes with 2 categories");  // 65,536 records: one too many
    EXPECT_EQ(message(JapaneseMecabDictionary::validateCharCategories(span(chars.substr(0, 3)))),
              "MeCab char.bin is truncated");
    putU32(chars, 0, 0);
    EXPECT_EQ(message(JapaneseMecabDictionary::validateCharCategories(span(chars))),
              "MeCab char.bin is 262208 bytes with 0 categories");

    std::string matrix = {'\x02', '\0', '\x03', '\0'};
    matrix += std::string(12, '\0');
    EXPECT_EQ(message(JapaneseMecabDictionary::validateConnectionMatrix(span(matrix))), "(loaded)");
    EXPECT_EQ(message(JapaneseMecabDictionary::validateConnectionMatrix(span(matrix + "x"))),
              "MeCab matrix.bin is 17 bytes for 2\u00D73 contexts");
    EXPECT_EQ(message(JapaneseMecabDictionary::validateConnectionMatrix(span(matrix.substr(0, 2)))),
              "MeCab matrix.bin is truncated");
}

class JapaneseCompiledDictionary : public ::testing::Test {
protected:
    void SetUp() override { testing::compileTinyDictionary(m_folder.path()); }
    std::filesystem::path folder() const { return m_folder.path(); }
    testing::TemporaryFolder m_folder;
};

TEST_F(JapaneseCompiledDictionary, LoadsAndLooksUpPrefixesExactKeysAndFeatures)
{
    const auto dictionary = JapaneseMecabDictionary::load(folder());
    ASSERT_TRUE(dictionary) << userMessage(dictionary.error());
    const auto& d = **dictionary;
    EXPECT_EQ(d.categoryNames()[3], "SYMBOL");
    EXPECT_EQ(d.categoryNames()[6], "HIRAGANA");
    EXPECT_EQ(d.categoryNames()[7], "KATAKANA");

    const std::string text = "x一東京";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto ones = d.system().entries(bytes, 1);  // never looks before its start offset
    ASSERT_EQ(ones.size(), 3u);  // one key with three tokens
    std::vector<std::string> prons;
    for (const auto& e : ones) {
        EXPECT_EQ(e.byteLength, 3);
        prons.push_back(d.system().feature(e.featureOffset).pron);
    }
    std::sort(prons.begin(), prons.end());
    EXPECT_EQ(prons, (std::vector<std::string>{"イチ", "イツ", "ヒト"}));
    EXPECT_TRUE(d.system().entries(bytes, 0).empty());

    const auto tokyo = d.system().entries("東京");
    ASSERT_EQ(tokyo.size(), 1u);
    EXPECT_EQ(d.system().feature(tokyo[0].featureOffset), (JapaneseMecabDictionary::Feature{"x", "トーキョー", "トウキョウ"}));
    EXPECT_TRUE(d.system().entries("東").empty());

    const auto hello = d.system().entries("こんにちは");
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(d.system().feature(hello[0].featureOffset), (JapaneseMecabDictionary::Feature{"x", "", "コンニチハ"}));
    const auto oneColumn = d.system().entries("列");
    ASSERT_EQ(oneColumn.size(), 1u);
    EXPECT_EQ(d.system().feature(oneColumn[0].featureOffset), (JapaneseMecabDictionary::Feature{"x", "", ""}));
    EXPECT_EQ(d.system().feature(1'000'000), JapaneseMecabDictionary::Feature{});

    const auto katakana = d.charInfo(U'タ');
    EXPECT_EQ(katakana.defaultCategory, 7u);
    EXPECT_TRUE(katakana.group);
    EXPECT_TRUE(katakana.invoke);
    EXPECT_EQ(katakana.length, 2u);
    EXPECT_EQ(d.charInfo(0xFFFF), d.charInfo(0));
    EXPECT_EQ(d.charInfo(0x1F600), d.charInfo(0));
    EXPECT_FALSE(d.charInfo(0).invoke);
}

TEST_F(JapaneseCompiledDictionary, ContextCountsMustMatchTheMatrix)
{
    // 1316×1316 lexicons against a 1316×1317 matrix, as a mismatched asset set would have.
    for (const char* name : {"sys.dic", "unk.dic"}) {
        auto bytes = readBytes(folder() / name);
        putU32(bytes, 16, 1316);
        putU32(bytes, 20, 1316);
        writeBytes(folder() / name, bytes);
    }
    std::string matrix(4 + 2 * 1316 * 1317, '\0');
    matrix[0] = static_cast<char>(1316 & 0xFF);
    matrix[1] = static_cast<char>(1316 >> 8);
    matrix[2] = static_cast<char>(1317 & 0xFF);
    matrix[3] = static_cast<char>(1317 >> 8);
    writeBytes(folder() / "matrix.bin", matrix);
    const auto dictionary = JapaneseMecabDictionary::load(folder());
    ASSERT_FALSE(dictionary);
    EXPECT_EQ(std::get<DozuraZedError>(dictionary.error()).message,
              "MeCab dictionary contexts 1316\u00D71316 do not match matrix.bin 1316\u00D71317");
}

TEST_F(JapaneseCompiledDictionary, FailsAtTheFirstBadFileAndPassesReadErrorsThrough)
{
    std::filesystem::remove(folder() / "unk.dic");
    const auto missing = JapaneseMecabDictionary::load(folder());
    ASSERT_FALSE(missing);
    const auto* readError = std::get_if<cjk::FileReadError>(&missing.error());
    ASSERT_NE(readError, nullptr);
    EXPECT_EQ(readError->path, folder() / "unk.dic");
    EXPECT_EQ(readError->systemError, ENOENT);

    auto sys = readBytes(folder() / "sys.dic");
    putU32(sys, 4, 101);
    writeBytes(folder() / "sys.dic", sys);
    const auto old = JapaneseMecabDictionary::load(folder());
    ASSERT_FALSE(old);
    EXPECT_TRUE(std::holds_alternative<DozuraZedError>(old.error()));
}

TEST_F(JapaneseCompiledDictionary, ValidatesDownloadedAssetsByName)
{
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(JapaneseMecabDictionary::validateAsset(name, folder() / name));
    }
    writeBytes(folder() / "empty.txt", "");
    const auto empty = JapaneseMecabDictionary::validateAsset("ja_words.txt", folder() / "empty.txt");
    ASSERT_FALSE(empty);
    EXPECT_EQ(std::get<DozuraZedError>(empty.error()).message, "Japanese G2P asset ja_words.txt is empty");
    // The name picks the check: a character table is no lexicon.
    const auto wrong = JapaneseMecabDictionary::validateAsset("sys.dic", folder() / "char.bin");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(std::get<DozuraZedError>(wrong.error()).message, "MeCab dictionary sys.dic has version 1095124292, expected 102");
}

}  // namespace
}  // namespace vocalbrook
