#pragma once

#include <cstdint>
#include <string>

// The one byte-count text of every storage view: decimal units in the file style ("Zero KB",
// "1 byte", "640 bytes", "12 KB", "1.2 MB", "3.47 GB"); kilobytes whole, megabytes with one
// decimal, larger units with two, trailing zeros dropped. The decimal mark is the locale's.
namespace StorageByteFormat {

std::string format(std::int64_t bytes, const std::string& decimalMark = ".");

}  // namespace StorageByteFormat
