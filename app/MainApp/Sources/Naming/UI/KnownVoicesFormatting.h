#pragma once

#include "Naming/Voices/VoiceRecords.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The People list's pure formatting and filtering.
namespace KnownVoicesFormatting {

// "Never" without a time, else a short relative phrase ("3 days ago") measured against `now`.
// An empty `locale` is the user's.
std::string lastUsedLabel(const std::optional<VoiceTimestamp>& lastUsed, VoiceTimestamp now,
                          std::string_view locale = {});
// The entries whose name contains `query`, ignoring letter case but not accents (collation at
// secondary strength in the user's locale), in the given order. The query is used as typed: an
// empty one keeps every entry, spaces are not trimmed.
std::vector<StoredSpeaker> filterSpeakers(const std::vector<StoredSpeaker>& speakers, const std::string& query);
// Every name but `excluding` (exact), in list order.
std::vector<std::string> mergeCandidateNames(const std::vector<StoredSpeaker>& speakers, const std::string& excluding);

}  // namespace KnownVoicesFormatting
