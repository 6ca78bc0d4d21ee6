#pragma once

#include "Audio/Store/RecordingStore.h"
#include "Vault/VaultKeyProvider.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace storetest {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) byte = std::uint8_t(random());
    return bytes;
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// A spoken sentence as a 22,050 Hz mono WAV.
inline fs::path speechWav(const fs::path& path, const std::string& text = "the quarterly numbers look fine")
{
    shell("espeak-ng -w " + quoted(path) + " '" + text + "'");
    return path;
}

// One second of a 440 Hz tone, 16 kHz mono, made by sox (or converted with ffmpeg for containers).
inline fs::path toneWav(const fs::path& path, double seconds = 1.0)
{
    shell("sox -n -r 16000 -c 1 -b 16 " + quoted(path) + " synth " + std::to_string(seconds) + " sine 440");
    return path;
}

inline mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

inline std::shared_ptr<const VaultKeyProvider> keyed(const VaultRootKey& key)
{
    return std::make_shared<InMemoryVaultKeyProvider>(key);
}

inline std::shared_ptr<const VaultKeyProvider> keyless()
{
    return std::make_shared<InMemoryVaultKeyProvider>(std::nullopt);
}

inline std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace storetest
