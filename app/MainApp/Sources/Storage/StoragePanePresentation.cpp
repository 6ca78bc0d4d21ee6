#include "Storage/StoragePanePresentation.h"

#include "Storage/StorageByteFormat.h"

#include <algorithm>

namespace {

std::string sizeText(const std::map<StorageCategory, StorageSize>& sizes, StorageCategory category, const std::string& mark)
{
    const auto found = sizes.find(category);
    if (found == sizes.end()) {
        return "\u2026";
    }
    if (!found->second.bytes) {
        return "Unknown";
    }
    return StorageByteFormat::format(*found->second.bytes, mark);
}

}  // namespace

StoragePanePresentation StoragePanePresentation::make(const std::map<StorageCategory, StorageSize>& sizes,
                                                      std::optional<std::int64_t> availableBytes, bool isMeasuring,
                                                      bool hasDetail, const std::string& mark)
{
    StoragePanePresentation shown;
    std::int64_t total = 0;
    std::map<StorageBarSegment, std::int64_t> bySegment;
    for (const StorageBarSegment segment : allStorageBarSegments) bySegment[segment] = 0;
    for (const StorageCategory category : allStorageCategories) {
        Row row {category,
                 std::string(StorageCategoryText::title(category)),
                 std::string(StorageCategoryText::subtitle(category)),
                 std::string(StorageCategoryText::systemImage(category)),
                 sizeText(sizes, category, mark),
                 hasDetail && StorageCategoryText::opensDetail(category)};
        const auto found = sizes.find(category);
        const std::int64_t bytes = found == sizes.end() ? 0 : found->second.orZero();
        if (const auto segment = StorageCategoryText::segment(category)) {
            bySegment[*segment] += bytes;
            total += bytes;
        }
        if (category == StorageCategory::exports) {
            shown.exports = std::move(row);
        } else {
            shown.rows.push_back(std::move(row));
        }
    }
    for (const auto& entry : StorageUsageBarLayout::layout(bySegment, total)) {
        shown.segments.push_back({entry.segment, std::string(StorageCategoryText::title(entry.segment)),
                                  std::string(StorageCategoryText::color(entry.segment)), entry.fraction,
                                  StorageByteFormat::format(bySegment[entry.segment], mark),
                                  StorageUsageBarLayout::accessibilityLabel(entry.segment, bySegment, mark)});
    }
    shown.summary = StorageUsageBarLayout::rightHandSummary(total, availableBytes, isMeasuring, mark);
    const auto application = sizes.find(StorageCategory::application);
    shown.freedBytes = total - (application == sizes.end() ? 0 : application->second.orZero());
    shown.freedText = StorageByteFormat::format(shown.freedBytes, mark);
    return shown;
}

StorageDetailSheetPresentation StorageDetailSheetPresentation::make(const StorageDetailContent& content, std::int64_t totalBytes,
                                                                    const std::set<std::string>& selection,
                                                                    const std::string& mark)
{
    StorageDetailSheetPresentation shown;
    shown.header = content.title + " \u00B7 " + StorageByteFormat::format(totalBytes, mark);
    std::int64_t selectedBytes = 0;
    bool protectedSelected = false;
    for (const StorageDetailRow& row : content.rows) {
        if (selection.contains(row.id)) {
            selectedBytes += row.bytes;
            protectedSelected = protectedSelected || row.isProtected;
        }
    }
    const std::size_t count = selection.size();
    if (selectedBytes >= 1) {
        shown.selectionText = std::to_string(count) + " selected \u00B7 " + StorageByteFormat::format(selectedBytes, mark);
    }
    shown.showsShowInFolder = content.action == StorageDetailAction::none && content.breakdown.empty();
    shown.showsOpenMeetings = !content.breakdown.empty();
    shown.removalEnabled = !selection.empty() && !protectedSelected;
    switch (content.action) {
    case StorageDetailAction::removeModels:
        shown.showsRemoval = true;
        shown.removalTitle = "Remove";
        shown.confirmTitle = "Remove " + std::to_string(count) + (count == 1 ? " model?" : " models?");
        shown.confirmMessage = StorageByteFormat::format(selectedBytes, mark)
                               + " is freed. They download again whenever a feature needs them, and nothing you have "
                                 "recorded is affected.";
        break;
    case StorageDetailAction::deleteAudio:
        shown.showsRemoval = true;
        shown.removalTitle = "Delete Audio";
        shown.confirmTitle = "Delete audio for " + std::to_string(count) + (count == 1 ? " meeting?" : " meetings?");
        shown.confirmMessage = StorageByteFormat::format(selectedBytes, mark)
                               + " of audio is removed from this computer and cannot be recovered. The transcripts, the "
                                 "summaries and the saved voices stay, and files you exported are not touched.";
        break;
    case StorageDetailAction::none:
        shown.removalEnabled = false;
        break;
    }
    return shown;
}

std::vector<StorageDetailRow> StorageDetailSheetPresentation::sortedBySize(std::vector<StorageDetailRow> rows)
{
    std::ranges::stable_sort(rows, std::ranges::greater {}, &StorageDetailRow::bytes);
    return rows;
}
