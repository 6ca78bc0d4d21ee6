#include "Ask/AskKeptVectorRanking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::size_t codeLanes = 16;
constexpr double unbounded = std::numeric_limits<double>::infinity();

// The question against 8-bit codes, summed over independent lanes as the exact scores are.
float laneDot(const float* query, const std::int8_t* codes, std::size_t size)
{
    float dot[codeLanes] {};
    std::size_t i = 0;
    for (; i + codeLanes <= size; i += codeLanes) {
        for (std::size_t l = 0; l < codeLanes; ++l) {
            dot[l] += query[i + l] * float(codes[i + l]);
        }
    }
    for (std::size_t l = 0; i < size; ++i, ++l) {
        dot[l] += query[i] * float(codes[i]);
    }
    for (std::size_t width = codeLanes / 2; width > 0; width /= 2) {
        for (std::size_t l = 0; l < width; ++l) {
            dot[l] += dot[l + width];
        }
    }
    return dot[0];
}

}  // namespace

AskKeptVectorRanking::AskKeptVectorRanking(std::vector<float> query, std::size_t limit)
    : m_exact(std::move(query), 0), m_limit(limit)
{
    const std::vector<float>& q = m_exact.query();
    double squares = 0;
    bool finite = true;
    for (const float value : q) {
        finite = finite && std::isfinite(value);
        squares += double(value) * double(value);
    }
    const double norm = std::sqrt(squares);
    m_usable = finite && !q.empty() && norm >= 1e-15 && norm <= 1e15 && m_exact.queryNorm() > 0;
    // Each term of a lane's sum meets at most one rounding per product and per addition, then
    // four in folding the lanes: k roundings of at most 2^-24 each. Doubled for safety.
    const double k = double((q.size() + codeLanes - 1) / codeLanes + 5);
    const double unit = std::ldexp(1.0, -24);
    m_gamma = 2 * k * unit / (1 - k * unit);
}

std::uint32_t AskKeptVectorRanking::meetingRef(std::string_view id)
{
    if (m_meetings.empty() || m_meetings.back() != id) {
        m_meetings.emplace_back(id);
    }
    return std::uint32_t(m_meetings.size() - 1);
}

void AskKeptVectorRanking::addKept(const AskKeptMeeting& meeting)
{
    if (!m_usable) {
        return;
    }
    const std::uint32_t ref = meetingRef(meeting.id);
    const std::vector<float>& query = m_exact.query();
    const bool sameLength = meeting.dimension == query.size();
    const double queryNorm = m_exact.queryNorm();
    for (std::size_t w = 0; w < meeting.windows.size(); ++w) {
        const AskKeptWindow& window = meeting.windows[w];
        if (window.exactOnly) {
            m_entries.push_back({-unbounded, unbounded, std::nullopt, ref, true, window.idx});
            continue;
        }
        // Skipped as the exact scores skip them: another length, or all zeros.
        if (!sameLength || window.norm == 0) {
            continue;
        }
        const double dot = double(window.scale) * double(laneDot(query.data(), meeting.codesOf(w).data(), query.size()));
        const double approximate = dot / (queryNorm * window.norm);
        // The codes' distance from the stored vector, both single-precision sums, the two norms
        // each computed its own way, and products too small for single precision.
        const double margin = 1.001 * (window.errorNorm + m_gamma * (window.norm + window.codeNorm)) / window.norm
            + 2 * m_gamma * std::abs(approximate) + 1e-9;
        m_entries.push_back({approximate - margin, approximate + margin, std::nullopt, ref, false, window.idx});
        ++m_count;
    }
}

void AskKeptVectorRanking::addStored(std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes)
{
    const auto similarity = m_exact.similarityOfStored(bytes);
    if (!similarity) {
        return;
    }
    m_entries.push_back({*similarity, *similarity, similarity, meetingRef(meetingID), false, idx});
    ++m_count;
}

std::vector<AskChunkAddress> AskKeptVectorRanking::toScoreExactly()
{
    double cut = -unbounded;
    if (m_limit == 0) {
        cut = unbounded;
    } else if (m_entries.size() > m_limit) {
        std::vector<double> lowers;
        lowers.reserve(m_entries.size());
        for (const Entry& entry : m_entries) {
            lowers.push_back(entry.lower);
        }
        std::nth_element(lowers.begin(), lowers.begin() + std::ptrdiff_t(m_limit - 1), lowers.end(), std::greater<>());
        cut = lowers[m_limit - 1];
    }
    // Any other window scores below the limit many whose worst possible scores reach the cut.
    m_candidates.clear();
    m_pending.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!(m_entries[i].upper >= cut)) {
            continue;
        }
        m_candidates.push_back(i);
        if (!m_entries[i].exact) {
            m_pending.emplace_back(AskChunkAddress {m_meetings[m_entries[i].meeting], m_entries[i].idx}, i);
        }
    }
    std::vector<AskChunkAddress> addresses;
    addresses.reserve(m_pending.size());
    for (const auto& [address, entry] : m_pending) {
        addresses.push_back(address);
    }
    std::sort(m_pending.begin(), m_pending.end());
    return addresses;
}

void AskKeptVectorRanking::addExact(std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes)
{
    const auto found = std::lower_bound(m_pending.begin(), m_pending.end(), std::pair {meetingID, idx},
                                        [](const auto& pending, const auto& key) {
                                            const int order = pending.first.meetingID.compare(key.first);
                                            return order != 0 ? order < 0 : pending.first.idx < key.second;
                                        });
    if (found == m_pending.end() || found->first.meetingID != meetingID || found->first.idx != idx) {
        return;
    }
    Entry& entry = m_entries[found->second];
    if (entry.exact) {
        return;
    }
    entry.exact = m_exact.similarityOfStored(bytes);
    if (entry.exact && entry.exactOnly) {
        ++m_count;
    }
}

std::vector<AskKeptVectorRanking::Scored> AskKeptVectorRanking::best() const
{
    std::vector<std::size_t> scored;
    for (const std::size_t i : m_candidates) {
        if (m_entries[i].exact) {
            scored.push_back(i);
        }
    }
    // Best first; equal similarities in scan order, as a stable sort of the full scan gives them.
    std::sort(scored.begin(), scored.end(), [&](std::size_t a, std::size_t b) {
        const double left = *m_entries[a].exact;
        const double right = *m_entries[b].exact;
        return left != right ? left > right : a < b;
    });
    if (scored.size() > m_limit) {
        scored.resize(m_limit);
    }
    std::vector<Scored> out;
    out.reserve(scored.size());
    for (const std::size_t i : scored) {
        out.push_back({{m_meetings[m_entries[i].meeting], m_entries[i].idx}, *m_entries[i].exact});
    }
    return out;
}
