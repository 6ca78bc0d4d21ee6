#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Small file helpers the tests share, so that sources compiled together define them once.
namespace testfiles {

inline std::string contents(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void copyExecutable(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

}  // namespace testfiles
