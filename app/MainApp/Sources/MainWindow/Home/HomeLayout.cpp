#include "MainWindow/Home/HomeLayout.h"

std::string_view rawValue(HomeCardKind kind) noexcept
{
    switch (kind) {
    case HomeCardKind::askBar: return "askBar";
    case HomeCardKind::setup: return "setup";
    case HomeCardKind::status: return "status";
    case HomeCardKind::permissions: return "permissions";
    case HomeCardKind::upcomingToday: return "upcomingToday";
    case HomeCardKind::needsAttention: return "needsAttention";
    case HomeCardKind::processing: return "processing";
    case HomeCardKind::actionItems: return "actionItems";
    case HomeCardKind::insights: return "insights";
    case HomeCardKind::recentMeetings: return "recentMeetings";
    case HomeCardKind::tips: return "tips";
    }
    return {};
}

std::optional<HomeCardKind> homeCardKind(std::string_view raw) noexcept
{
    for (const auto kind : allHomeCardKinds) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

namespace HomeLayout {

std::vector<HomeCardKind> visibleCards(const Signals& s)
{
    const auto visible = [&](HomeCardKind kind) {
        switch (kind) {
        case HomeCardKind::askBar: return s.hasRecentMeetings;
        case HomeCardKind::setup: return s.needsSetup;
        case HomeCardKind::status:
        case HomeCardKind::permissions:
        case HomeCardKind::recentMeetings: return true;
        case HomeCardKind::upcomingToday:
        case HomeCardKind::actionItems: return false;
        case HomeCardKind::needsAttention: return s.hasAttention;
        case HomeCardKind::processing: return s.hasJobs || s.isIndexing;
        case HomeCardKind::insights: return s.hasInsights;
        case HomeCardKind::tips: return s.hasTip;
        }
        return false;
    };
    std::vector<HomeCardKind> out;
    for (const auto kind : allHomeCardKinds) {
        if (visible(kind)) out.push_back(kind);
    }
    return out;
}

Columns columns(const std::vector<HomeCardKind>& cards, double width)
{
    // Written as "not at least" so that NaN falls to one column.
    if (!(width >= twoColumnMinimumWidth)) {
        return {cards, {}, {}};
    }
    Columns out;
    for (const auto kind : cards) {
        switch (kind) {
        case HomeCardKind::askBar: out.fullWidth.push_back(kind); break;
        case HomeCardKind::setup:
        case HomeCardKind::needsAttention:
        case HomeCardKind::processing:
        case HomeCardKind::actionItems:
        case HomeCardKind::recentMeetings: out.leading.push_back(kind); break;
        case HomeCardKind::status:
        case HomeCardKind::permissions:
        case HomeCardKind::upcomingToday:
        case HomeCardKind::insights:
        case HomeCardKind::tips: out.trailing.push_back(kind); break;
        }
    }
    return out;
}

}  // namespace HomeLayout
