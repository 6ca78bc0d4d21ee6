#pragma once

#include "Support/JsonEncoding.h"

#include <cstdint>
#include <string>
#include <vector>

// The records Ask writes and reads through the Ask index store.

struct AskChunk {
    std::int64_t idx = 0;
    std::int64_t turnStartIdx = 0;
    std::int64_t turnEndIdx = 0;  // inclusive
    double startSeconds = 0;
    std::vector<std::string> speakers;
    std::string text;
    friend bool operator==(const AskChunk&, const AskChunk&) = default;
};

struct AskChunkAddress {
    std::string meetingID;
    std::int64_t idx = 0;
    friend auto operator<=>(const AskChunkAddress&, const AskChunkAddress&) = default;
};

struct AskVector {
    AskChunkAddress address;
    std::vector<float> values;
    friend bool operator==(const AskVector&, const AskVector&) = default;
};

struct AskChunkSpan {
    std::int64_t idx = 0;
    std::int64_t turnStartIdx = 0;
    std::int64_t turnEndIdx = 0;
    friend bool operator==(const AskChunkSpan&, const AskChunkSpan&) = default;
};

struct AskRetrievedChunk {
    AskChunkAddress address;
    std::string slug;
    std::string meetingTitle;
    jsonenc::Timestamp meetingStartedAt {};
    std::int64_t turnStartIdx = 0;
    double startSeconds = 0;
    std::vector<std::string> speakers;
    std::string text;
    friend bool operator==(const AskRetrievedChunk&, const AskRetrievedChunk&) = default;
};

struct AskIndexCoverage {
    std::int64_t indexed = 0;
    std::int64_t total = 0;
    friend bool operator==(const AskIndexCoverage&, const AskIndexCoverage&) = default;
};

struct AskEmbeddedChunk {
    AskChunk chunk;
    std::vector<float> vector;
};
