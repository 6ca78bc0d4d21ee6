#include "MainWindow/Home/HomeCardsPresentation.h"

HomeAttentionCardPresentation HomeAttentionCardPresentation::make(const std::vector<HomeAttention::Item>& items,
                                                                  const std::optional<HomeBackfillState>& backfill)
{
    HomeAttentionCardPresentation out;
    for (std::size_t index = 0; index < items.size() && index < 3; ++index) {
        const auto& item = items[index];
        out.rows.push_back({item.record.slug, item.record.title,
                            item.reason.label() + " \xC2\xB7 " + MeetingsListFormatting::listDate(item.record.startedAt),
                            "home-attention-" + item.record.slug, MeetingsListFormatting::status(item.record)});
    }
    if (items.size() >= 4) {
        out.showAllTitle = "Show All " + std::to_string(items.size()) + " in Meetings";
    }
    if (backfill) {
        if (backfill->progress) {
            out.backfillLine = "Generating summaries \xC2\xB7 " + std::to_string(backfill->progress->completed) + " of "
                + std::to_string(backfill->progress->total);
        } else if (backfill->candidateCount >= 2) {
            out.generateTitle = "Generate " + std::to_string(backfill->candidateCount) + " missing summaries";
        }
    }
    return out;
}

std::vector<HomeMeetingRowPresentation> HomeRecentCard::rows(const std::vector<MeetingRecord>& recent)
{
    std::vector<HomeMeetingRowPresentation> out;
    for (const auto& record : recent) {
        out.push_back({record.slug, record.title, MeetingsListFormatting::metaLine(record), "home-recent-" + record.slug,
                       MeetingsListFormatting::status(record)});
    }
    return out;
}

std::vector<HomeInsightTile> HomeInsightsCard::tiles(const HomeWeekStats::Stats& week,
                                                     const HomeDictionaryInsight& dictionary)
{
    std::vector<HomeInsightTile> out;
    if (week.meetingCount != 0) {
        out.push_back({"This Week", week.summaryLine(), week.detailLine(), false});
    }
    if (!dictionary.isEmpty()) {
        out.push_back({"Dictionary", dictionary.headline(), dictionary.detail(), !dictionary.repeatedCorrections.empty()});
    }
    return out;
}

std::string HomeSearchBar::label(const std::optional<std::string>& workspaceName)
{
    return workspaceName ? "Search in " + *workspaceName : std::string("Search your meetings");
}
