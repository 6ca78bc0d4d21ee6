#include "JapaneseTestDictionary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vocalbrook::testing {

std::filesystem::path tinyDictionarySource() { return std::filesystem::path(VOCALBROOK_JAPANESE_TEST_DIR) / "tinydic"; }

std::filesystem::path compileTinyDictionary(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const auto source = tinyDictionarySource();
    const auto result = runCommand({"/usr/lib/mecab/mecab-dict-index", "-d", source.string(), "-o", folder.string(), "-f",
                                    "UTF-8", "-t", "UTF-8"});
    EXPECT_EQ(result.exitCode, 0) << "mecab-dict-index (Debian's mecab-utils) failed";
    std::filesystem::copy_file(source / "dicrc", folder / "dicrc", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(source / "ja_words.txt", folder / "ja_words.txt",
                               std::filesystem::copy_options::overwrite_existing);
    return folder;
}

std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vocalbrook::testing
