#include "Naming/SpeakerSampleSelection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int trackOf(const std::string& label)
{
    return label.starts_with("R_") ? 0 : label.starts_with("M_") ? 1 : 2;
}

struct Range {
    double low;
    double high;
};

// The span an interfering turn keeps clear, and where the turn stands in the input.
struct Guard {
    double low;
    double high;
    std::size_t order;
};

// The guards sorted by their low end, over a tree holding the highest high end of each stretch,
// so that a turn finds the few guards reaching it without walking all of them.
class GuardIndex {
public:
    explicit GuardIndex(std::vector<Guard> guards)
        : m_guards(std::move(guards))
    {
        // A guard with an undefined end reaches nothing.
        std::erase_if(m_guards, [](const Guard& guard) { return std::isnan(guard.low) || std::isnan(guard.high); });
        std::ranges::sort(m_guards, {}, &Guard::low);
        while (m_leaves < m_guards.size()) {
            m_leaves *= 2;
        }
        m_highest.assign(2 * m_leaves, -std::numeric_limits<double>::infinity());
        for (std::size_t i = 0; i < m_guards.size(); ++i) {
            m_highest[m_leaves + i] = m_guards[i].high;
        }
        for (std::size_t node = m_leaves - 1; node >= 1; --node) {
            m_highest[node] = std::max(m_highest[2 * node], m_highest[2 * node + 1]);
        }
    }

    // The guards overlapping [low, high] by more than a touch, in input order. No other guard can
    // cut any part of that range.
    void reaching(double low, double high, std::vector<Guard>& found) const
    {
        found.clear();
        const auto end = std::ranges::partition_point(m_guards, [high](const Guard& guard) { return guard.low < high; });
        collect(1, 0, m_leaves, std::size_t(end - m_guards.begin()), low, found);
        std::ranges::sort(found, {}, &Guard::order);
    }

private:
    void collect(std::size_t node, std::size_t first, std::size_t last, std::size_t end, double low,
                 std::vector<Guard>& found) const
    {
        if (first >= end || !(low < m_highest[node])) {
            return;
        }
        if (last - first == 1) {
            found.push_back(m_guards[first]);
            return;
        }
        const std::size_t middle = first + (last - first) / 2;
        collect(2 * node, first, middle, end, low, found);
        collect(2 * node + 1, middle, last, end, low, found);
    }

    std::vector<Guard> m_guards;
    std::size_t m_leaves = 1;
    std::vector<double> m_highest;
};

}  // namespace

namespace SpeakerSampleSelection {

std::vector<SpeakerNamingData::Segment> representativeSamples(const std::string& label,
                                                              const std::vector<SpeakerNamingData::Segment>& segments,
                                                              double minDuration, double window)
{
    constexpr double maximumLength = 8.0;
    const int track = trackOf(label);
    std::vector<Guard> guards;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& other = segments[i];
        if (other.speaker != label && trackOf(other.speaker) == track) {
            guards.push_back({other.start - window, other.end + window, i});
        }
    }
    const GuardIndex index(std::move(guards));

    std::vector<SpeakerNamingData::Segment> candidates;
    std::vector<Guard> reaching;
    std::vector<Range> clean;
    std::vector<Range> next;
    for (const auto& own : segments) {
        if (own.speaker != label || !(own.start < own.end)) {
            continue;
        }
        clean.assign(1, {own.start, own.end});
        // Each guard works on the ranges the earlier ones left; a reversed guard splits a range
        // into two overlapping parts rather than cutting it, so the order matters.
        index.reaching(own.start, own.end, reaching);
        for (const Guard& guard : reaching) {
            next.clear();
            for (const Range& range : clean) {
                // Touching ends do not count as overlap.
                if (!(guard.low < range.high && range.low < guard.high)) {
                    next.push_back(range);
                    continue;
                }
                if (guard.low > range.low) {
                    next.push_back({range.low, guard.low});
                }
                if (guard.high < range.high) {
                    next.push_back({std::max(guard.high, range.low), range.high});
                }
            }
            std::swap(clean, next);
        }
        for (const Range& range : clean) {
            const double margin = std::min(std::max((range.high - range.low - minDuration) * 0.5, 0.0), 0.1);
            const double low = range.low + margin;
            const double high = range.high - margin;
            const double length = high - low;
            if (length < minDuration) {
                continue;
            }
            const double sample = std::min(length, maximumLength);
            candidates.push_back({low, low + sample, label});
            if (length >= minDuration + 2 * sample) {
                candidates.push_back({high - sample, high, label});
            }
        }
    }
    std::ranges::stable_sort(candidates, {}, &SpeakerNamingData::Segment::start);
    std::vector<SpeakerNamingData::Segment> kept;
    for (auto& candidate : candidates) {
        if (kept.empty() || candidate.start >= kept.back().end) {
            kept.push_back(std::move(candidate));
        }
    }
    if (kept.size() > 3) {
        return {kept.front(), kept[kept.size() / 2], kept.back()};
    }
    return kept;
}

}  // namespace SpeakerSampleSelection
