#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

// What a volume says it has free. Linux knows no capacity "for important usage", so the system
// reader leaves it absent and reports the space an unprivileged user may fill as plain.
struct VolumeCapacities {
    std::optional<std::int64_t> important;
    std::optional<std::int64_t> plain;
    friend bool operator==(const VolumeCapacities&, const VolumeCapacities&) = default;
};

// Free-space checks made before large writes, so a copy that cannot fit fails at once instead
// of filling the disk. The capacity reader is injectable so tests can stage a full volume.
class DiskSpace {
public:
    using Reader = std::function<VolumeCapacities(const std::filesystem::path&)>;

    DiskSpace();  // statvfs
    explicit DiskSpace(Reader reader) : m_reader(std::move(reader)) {}

    // The larger of the present values; absent when both are.
    static std::optional<std::int64_t> effectiveAvailable(std::optional<std::int64_t> important,
                                                          std::optional<std::int64_t> plain);
    // True when nothing can be read, or when the effective capacity is at least needed + slack;
    // otherwise logs the refusal and answers false. Never fails.
    bool hasRoom(std::int64_t needed, const std::filesystem::path& at, std::int64_t slack) const;
    // The volume's capacities at `at`; a value that cannot be read is absent.
    VolumeCapacities read(const std::filesystem::path& at) const;

    // f_bavail × f_frsize of the volume holding `at` (or its nearest existing parent).
    static VolumeCapacities readVolume(const std::filesystem::path& at);

private:
    Reader m_reader;
};
