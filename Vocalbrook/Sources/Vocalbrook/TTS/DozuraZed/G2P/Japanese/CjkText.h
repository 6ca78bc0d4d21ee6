#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode helpers the Japanese and Mandarin front ends share: scalars with their byte offsets,
// grapheme clusters, normal forms and the few character properties the readers test.
namespace vocalbrook::cjk {

struct Scalar {
    char32_t value = 0;
    std::size_t offset = 0;  // byte offset in the UTF-8 text
    std::size_t length = 0;  // its UTF-8 bytes; an invalid byte counts as one U+FFFD of length 1
};

std::vector<Scalar> scalars(std::string_view utf8);
void appendUtf8(std::string& out, char32_t scalar);
std::string utf8Of(char32_t scalar);
bool isValidUtf8(std::string_view bytes);
std::string sanitizedUtf8(std::string_view bytes);  // invalid sequences become U+FFFD

std::vector<std::string> graphemes(std::string_view utf8);  // extended grapheme clusters
std::size_t graphemeCount(std::string_view utf8);

std::string nfc(std::string_view utf8);
std::string nfkc(std::string_view utf8);

bool isWhiteSpace(char32_t scalar);  // the White_Space property
bool isDecimalDigit(char32_t scalar);  // numeric type decimal
std::optional<int> digitValue(char32_t scalar);  // a whole numeric value 0…9
bool isSpaceSeparator(char32_t scalar);  // general category Zs

// The first scalar of a UTF-8 text, or U+FFFD when it is empty or starts with a bad byte.
char32_t firstScalar(std::string_view utf8);

std::string trimmed(std::string_view utf8, bool (*isTrimmed)(char32_t));

// Reads a whole file. The error is errno.
struct FileReadError {
    std::filesystem::path path;
    int systemError = 0;
    std::string userMessage() const;
    friend bool operator==(const FileReadError&, const FileReadError&) = default;
};
std::optional<std::string> readWholeFile(const std::filesystem::path& path, FileReadError& error);

}  // namespace vocalbrook::cjk
