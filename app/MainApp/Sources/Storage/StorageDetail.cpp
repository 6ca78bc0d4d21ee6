#include "Storage/StorageDetail.h"

#include "Inference/InstalledModelInventory.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

StorageDetailContent StorageDetailProvider::content(StorageCategory category) const
{
    const auto rowsOf = [](const auto& operation, auto... arguments) {
        return operation ? operation(arguments...) : std::vector<StorageDetailRow> {};
    };
    StorageDetailContent content;
    content.category = category;
    content.title = std::string(StorageCategoryText::title(category));
    switch (category) {
    case StorageCategory::models:
        content.explanation = "Remove models you can download again to free storage space. A model in use cannot be removed.";
        content.columns = {"Name", "Used for", "Downloaded"};
        content.rows = rowsOf(models);
        content.action = StorageDetailAction::removeModels;
        return content;
    case StorageCategory::recordings:
        content.explanation = "Deleting audio keeps the transcript, the summary and the saved voices. Audio for a meeting "
                              "Tallyhollow has not finished writing up cannot be deleted.";
        content.columns = {"Meeting", "Workspace", "Date"};
        content.rows = rowsOf(recordings);
        content.action = StorageDetailAction::deleteAudio;
        return content;
    case StorageCategory::meetingText:
        content.explanation = "Everything a meeting keeps once its audio is gone, stored in the vault rather than as files. "
                              "To remove a transcript, delete its meeting in the Meetings window.";
        content.breakdown = meetingTextBreakdown ? meetingTextBreakdown() : std::vector<StorageBreakdownEntry> {};
        return content;
    case StorageCategory::logs:
        content.explanation = "Kept for 7 days, then removed. No meeting content is written here.";
        content.columns = {"File", "Date", ""};
        content.rows = rowsOf(files, StorageCategory::logs);
        return content;
    case StorageCategory::recordingCache:
    case StorageCategory::application:
    case StorageCategory::otherAppData:
    case StorageCategory::caches:
    case StorageCategory::exports:
        break;
    }
    content.explanation = "Files you asked Tallyhollow to write into your export folder. Nothing here is ever removed by "
                          "the app, including by Remove All Tallyhollow Data.";
    content.columns = {"File", "Date", ""};
    content.rows = rowsOf(files, StorageCategory::exports);
    return content;
}

namespace StorageDetail {

namespace {

std::optional<jsonenc::Timestamp> modified(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return jsonenc::Timestamp {std::chrono::milliseconds(static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000
                                                         + info.st_mtim.tv_nsec / 1'000'000)};
}

}  // namespace

std::string abbreviatedDay(jsonenc::Timestamp at)
{
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!format) {
        return {};
    }
    icu::UnicodeString text;
    format->format(static_cast<UDate>(at.time_since_epoch().count()), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::vector<StorageDetailRow> modelRows(const ModelManifest::Document& manifest, const StorageModelSizes& sizes,
                                        const std::set<std::string>& inUse, const DayText& day)
{
    std::vector<StorageDetailRow> rows;
    for (const ModelManifest::Model& model : manifest.models) {
        std::int64_t pinned = 0;
        if (StorageSources::installConfirmed(manifest, model, sizes.pinnedRoot / model.modelReleaseID)) {
            for (const auto& artifact : model.artifacts) pinned += artifact.bytes;
        }
        const std::int64_t size = std::max(pinned, sizes.local ? sizes.local(model) : 0);
        if (size < 1) {
            continue;
        }
        StorageDetailRow row;
        row.id = model.stableID;
        row.name = model.display ? model.display->label : model.stableID;
        row.bytes = size;
        for (const fs::path& folder : {sizes.pinnedRoot / model.modelReleaseID, sizes.localModelsDir / model.modelReleaseID}) {
            if (const auto date = modified(folder)) {
                row.detail = day ? day(*date) : std::string();
                break;
            }
        }
        if (inUse.contains(model.stableID)) {
            row.context = InstalledModelInventory::purpose(model.feature, model.role);
            row.isProtected = true;
            row.protectionReason = "In use";
        } else {
            row.context = "Nothing";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<StorageDetailRow> fileRows(const fs::path& folder, const DayText& day)
{
    std::vector<StorageDetailRow> rows;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
        return rows;
    }
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        if (it->path().filename().string().starts_with('.')) {
            if (it->is_directory(error)) it.disable_recursion_pending();  // hidden folders are skipped whole
            continue;
        }
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        StorageDetailRow row;
        row.id = it->path().string();
        row.name = it->path().filename().string();
        if (const auto date = modified(it->path())) row.context = day ? day(*date) : std::string();
        row.bytes = static_cast<std::int64_t>(info.st_blocks) * 512;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<StorageBreakdownEntry> breakdown(const StorageMeetingCounts& counts)
{
    return {
        {"Transcripts", std::to_string(counts.meetings) + " meetings"},
        {"Summaries", std::to_string(counts.summaries) + " meetings"},
        {"Saved voices", std::to_string(counts.savedVoices) + " people"},
        {"Search and Ask indexes", "Rebuilt automatically"},
    };
}

StorageDetailProvider live(LiveInputs in)
{
    StorageDetailProvider provider;
    provider.models = [in] {
        static const ModelManifest::Document empty;
        return modelRows(in.manifest ? *in.manifest : empty, in.modelSizes,
                         in.inUseStableIDs ? in.inUseStableIDs() : std::set<std::string> {});
    };
    provider.recordings = [in] { return in.recordingRows ? in.recordingRows() : std::vector<StorageDetailRow> {}; };
    provider.files = [in](StorageCategory category) {
        return fileRows(category == StorageCategory::logs ? in.logsDir : (in.exportDirectory ? in.exportDirectory() : fs::path()));
    };
    provider.meetingTextBreakdown = [in] { return breakdown(in.meetingCounts ? in.meetingCounts() : StorageMeetingCounts {}); };
    return provider;
}

}  // namespace StorageDetail
