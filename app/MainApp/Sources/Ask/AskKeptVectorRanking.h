#pragma once

#include "Ask/AskSimilarityRanking.h"
#include "Meetings/Database/AskIndexRows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The best `limit` windows for one question, exactly as AskSimilarityRanking keeps them over
// every stored vector in the scan's order, mostly from vectors kept in memory in 8-bit steps.
// A kept window's score is off its exact one by at most a margin worked out from its rounding
// and the single-precision sums, so only windows whose best possible score reaches the
// limit-th best of the worst possible ones are scored again from their stored vectors.
// Windows read from the store are scored exactly as they come.
class AskKeptVectorRanking {
public:
    using Scored = AskSimilarityRanking::Scored;

    AskKeptVectorRanking(std::vector<float> query, std::size_t limit);

    // False for a question vector that is not finite, or too small or too large for the
    // single-precision sums to stay within the margin: every vector must then be read.
    bool canUseKept() const { return m_usable; }

    // In the scan's order.
    void addKept(const AskKeptMeeting& meeting);
    void addStored(std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes);

    // After the last add: the kept windows that could still be among the best.
    std::vector<AskChunkAddress> toScoreExactly();
    // Their stored vectors, in any order.
    void addExact(std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes);

    // How many vectors were scored, kept or not, as a full scan counts them.
    std::size_t count() const { return m_count; }
    // The kept ones, best first.
    std::vector<Scored> best() const;

private:
    struct Entry {
        double lower = 0;
        double upper = 0;
        std::optional<double> exact;
        std::uint32_t meeting = 0;
        bool exactOnly = false;  // counted only once its stored vector scores
        std::int64_t idx = 0;
    };
    std::uint32_t meetingRef(std::string_view id);

    AskSimilarityRanking m_exact;
    std::size_t m_limit = 0;
    bool m_usable = false;
    double m_gamma = 0;  // the relative error bound of one single-precision sum of products
    std::size_t m_count = 0;
    std::vector<std::string> m_meetings;
    std::vector<Entry> m_entries;
    std::vector<std::size_t> m_candidates;  // in scan order
    std::vector<std::pair<AskChunkAddress, std::size_t>> m_pending;  // sorted by address
};
