#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vocalbrook {

// Watches where the decoder's attention sits over the text and edits the guided logits before
// each sample: holds the stop token back while speech is still early in a longer text, forces it
// once speech lingers past the end, falls back in the text, or repeats a token. One per synthesis.
struct ChatterboxAlignmentAnalyzer {
    std::int64_t textStart = 0;
    std::int64_t textEnd = 0;
    std::int64_t eosIndex = 0;

    std::vector<std::vector<float>> alignment;  // every row seen, cut to the text columns
    std::int64_t currFramePos = 0;
    std::int64_t textPosition = 0;
    bool started = false;
    bool complete = false;
    std::optional<std::int64_t> completedAt;
    std::vector<std::int64_t> generatedTokens;  // the last 8 reported

    ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd, std::int64_t eosIndex)
        : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex)
    {
    }

    // `alignRows`: the attention rows produced since the last call (two after the prefill, one
    // per decode step). Rows shorter than `textStart` are cut to nothing and padded with zeros,
    // so no row is ever read past its end.
    void step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows, std::optional<std::int64_t> nextToken);
};

}  // namespace vocalbrook
