#include "Support/DiskSpace.h"

#include "Support/Logging.h"

#include <sys/statvfs.h>

#include <limits>
#include <string>

TALLYHOLLOW_LOG(diskSpaceLog, "DiskSpace")

namespace {

std::string numberOrNil(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : std::string("nil");
}

}  // namespace

DiskSpace::DiskSpace() : m_reader(&DiskSpace::readVolume) {}

std::optional<std::int64_t> DiskSpace::effectiveAvailable(std::optional<std::int64_t> important,
                                                          std::optional<std::int64_t> plain)
{
    if (important && plain) {
        return std::max(*important, *plain);
    }
    return important ? important : plain;
}

bool DiskSpace::hasRoom(std::int64_t needed, const std::filesystem::path& at, std::int64_t slack) const
{
    const VolumeCapacities capacities = read(at);
    const auto available = effectiveAvailable(capacities.important, capacities.plain);
    if (!available) {
        return true;  // an unreadable volume is no reason to refuse
    }
    const std::int64_t wanted = needed > std::numeric_limits<std::int64_t>::max() - slack
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : needed + slack;
    if (*available >= wanted) {
        return true;
    }
    qCCritical(diskSpaceLog).noquote() << QString::fromStdString(
        "disk_space_refused needs=" + std::to_string(needed) + " slack=" + std::to_string(slack) +
        " important=" + numberOrNil(capacities.important) + " plain=" + numberOrNil(capacities.plain));
    return false;
}

VolumeCapacities DiskSpace::read(const std::filesystem::path& at) const
{
    const VolumeCapacities capacities = m_reader ? m_reader(at) : VolumeCapacities{};
    if (capacities.important == 0 && capacities.plain && *capacities.plain > 0) {
        qCInfo(diskSpaceLog).noquote() << QString::fromStdString("disk_space_important_usage_zero plain=" +
                                                                 std::to_string(*capacities.plain));
    }
    return capacities;
}

VolumeCapacities DiskSpace::readVolume(const std::filesystem::path& at)
{
    // The file itself may not exist yet; its folder (or an ancestor) names the same volume.
    std::filesystem::path probe = at;
    struct statvfs info {};
    while (::statvfs(probe.c_str(), &info) != 0) {
        if (!probe.has_parent_path() || probe.parent_path() == probe) {
            return {};
        }
        probe = probe.parent_path();
    }
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    const auto clamped = static_cast<std::int64_t>(
        std::min<unsigned long long>(bytes, static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())));
    return {std::nullopt, clamped};
}
