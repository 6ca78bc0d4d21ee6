// The recording store against a plain file copy measured in the same run, on a four-hour
// 16 kHz mono WAV: sealing it in, decrypting it out, and random ten-second reads.
//   bench_recording_store [hours] [folder]   (defaults: 4 hours, the system temporary folder)
#include "Audio/AudioFile.h"
#include "Audio/Store/RecordingReader.h"
#include "Audio/Store/RecordingStore.h"
#include "BenchLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The reference: 64 KiB reads and writes, then fsync, as any careful copy would do.
void plainCopy(const fs::path& from, const fs::path& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(65536);
    for (ssize_t n; (n = ::read(in, block.data(), block.size())) > 0;) {
        if (::write(out, block.data(), std::size_t(n)) != n) std::abort();
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
}

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM back to the current resident size
}

}  // namespace

int main(int argc, char** argv)
{
    const double hours = argc > 1 ? std::atof(argv[1]) : 4.0;
    std::string base = ((argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "bench-recording-store-XXXXXX").string();
    if (!::mkdtemp(base.data())) return 2;
    const fs::path folder = base;
    ::setenv("TALLYHOLLOW_DATA_DIR", (folder / "data").c_str(), 1);  // the scratch folder lives here

    const fs::path wav = folder / "source.wav";
    {
        auto writer = WavFileWriter::create(wav, 16000);
        if (!writer) return 3;
        std::vector<float> block(16000);
        const auto total = std::uint64_t(hours * 3600 * 16000);
        for (std::uint64_t done = 0; done < total; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.25f * float(std::sin(double(done + i) * 0.031));
            if (!writer->append(std::span(block.data(), std::size_t(std::min<std::uint64_t>(block.size(), total - done)))))
                return 3;
        }
        if (!writer->finish()) return 3;
    }
    const auto size = fs::file_size(wav);
    std::printf("source: %.2f h, %.1f MiB\n", hours, double(size) / (1 << 20));

    const RecordingStore store(folder / "store", std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate()));
    const long rssBefore = statusKiB("VmRSS:");
    resetPeak();

    const double copyForIngest = seconds([&] { plainCopy(wav, folder / "copy-1.wav"); });
    fs::path sealed;
    const double ingest = seconds([&] {
        const auto landed = store.ingest({{ArtifactKind::mix, wav, true}}, "bench");
        if (landed.files.empty()) std::abort();
        sealed = store.outputDir() / landed.files[0].relPath;
    });
    const double copyForMaterialise = seconds([&] { plainCopy(wav, folder / "copy-2.wav"); });
    fs::path copy;
    const double materialise = seconds([&] {
        auto reader = RecordingReader::open(sealed, store.currentKey());
        if (!reader) std::abort();
        auto made = RecordingStore::materialise(**reader);
        if (!made) std::abort();
        copy = *made;
    });
    RecordingStore::discard(copy);

    // 100 random ten-second ranges, the same offsets for both readers.
    constexpr std::size_t range = 10 * 16000 * 2;
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> offsets(100);
    for (auto& offset : offsets) offset = random() % (size - range);
    const auto readRanges = [&](const fs::path& file, const std::vector<std::uint64_t>& at) {
        auto reader = RecordingReader::open(file, store.currentKey());
        if (!reader) std::abort();
        return seconds([&] {
            for (const auto offset : at) {
                if (!(*reader)->read(offset, range)) std::abort();
            }
        });
    };
    const double plainRanges = readRanges(wav, offsets);
    const double sealedRanges = readRanges(sealed, offsets);
    std::vector<std::uint64_t> nearStart(50), nearEnd(50);
    for (std::size_t i = 0; i < 50; ++i) {
        nearStart[i] = random() % (size / 10);
        nearEnd[i] = size - range - random() % (size / 10);
    }
    const double startRanges = readRanges(sealed, nearStart);
    const double endRanges = readRanges(sealed, nearEnd);
    const long peakGrowth = statusKiB("VmHWM:") - rssBefore;

    std::printf("ingest (seal)       %7.3f s  plain copy %7.3f s  ratio %.2f  (target <= 2)\n", ingest, copyForIngest,
                ingest / copyForIngest);
    std::printf("materialise         %7.3f s  plain copy %7.3f s  ratio %.2f  (target <= 2)\n", materialise,
                copyForMaterialise, materialise / copyForMaterialise);
    std::printf("100 x 10 s ranges   sealed %7.4f s  plain %7.4f s  ratio %.2f  (target <= 10)\n", sealedRanges,
                plainRanges, sealedRanges / plainRanges);
    std::printf("50 ranges near end %7.4f s  near start %7.4f s  ratio %.2f  (target <= 1, noise aside)\n", endRanges,
                startRanges, endRanges / startRanges);
    std::printf("peak memory growth  %.1f MiB  (target < 64)\n", double(peakGrowth) / 1024);
    const benchlines::Printer bench("recording_store");
    bench.ratio("ingest", ingest / copyForIngest, "plain copy", benchlines::atMost(2));
    bench.ratio("materialise", materialise / copyForMaterialise, "plain copy", benchlines::atMost(2));
    bench.ratio("ranges_100x10s", sealedRanges / plainRanges, "plain ranges", benchlines::atMost(10));
    bench.ratio("ranges_near_end", endRanges / startRanges, "ranges near the start");
    bench.figure("peak_memory_growth", double(peakGrowth) / 1024, "MiB", benchlines::below(64));

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
