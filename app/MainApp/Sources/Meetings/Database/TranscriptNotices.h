#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The notices shown above a meeting's transcript.
namespace TranscriptNotices {

struct Warning {
    std::string message;
    std::optional<std::string> detail;
    friend bool operator==(const Warning&, const Warning&) = default;
};

// One notice per stored warning text, in order; summary warnings give none.
std::vector<Warning> warnings(std::span<const std::string> storedWarnings);

// "Speakers have no names", or the count spelled out: "Twenty-one speakers have no names".
std::string unnamedSpeakers(std::optional<std::int64_t> count);

}  // namespace TranscriptNotices
