#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h"

#include <algorithm>
#include <array>

namespace vocalbrook {

namespace {

constexpr float suppressed = -32768.0F;
constexpr float forced = 32768.0F;

}  // namespace

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<std::int64_t> nextToken)
{
    const std::int64_t s = std::max<std::int64_t>(textEnd - textStart, 0);
    const auto width = static_cast<std::size_t>(s);

    for (const auto& row : alignRows) {
        std::vector<float> cut(width, 0.0F);
        const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(row.size()), textEnd);
        for (std::int64_t c = textStart; c < end; ++c) {
            cut[static_cast<std::size_t>(c - textStart)] = row[static_cast<std::size_t>(c)];
        }
        for (std::int64_t c = std::max<std::int64_t>(currFramePos + 1, 0); c < s; ++c) {
            cut[static_cast<std::size_t>(c)] = 0.0F;
        }
        alignment.push_back(std::move(cut));
    }

    std::int64_t p = 0;
    if (!alignment.empty() && !alignment.back().empty()) {
        const auto& last = alignment.back();
        p = std::distance(last.begin(), std::max_element(last.begin(), last.end()));
    }
    if (const auto jump = p - textPosition; jump > -4 && jump < 7) {
        textPosition = p;
    }

    if (!started) {
        float m2 = 0.0F;
        for (std::size_t r = alignment.size() >= 2 ? alignment.size() - 2 : 0; r < alignment.size(); ++r) {
            const auto& row = alignment[r];
            for (std::size_t c = row.size() >= 2 ? row.size() - 2 : 0; c < row.size(); ++c) {
                m2 = std::max(m2, row[c]);
            }
        }
        float m4 = 0.0F;
        for (const auto& row : alignment) {
            for (std::size_t c = 0; c < std::min<std::size_t>(4, row.size()); ++c) {
                m4 = std::max(m4, row[c]);
            }
        }
        started = m2 <= 0.1F && m4 >= 0.5F;
    }

    complete = complete || textPosition >= s - 3;
    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        if (!completedAt) {
            completedAt = static_cast<std::int64_t>(alignment.size());
        }
        std::array<float, 3> tail{};
        float repetition = 0.0F;
        for (auto r = static_cast<std::size_t>(*completedAt); r < alignment.size(); ++r) {
            const auto& row = alignment[r];
            const std::size_t last = std::min<std::size_t>(3, row.size());
            for (std::size_t i = 0; i < last; ++i) {
                tail[i] += row[row.size() - last + i];
            }
            if (s > 5) {
                float peak = 0.0F;
                for (std::size_t c = 0; c < static_cast<std::size_t>(s - 5); ++c) {
                    peak = std::max(peak, row[c]);
                }
                repetition += peak;
            }
        }
        longTail = *std::max_element(tail.begin(), tail.end()) >= 5.0F;
        alignmentRepetition = repetition > 5.0F;
    }

    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > 8) {
            generatedTokens.erase(generatedTokens.begin(), generatedTokens.end() - 8);
        }
    }
    const bool tokenRepetition = generatedTokens.size() >= 3
        && generatedTokens[generatedTokens.size() - 1] == generatedTokens[generatedTokens.size() - 2];

    const auto eos = static_cast<std::size_t>(eosIndex);
    if (s > 5 && p < s - 3 && eos < logits.size()) {
        logits[eos] = suppressed;
    }
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), suppressed);
        if (eos < logits.size()) {
            logits[eos] = forced;
        }
    }
    ++currFramePos;
}

}  // namespace vocalbrook
