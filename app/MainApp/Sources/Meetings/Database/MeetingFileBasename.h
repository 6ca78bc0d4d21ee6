#pragma once

#include "Support/JsonEncoding.h"

#include <string>
#include <string_view>

// The base name of a meeting's files, which is also its slug: the local start time
// "yyyyMMdd_HHmm", the title as lower-case slug characters ("meeting" when none are left)
// and a short id, joined by "_" (empty parts left out), as in 20240305_1430_weekly_sync_3f2a9c1d.
namespace MeetingFileBasename {

// The slug is shortened, between characters, so that the name plus ".md" fits in 255 bytes.
std::string basename(std::string_view title, jsonenc::Timestamp startTime, std::string_view shortID);
// Removes leading "yyyyMMdd_HHmmss_" and "yyyyMMdd_HHmm_" stamps; a title that is nothing but
// stamps stays as it is.
std::string stripExistingTimestampPrefix(std::string_view title);
// Keeps letters, marks and digits of every script, "-" and "_"; drops everything else.
std::string sanitizeSlug(std::string_view text);

}  // namespace MeetingFileBasename
