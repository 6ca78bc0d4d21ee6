#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace DiagnosticLogLine {

// One pipe write is atomic up to this size, so lines from many threads never interleave.
inline constexpr std::size_t maximumBytes = 4096;

// "2026-12-16T10:02:03.456Z info com.tallyhollow.Updates[4242]: text\n": line breaks in the text
// written as "\n", the whole line cut to at most 4,096 bytes (at a character boundary).
std::string format(std::chrono::system_clock::time_point when, std::string_view level, std::string_view category,
                   pid_t pid, std::string_view text);

}  // namespace DiagnosticLogLine
