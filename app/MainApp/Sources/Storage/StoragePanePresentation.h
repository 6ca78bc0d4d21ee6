#pragma once

#include "Storage/StorageCategory.h"
#include "Storage/StorageDetail.h"
#include "Storage/StorageUsageBarLayout.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the storage pane shows for the inventory's state: the rows with their size texts, the
// bar and its summary, and what Remove All Data would free.
struct StoragePanePresentation {
    struct Row {
        StorageCategory category;
        std::string title;
        std::string subtitle;
        std::string symbol;
        std::string sizeText;  // "…" before it is measured, "Unknown" when it cannot be
        bool openable = false;
        friend bool operator==(const Row&, const Row&) = default;
    };
    struct Segment {
        StorageBarSegment segment;
        std::string title;
        std::string color;
        double fraction = 0;
        std::string bytesText;
        std::string accessibilityLabel;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    std::vector<Row> rows;  // every category but exports, in order
    Row exports;
    std::vector<Segment> segments;
    std::string summary;
    std::int64_t freedBytes = 0;
    std::string freedText;
    friend bool operator==(const StoragePanePresentation&, const StoragePanePresentation&) = default;

    static StoragePanePresentation make(const std::map<StorageCategory, StorageSize>& sizes,
                                        std::optional<std::int64_t> availableBytes, bool isMeasuring, bool hasDetail,
                                        const std::string& decimalMark = ".");
};

// The detail sheet's decisions over its content and the user's selection.
struct StorageDetailSheetPresentation {
    std::string header;           // "<title> · <size>"
    std::string selectionText;    // empty below one byte
    bool showsRemoval = false;    // models and recordings
    std::string removalTitle;     // "Remove" or "Delete Audio"
    bool removalEnabled = false;  // something selected and nothing protected
    bool showsShowInFolder = false;
    bool showsOpenMeetings = false;
    std::string confirmTitle;
    std::string confirmMessage;
    friend bool operator==(const StorageDetailSheetPresentation&, const StorageDetailSheetPresentation&) = default;

    static StorageDetailSheetPresentation make(const StorageDetailContent& content, std::int64_t totalBytes,
                                               const std::set<std::string>& selection, const std::string& decimalMark = ".");
    // Largest first, the sheet's opening order.
    static std::vector<StorageDetailRow> sortedBySize(std::vector<StorageDetailRow> rows);
};
