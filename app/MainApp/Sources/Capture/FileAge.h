#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

// When a file was last modified, on the wall clock; none when its attributes cannot be read.
// Follows a symbolic link, as reading the file would.
inline std::optional<std::chrono::system_clock::time_point> fileModificationTime(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds{info.st_mtim.tv_sec} +
                                                                        std::chrono::nanoseconds{info.st_mtim.tv_nsec})};
}
