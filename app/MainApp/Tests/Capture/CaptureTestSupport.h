#pragma once

// Session folders and audio files for the capture tests.

#include "Audio/AudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace capturetest {

inline std::vector<float> tone(double hz, std::size_t count, int rate, float amplitude = 0.5f)
{
    std::vector<float> x(count);
    for (std::size_t i = 0; i < count; ++i) x[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * double(i) / rate));
    return x;
}

// Raw staging audio: native 32-bit floats, as the app writer leaves them.
inline void writeRaw(const std::filesystem::path& path, std::span<const float> interleaved, std::size_t extraBytes = 0)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size_bytes()));
    for (std::size_t i = 0; i < extraBytes; ++i) out.put('\0');
}

inline void writeWav(const std::filesystem::path& path, std::span<const float> samples, int rate = 16000)
{
    auto writer = WavFileWriter::create(path, rate);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(samples));
    ASSERT_TRUE(writer->finish());
}

// A WAV whose writer never finished: both size fields still 0.
inline void writeUnfinishedWav(const std::filesystem::path& path, std::span<const float> samples, int rate = 16000)
{
    auto writer = WavFileWriter::create(path, rate);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(samples));
}

inline std::vector<float> readMono(const std::filesystem::path& path, int* rate = nullptr)
{
    auto file = AudioFileReader::open(path);
    if (!file) return {};
    if (rate) *rate = file->sampleRate();
    auto samples = file->readAllMono();
    return samples ? *samples : std::vector<float>{};
}

inline std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void setAge(const std::filesystem::path& path, std::chrono::seconds age)
{
    const auto when = std::chrono::system_clock::now() - age;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const struct utimbuf times {static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

inline unsigned mode(const std::filesystem::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace capturetest
