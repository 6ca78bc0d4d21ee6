#include "Ask/AskSimilarityRanking.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Dot product and the stored vector's sum of squares in one pass, in single precision over
// independent lanes as vector routines sum them, so the compiler can keep them in registers.
constexpr std::size_t lanes = 16;

struct Sums {
    float dot = 0;
    float squares = 0;
};

Sums sums(const float* query, const float* values, std::size_t size)
{
    float dot[lanes] {};
    float squares[lanes] {};
    std::size_t i = 0;
    for (; i + lanes <= size; i += lanes) {
        for (std::size_t l = 0; l < lanes; ++l) {
            dot[l] += query[i + l] * values[i + l];
            squares[l] += values[i + l] * values[i + l];
        }
    }
    for (std::size_t l = 0; i < size; ++i, ++l) {
        dot[l] += query[i] * values[i];
        squares[l] += values[i] * values[i];
    }
    // Pairwise, as the lanes would be folded.
    for (std::size_t width = lanes / 2; width > 0; width /= 2) {
        for (std::size_t l = 0; l < width; ++l) {
            dot[l] += dot[l + width];
            squares[l] += squares[l + width];
        }
    }
    return {dot[0], squares[0]};
}

}  // namespace

AskSimilarityRanking::AskSimilarityRanking(std::vector<float> query, std::size_t limit)
    : m_query(std::move(query)), m_limit(limit)
{
    if (!m_query.empty()) {
        m_queryNorm = std::sqrt(double(sums(m_query.data(), m_query.data(), m_query.size()).squares));
    }
    m_scratch.resize(m_query.size());
}

bool AskSimilarityRanking::better(const Entry& a, const Entry& b)
{
    return a.similarity != b.similarity ? a.similarity > b.similarity : a.sequence < b.sequence;
}

bool AskSimilarityRanking::score(const float* values, std::size_t size, double& similarity) const
{
    if (!(m_queryNorm > 0) || size != m_query.size()) {
        return false;
    }
    const Sums s = sums(m_query.data(), values, size);
    const double norm = std::sqrt(double(s.squares));
    if (!(norm > 0)) {
        return false;
    }
    similarity = double(s.dot) / (m_queryNorm * norm);
    return !std::isnan(similarity);
}

void AskSimilarityRanking::keep(double similarity, std::string_view meetingID, std::int64_t idx)
{
    const std::size_t sequence = m_count++;
    if (m_limit == 0) {
        return;
    }
    if (m_kept.size() < m_limit) {
        m_kept.push_back({similarity, sequence, {std::string(meetingID), idx}});
        std::push_heap(m_kept.begin(), m_kept.end(), better);
        return;
    }
    // A later vector with an equal similarity never displaces an earlier one.
    if (!(similarity > m_kept.front().similarity)) {
        return;
    }
    std::pop_heap(m_kept.begin(), m_kept.end(), better);
    Entry& slot = m_kept.back();
    slot.similarity = similarity;
    slot.sequence = sequence;
    slot.address.meetingID.assign(meetingID);
    slot.address.idx = idx;
    std::push_heap(m_kept.begin(), m_kept.end(), better);
}

void AskSimilarityRanking::keep(const Entry& entry)
{
    if (m_limit == 0) {
        return;
    }
    if (m_kept.size() < m_limit) {
        m_kept.push_back(entry);
        std::push_heap(m_kept.begin(), m_kept.end(), better);
        return;
    }
    if (!better(entry, m_kept.front())) {
        return;
    }
    std::pop_heap(m_kept.begin(), m_kept.end(), better);
    m_kept.back() = entry;
    std::push_heap(m_kept.begin(), m_kept.end(), better);
}

void AskSimilarityRanking::absorb(const AskSimilarityRanking& later)
{
    for (const Entry& entry : later.m_kept) {
        Entry moved = entry;
        moved.sequence += m_count;
        keep(moved);
    }
    m_count += later.m_count;
}

void AskSimilarityRanking::add(const AskChunkAddress& address, std::span<const float> values)
{
    double similarity = 0;
    if (score(values.data(), values.size(), similarity)) {
        keep(similarity, address.meetingID, address.idx);
    }
}

std::optional<double> AskSimilarityRanking::similarity(std::span<const float> values) const
{
    double similarity = 0;
    return score(values.data(), values.size(), similarity) ? std::optional(similarity) : std::nullopt;
}

std::optional<double> AskSimilarityRanking::similarityOfStored(std::span<const std::uint8_t> bytes)
{
    if (!(m_queryNorm > 0) || bytes.size() % 4 != 0 || bytes.size() / 4 != m_query.size()) {
        return std::nullopt;
    }
    float* values = m_scratch.data();
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(values, bytes.data(), bytes.size());
    } else {
        for (std::size_t i = 0; i < m_scratch.size(); ++i) {
            std::uint32_t bits = 0;
            for (std::size_t b = 0; b < 4; ++b) {
                bits |= std::uint32_t(bytes[i * 4 + b]) << (8 * b);
            }
            values[i] = std::bit_cast<float>(bits);
        }
    }
    double similarity = 0;
    return score(values, m_scratch.size(), similarity) ? std::optional(similarity) : std::nullopt;
}

void AskSimilarityRanking::addStored(std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes)
{
    if (const auto similarity = similarityOfStored(bytes)) {
        keep(*similarity, meetingID, idx);
    }
}

std::vector<AskSimilarityRanking::Scored> AskSimilarityRanking::best() const
{
    std::vector<Entry> ordered = m_kept;
    std::sort(ordered.begin(), ordered.end(), better);
    std::vector<Scored> out;
    out.reserve(ordered.size());
    for (Entry& entry : ordered) {
        out.push_back({std::move(entry.address), entry.similarity});
    }
    return out;
}
