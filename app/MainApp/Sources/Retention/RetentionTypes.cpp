#include "Retention/RetentionTypes.h"

#include <algorithm>

namespace RetentionCutoff {

jsonenc::Timestamp before(jsonenc::Timestamp now, std::int64_t days)
{
    const std::int64_t clamped = std::clamp<std::int64_t>(days, 1, 90);
    return now - std::chrono::seconds(clamped * 86'400);
}

std::filesystem::file_time_type fileTime(jsonenc::Timestamp at)
{
    return std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(std::chrono::file_clock::from_sys(at));
}

}  // namespace RetentionCutoff
