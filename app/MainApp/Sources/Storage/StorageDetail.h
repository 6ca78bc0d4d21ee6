#pragma once

#include "Inference/ModelManifest.h"
#include "Storage/StorageCategory.h"
#include "Storage/StorageSources.h"
#include "Support/JsonEncoding.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct StorageDetailColumns {
    std::string name;
    std::string context;
    std::string detail;  // empty: no third column
    friend bool operator==(const StorageDetailColumns&, const StorageDetailColumns&) = default;
};

enum class StorageDetailAction { removeModels, deleteAudio, none };

struct StorageBreakdownEntry {
    std::string label;
    std::string note;
    friend bool operator==(const StorageBreakdownEntry&, const StorageBreakdownEntry&) = default;
};

// Everything the detail sheet shows for one category.
struct StorageDetailContent {
    StorageCategory category = StorageCategory::models;
    std::string title;
    std::string explanation;
    StorageDetailColumns columns;
    std::vector<StorageDetailRow> rows;
    StorageDetailAction action = StorageDetailAction::none;
    std::vector<StorageBreakdownEntry> breakdown;
    friend bool operator==(const StorageDetailContent&, const StorageDetailContent&) = default;
};

// What each category holds. The operations read disk and database, so the pane calls
// content(for:) on a worker and opens the sheet when it is ready.
struct StorageDetailProvider {
    std::function<std::vector<StorageDetailRow>()> models;
    std::function<std::vector<StorageDetailRow>()> recordings;
    std::function<std::vector<StorageDetailRow>(StorageCategory)> files;
    std::function<std::vector<StorageBreakdownEntry>()> meetingTextBreakdown;

    StorageDetailContent content(StorageCategory category) const;
};

// How big a model's copies are: the pinned install (declared sizes, once verified) and the
// local runtime's file.
struct StorageModelSizes {
    std::filesystem::path pinnedRoot;
    std::filesystem::path localModelsDir;
    std::function<std::int64_t(const ModelManifest::Model&)> local;
};

namespace StorageDetail {

using DayText = std::function<std::string(jsonenc::Timestamp)>;

// The locale's abbreviated date without a time ("Dec 15, 2026").
std::string abbreviatedDay(jsonenc::Timestamp at);

std::vector<StorageDetailRow> modelRows(const ModelManifest::Document& manifest, const StorageModelSizes& sizes,
                                        const std::set<std::string>& inUse, const DayText& day = abbreviatedDay);
// Every regular, not hidden file below `folder`, in walk order.
std::vector<StorageDetailRow> fileRows(const std::filesystem::path& folder, const DayText& day = abbreviatedDay);
std::vector<StorageBreakdownEntry> breakdown(const StorageMeetingCounts& counts);

struct LiveInputs {
    const ModelManifest::Document* manifest = nullptr;
    StorageModelSizes modelSizes;
    std::function<std::set<std::string>()> inUseStableIDs;
    std::function<std::vector<StorageDetailRow>()> recordingRows;
    std::function<StorageMeetingCounts()> meetingCounts;
    std::function<std::filesystem::path()> exportDirectory;
    std::filesystem::path logsDir;
};
StorageDetailProvider live(LiveInputs inputs);

}  // namespace StorageDetail
