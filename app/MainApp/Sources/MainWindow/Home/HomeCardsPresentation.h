#pragma once

#include "MainWindow/Home/HomeAttention.h"
#include "MainWindow/Home/HomeDictionaryInsight.h"
#include "MainWindow/Home/HomeTips.h"
#include "MainWindow/Home/HomeWeekStats.h"
#include "Meetings/Presentation/MeetingsListFormatting.h"

#include <optional>
#include <string>
#include <vector>

// One clickable meeting row of the attention and recent cards.
struct HomeMeetingRowPresentation {
    std::string slug;
    std::string title;
    std::string meta;
    std::string objectName;
    MeetingStatus status;  // the status dot's
    friend bool operator==(const HomeMeetingRowPresentation&, const HomeMeetingRowPresentation&) = default;
};

// The summary backfill as the attention card reads it.
struct HomeBackfillState {
    struct Progress {
        int completed = 0;
        int total = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    std::optional<Progress> progress;  // none while idle
    int candidateCount = 0;            // among all attention meetings
    friend bool operator==(const HomeBackfillState&, const HomeBackfillState&) = default;
};

struct HomeAttentionCardPresentation {
    std::vector<HomeMeetingRowPresentation> rows;  // the first three
    std::optional<std::string> showAllTitle;       // from four items: "Show All 4 in Meetings"
    std::optional<std::string> generateTitle;      // idle, two candidates or more
    std::optional<std::string> backfillLine;       // running: "Generating summaries · 1 of 3"

    // No backfill object: neither generate nor progress.
    static HomeAttentionCardPresentation make(const std::vector<HomeAttention::Item>& items,
                                              const std::optional<HomeBackfillState>& backfill);
    friend bool operator==(const HomeAttentionCardPresentation&, const HomeAttentionCardPresentation&) = default;
};

namespace HomeRecentCard {
std::vector<HomeMeetingRowPresentation> rows(const std::vector<MeetingRecord>& recent);
}

struct HomeInsightTile {
    std::string title;
    std::string value;
    std::optional<std::string> detail;
    bool offersReview = false;  // "Review in Dictionary"
    friend bool operator==(const HomeInsightTile&, const HomeInsightTile&) = default;
};

namespace HomeInsightsCard {
// "This Week" while there were meetings, "Dictionary" while it has terms or corrections.
std::vector<HomeInsightTile> tiles(const HomeWeekStats::Stats& week, const HomeDictionaryInsight& dictionary);
}

namespace HomeSearchBar {
// "Search in Client work", or "Search your meetings" without a name.
std::string label(const std::optional<std::string>& workspaceName);
inline constexpr const char* shortcutHint = "Ctrl+K";
}  // namespace HomeSearchBar
