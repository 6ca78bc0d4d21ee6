#pragma once

#include "TestFixtures.h"

#include <filesystem>
#include <string>

namespace vocalbrook::testing {

// The small dictionary under tinydic/, compiled by MeCab's own mecab-dict-index into `folder`
// (with its dicrc, so the mecab command reads it too) beside the word list.
std::filesystem::path compileTinyDictionary(const std::filesystem::path& folder);
std::filesystem::path tinyDictionarySource();

// Little-endian bytes of a file, and the file rewritten.
std::string readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace vocalbrook::testing
