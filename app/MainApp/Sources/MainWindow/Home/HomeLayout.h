#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

// The Home cards, in the order they are evaluated and shown.
enum class HomeCardKind {
    askBar,
    setup,
    status,
    permissions,
    upcomingToday,
    needsAttention,
    processing,
    actionItems,
    insights,
    recentMeetings,
    tips,
};
inline constexpr std::array<HomeCardKind, 11> allHomeCardKinds = {
    HomeCardKind::askBar,         HomeCardKind::setup,          HomeCardKind::status,      HomeCardKind::permissions,
    HomeCardKind::upcomingToday,  HomeCardKind::needsAttention, HomeCardKind::processing,  HomeCardKind::actionItems,
    HomeCardKind::insights,       HomeCardKind::recentMeetings, HomeCardKind::tips};
std::string_view rawValue(HomeCardKind kind) noexcept;
std::optional<HomeCardKind> homeCardKind(std::string_view rawValue) noexcept;

// Which cards show, and how they fall into a full-width run and two columns by width.
namespace HomeLayout {

inline constexpr double twoColumnMinimumWidth = 900;
inline constexpr double twoColumnContentCap = 1280;
inline constexpr double oneColumnContentCap = 760;

struct Signals {
    bool hasJobs = false;
    bool hasAttention = false;
    bool hasInsights = false;
    bool hasRecentMeetings = false;
    bool hasTip = false;
    bool needsSetup = false;
    bool isIndexing = false;
    friend bool operator==(const Signals&, const Signals&) = default;
};

struct Columns {
    std::vector<HomeCardKind> fullWidth;
    std::vector<HomeCardKind> leading;
    std::vector<HomeCardKind> trailing;
    bool isTwoColumn() const { return !leading.empty() || !trailing.empty(); }
    // The widest the padded content may be.
    double contentCap() const { return isTwoColumn() ? twoColumnContentCap : oneColumnContentCap; }
    friend bool operator==(const Columns&, const Columns&) = default;
};

std::vector<HomeCardKind> visibleCards(const Signals& signals);
// Below 900 (or not a number): one run. From 900: the search bar above, the rest in columns.
Columns columns(const std::vector<HomeCardKind>& cards, double width);

}  // namespace HomeLayout
