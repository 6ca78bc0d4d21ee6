#pragma once

#include "Support/JsonEncoding.h"

#include <cstddef>
#include <cstdint>
#include <span>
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

// A meeting the library search found for a question, with what Ask maps its excerpts by.
struct AskLexicalHit {
    std::string meetingID;
    std::vector<std::int64_t> turns;  // its transcript excerpts' turns, best excerpt first
    std::vector<AskChunkSpan> spans;  // its windows, by idx
    friend bool operator==(const AskLexicalHit&, const AskLexicalHit&) = default;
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

// One window's vector as kept in memory between questions: `scale` times its 8-bit codes,
// which lie within `errorNorm` (Euclidean) of the stored vector.
struct AskKeptWindow {
    std::int64_t idx = 0;
    float scale = 0;
    double norm = 0;  // of the stored vector
    double codeNorm = 0;  // of scale times the codes
    double errorNorm = 0;
    // Not finite, of another length than the meeting's first window, or too small or too large
    // for the margin to hold: always scored again from the store.
    bool exactOnly = false;
    friend bool operator==(const AskKeptWindow&, const AskKeptWindow&) = default;
};

// A meeting's windows as kept, valid while its index state row is the one numbered
// `generation`: each write of a meeting's index numbers its row at random, so a number comes
// back for the same meeting once in 2^62 writes, whoever writes.
struct AskKeptMeeting {
    std::string id;
    std::int64_t generation = 0;
    std::size_t dimension = 0;  // of its first window
    std::vector<AskKeptWindow> windows;  // by idx
    std::vector<std::int8_t> codes;  // windows.size() * dimension

    std::span<const std::int8_t> codesOf(std::size_t window) const
    {
        return std::span(codes).subspan(window * dimension, dimension);
    }
    std::size_t bytes() const;
    // Adds a window from its stored bytes (little-endian 32-bit floats).
    void add(std::int64_t idx, std::span<const std::uint8_t> stored);
};
