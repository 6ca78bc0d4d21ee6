#pragma once

#include "Settings/Store/EnumText.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

// The kinds of disk use the storage pane lists, in their order.
enum class StorageCategory { models, recordings, recordingCache, meetingText, logs, application, otherAppData, caches, exports };

template <>
struct EnumTexts<StorageCategory> {
    static constexpr std::array<EnumText<StorageCategory>, 9> cases {{
        {StorageCategory::models, "models", "models"},
        {StorageCategory::recordings, "recordings", "recordings"},
        {StorageCategory::recordingCache, "recordingCache", "recordingCache"},
        {StorageCategory::meetingText, "meetingText", "meetingText"},
        {StorageCategory::logs, "logs", "logs"},
        {StorageCategory::application, "application", "application"},
        {StorageCategory::otherAppData, "otherAppData", "otherAppData"},
        {StorageCategory::caches, "caches", "caches"},
        {StorageCategory::exports, "exports", "exports"},
    }};
};

// The six parts of the usage bar, in their order.
enum class StorageBarSegment { models, recordings, application, meetingText, logs, other };

template <>
struct EnumTexts<StorageBarSegment> {
    static constexpr std::array<EnumText<StorageBarSegment>, 6> cases {{
        {StorageBarSegment::models, "models", "models"},
        {StorageBarSegment::recordings, "recordings", "recordings"},
        {StorageBarSegment::application, "application", "application"},
        {StorageBarSegment::meetingText, "meetingText", "meetingText"},
        {StorageBarSegment::logs, "logs", "logs"},
        {StorageBarSegment::other, "other", "other"},
    }};
};

inline constexpr std::array<StorageCategory, 9> allStorageCategories {
    StorageCategory::models,      StorageCategory::recordings,   StorageCategory::recordingCache,
    StorageCategory::meetingText, StorageCategory::logs,         StorageCategory::application,
    StorageCategory::otherAppData, StorageCategory::caches,      StorageCategory::exports};

inline constexpr std::array<StorageBarSegment, 6> allStorageBarSegments {
    StorageBarSegment::models, StorageBarSegment::recordings, StorageBarSegment::application,
    StorageBarSegment::meetingText, StorageBarSegment::logs, StorageBarSegment::other};

namespace StorageCategoryText {

std::string_view title(StorageCategory category);
// The symbol's name; the views map it to a theme icon with a bundled fallback.
std::string_view systemImage(StorageCategory category);
// The line under the title in the storage pane.
std::string_view subtitle(StorageCategory category);
// None for exports, which count toward no segment and no total.
std::optional<StorageBarSegment> segment(StorageCategory category);
bool opensDetail(StorageCategory category);

std::string_view title(StorageBarSegment segment);
// A named colour: purple, orange, yellow, brown, teal, gray.
std::string_view color(StorageBarSegment segment);

}  // namespace StorageCategoryText

// A measured size, or unknown for a folder that exists but cannot be read (counts as 0 in sums).
struct StorageSize {
    std::optional<std::int64_t> bytes;  // none: unknown
    static StorageSize unknown() { return {}; }
    static StorageSize of(std::int64_t value) { return {value}; }
    std::int64_t orZero() const { return bytes.value_or(0); }
    friend bool operator==(const StorageSize&, const StorageSize&) = default;
};
