// The pinned store's streaming SHA-256 beside sha256sum on the same file, in one run, with the
// growth of resident memory while it hashes.
//   bench_inference [MiB] [folder]   (defaults: 1024 MiB, the system temporary folder)
#include "Inference/PinnedModelStore.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

std::string sha256sum(const fs::path& file)
{
    const auto command = "sha256sum '" + file.string() + "'";
    std::string digest(64, '\0');
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe || std::fread(digest.data(), 1, 64, pipe) != 64) std::abort();
    ::pclose(pipe);
    return digest;
}

template <class F>
double seconds(F work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 1024;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const auto file = folder / ("bench_inference-" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        for (long i = 0; i < mebibytes; ++i) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    // Warm the page cache for both readers alike.
    sha256sum(file);

    std::string reference;
    std::string ours;
    const double referenceSeconds = seconds([&] { reference = sha256sum(file); });
    std::ofstream("/proc/self/clear_refs") << "5";
    const long residentBefore = statusKiB("VmRSS:");
    const double ourSeconds = seconds([&] { ours = PinnedModelStore::sha256(file).value_or(""); });
    const long peak = statusKiB("VmHWM:");
    fs::remove(file);

    std::printf("file: %ld MiB\n", mebibytes);
    std::printf("sha256sum: %.3f s\n", referenceSeconds);
    std::printf("PinnedModelStore::sha256: %.3f s (%.2f x sha256sum)\n", ourSeconds, ourSeconds / referenceSeconds);
    std::printf("resident growth while hashing: %.1f MiB\n", double(peak - residentBefore) / 1024.0);
    std::printf("digests %s\n", ours == reference ? "match" : "DIFFER");
    return ours == reference ? 0 : 1;
}
