#pragma once

#include "Inference/ModelManifest.h"
#include "Support/JsonEncoding.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class MeetingsDatabase;

// One line of a storage category's detail list.
struct StorageDetailRow {
    std::string id;
    std::string name;
    std::string context;
    std::string detail;
    std::int64_t bytes = 0;
    bool isProtected = false;
    std::optional<std::string> protectionReason {};
    friend bool operator==(const StorageDetailRow&, const StorageDetailRow&) = default;
};

struct StorageMeetingCounts {
    std::int64_t meetings = 0;
    std::int64_t summaries = 0;
    std::int64_t savedVoices = 0;
    friend bool operator==(const StorageMeetingCounts&, const StorageMeetingCounts&) = default;
};

// What the storage figures are measured from. Nothing here fails: a read that fails counts as
// empty and a file that cannot be read as 0 bytes, so a figure can only come out smaller.
namespace StorageSources {

inline constexpr const char* stillWritingUp = "Still writing up";

// Blocks allocated on disk for the files that exist (DirectorySize).
std::int64_t allocatedBytes(const std::vector<std::filesystem::path>& files);
// Blocks allocated for the regular files below a folder; 0 when it cannot be read, where a
// caller counts an unreadable folder as empty (the local models inside the models figure).
std::int64_t folderAllocatedBytes(const std::filesystem::path& folder);

// The pinned install of `model` in `folder` matches its marker and every file its length.
bool installConfirmed(const ModelManifest::Document& manifest, const ModelManifest::Model& model,
                      const std::filesystem::path& folder);

// Pinned models count their declared sizes only when the install marker matches the manifest
// and every file has its declared length; the speech defaults from public releases count the
// sizes the host listed once their marker matches; then the local language models' folder.
std::int64_t installedModelBytes(const ModelManifest::Document& manifest, const std::filesystem::path& pinnedRoot,
                                 const std::filesystem::path& localModelsDir);

// One row per meeting whose audio still lies here (moved tracks do not count), newest first.
using DayText = std::function<std::string(jsonenc::Timestamp)>;
std::vector<StorageDetailRow> recordingRows(MeetingsDatabase& db, const std::filesystem::path& storeDir, const DayText& day);

// Meetings, summaries and saved voices over every workspace.
StorageMeetingCounts meetingCounts(MeetingsDatabase& db);

}  // namespace StorageSources
