#include "Storage/StorageCategory.h"

namespace StorageCategoryText {

std::string_view title(StorageCategory category)
{
    switch (category) {
    case StorageCategory::models: return "Models";
    case StorageCategory::recordings: return "Recordings";
    case StorageCategory::recordingCache: return "Downloaded Recordings";
    case StorageCategory::meetingText: return "Transcripts & Summaries";
    case StorageCategory::logs: return "Diagnostic Logs";
    case StorageCategory::application: return "Application";
    case StorageCategory::otherAppData: return "Other App Data";
    case StorageCategory::caches: return "Caches";
    case StorageCategory::exports: return "Exports";
    }
    return {};
}

std::string_view systemImage(StorageCategory category)
{
    switch (category) {
    case StorageCategory::models: return "shippingbox";
    case StorageCategory::recordings: return "record.circle";
    case StorageCategory::recordingCache: return "arrow.down.circle";
    case StorageCategory::meetingText: return "doc.text";
    case StorageCategory::logs: return "doc.plaintext";
    case StorageCategory::application: return "app.fill";
    case StorageCategory::otherAppData: return "internaldrive";
    case StorageCategory::caches: return "gearshape";
    case StorageCategory::exports: return "square.and.arrow.up";
    }
    return {};
}

std::string_view subtitle(StorageCategory category)
{
    switch (category) {
    case StorageCategory::models: return "Transcription, speakers and the summary model";
    case StorageCategory::recordings: return "About 350 MB per hour of call";
    case StorageCategory::recordingCache: return "Local copies expire 6 hours after last use. External originals are kept";
    case StorageCategory::meetingText: return "Everything a meeting keeps once its audio is gone";
    case StorageCategory::logs: return "What the app did, with no meeting content in it";
    case StorageCategory::application: return "The Tallyhollow program and its companion tools";
    case StorageCategory::otherAppData: return "The processing queue and anything a recording is still using";
    case StorageCategory::caches: return "Files Tallyhollow keeps for speed, and rebuilds when it needs them";
    case StorageCategory::exports: return "Your own files in Documents. Tallyhollow never removes these";
    }
    return {};
}

std::optional<StorageBarSegment> segment(StorageCategory category)
{
    switch (category) {
    case StorageCategory::models: return StorageBarSegment::models;
    case StorageCategory::recordings:
    case StorageCategory::recordingCache: return StorageBarSegment::recordings;
    case StorageCategory::meetingText: return StorageBarSegment::meetingText;
    case StorageCategory::logs: return StorageBarSegment::logs;
    case StorageCategory::application: return StorageBarSegment::application;
    case StorageCategory::otherAppData:
    case StorageCategory::caches: return StorageBarSegment::other;
    case StorageCategory::exports: return std::nullopt;
    }
    return std::nullopt;
}

bool opensDetail(StorageCategory category)
{
    switch (category) {
    case StorageCategory::models:
    case StorageCategory::recordings:
    case StorageCategory::meetingText:
    case StorageCategory::logs:
    case StorageCategory::exports: return true;
    case StorageCategory::recordingCache:
    case StorageCategory::application:
    case StorageCategory::otherAppData:
    case StorageCategory::caches: return false;
    }
    return false;
}

std::string_view title(StorageBarSegment segment)
{
    switch (segment) {
    case StorageBarSegment::models: return "Models";
    case StorageBarSegment::recordings: return "Recordings";
    case StorageBarSegment::application: return "Application";
    case StorageBarSegment::meetingText: return "Transcripts";
    case StorageBarSegment::logs: return "Logs";
    case StorageBarSegment::other: return "Other";
    }
    return {};
}

std::string_view color(StorageBarSegment segment)
{
    switch (segment) {
    case StorageBarSegment::models: return "purple";
    case StorageBarSegment::recordings: return "orange";
    case StorageBarSegment::application: return "yellow";
    case StorageBarSegment::meetingText: return "brown";
    case StorageBarSegment::logs: return "teal";
    case StorageBarSegment::other: return "gray";
    }
    return {};
}

}  // namespace StorageCategoryText
