#pragma once

#include "Meetings/Database/AskIndexRows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Cosine similarity of stored window vectors against one question vector, fed one vector at a
// time while they are read. Only the best `limit` are kept, in the order a stable sort of every
// scored vector, best first, would give them: equal similarities keep their read order.
class AskSimilarityRanking {
public:
    struct Scored {
        AskChunkAddress address;
        double similarity = 0;
        friend bool operator==(const Scored&, const Scored&) = default;
    };

    AskSimilarityRanking(std::vector<float> query, std::size_t limit);

    // Skipped: a vector of another length than the question's, one whose norm is not above 0,
    // and one whose similarity is not a number. An empty or zero question scores nothing.
    void add(const AskChunkAddress& address, std::span<const float> values);
    // The same for a vector as stored (little-endian 32-bit floats); a length that is not a
    // multiple of 4 is no vector.
    void addStored(std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes);

    // Takes in another ranking of the same question, as if its vectors had been read after all
    // of this one's: rankings of consecutive shares of one scan, taken in in share order, keep
    // what one ranking of the whole scan would.
    void absorb(const AskSimilarityRanking& later);

    // The similarity add() and addStored() give a vector, none where they skip it; nothing is kept.
    std::optional<double> similarity(std::span<const float> values) const;
    std::optional<double> similarityOfStored(std::span<const std::uint8_t> bytes);

    const std::vector<float>& query() const { return m_query; }
    double queryNorm() const { return m_queryNorm; }

    // How many vectors were scored, kept or not.
    std::size_t count() const { return m_count; }
    // The kept ones, best first.
    std::vector<Scored> best() const;

private:
    struct Entry {
        double similarity = 0;
        std::size_t sequence = 0;
        AskChunkAddress address;
    };
    static bool better(const Entry& a, const Entry& b);
    // False when the vector is skipped.
    bool score(const float* values, std::size_t size, double& similarity) const;
    void keep(double similarity, std::string_view meetingID, std::int64_t idx);
    void keep(const Entry& entry);

    std::vector<float> m_query;
    double m_queryNorm = 0;
    std::size_t m_limit = 0;
    std::size_t m_count = 0;
    std::vector<Entry> m_kept;  // a heap whose front is the worst kept
    std::vector<float> m_scratch;  // stored bytes need not be aligned for floats
};
