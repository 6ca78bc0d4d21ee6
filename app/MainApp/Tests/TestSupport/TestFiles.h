#pragma once

#include <cstdint>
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

// A 16-bit mono PCM WAV file of silence.
inline std::filesystem::path silentWav(const std::filesystem::path& path, double seconds = 1.0, std::uint32_t rate = 16000)
{
    const auto bytes = std::uint32_t(double(rate) * seconds) * 2;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto put32 = [&out](std::uint32_t v) {
        const char le[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        out.write(le, 4);
    };
    const auto put16 = [&out](std::uint16_t v) {
        const char le[2] = {char(v), char(v >> 8)};
        out.write(le, 2);
    };
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    out << std::string(bytes, '\0');
    return path;
}

}  // namespace testfiles
