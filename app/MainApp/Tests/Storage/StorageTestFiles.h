#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace storagetest {

inline void writeBytes(const std::filesystem::path& path, std::size_t size)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

}  // namespace storagetest
