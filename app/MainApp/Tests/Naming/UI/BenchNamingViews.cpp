// The naming dialog per keystroke (30 speakers, 1,000 saved names) beside a plain substring scan
// of the names, and cutting a voice sample from a sealed four-hour recording beside a ten-minute
// one; medians of one run, so the figures read as ratios on a shared machine.
//
//   bench_naming_views [folder for the recordings, default: a temporary one]

#include "Naming/SpeakerNamingDialog.h"
#include "Naming/UI/SpeakerSnippetFiles.h"

#include "Audio/Store/RecordingStore.h"
#include "Vault/VaultKeyProvider.h"
#include "BenchLines.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

double medianMilliseconds(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

std::string lowered(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A mono 16-bit WAV of `seconds` of a quiet ramp, written in blocks: four hours never sit in memory.
void writeLongWav(const fs::path& path, int rate, double seconds)
{
    const auto frames = std::uint32_t(rate * seconds);
    std::ofstream out(path, std::ios::binary);
    const auto put = [&out](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            out.put(char(value >> (8 * i)));
        }
    };
    out.write("RIFF", 4);
    put(36 + frames * 2, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(std::uint32_t(rate), 4);
    put(std::uint32_t(rate) * 2, 4);
    put(2, 2);
    put(16, 2);
    out.write("data", 4);
    put(frames * 2, 4);
    std::vector<std::int16_t> block(65536);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = std::int16_t(int(i % 200) - 100);
    }
    for (std::uint32_t written = 0; written < frames;) {
        const std::uint32_t count = std::min<std::uint32_t>(std::uint32_t(block.size()), frames - written);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(count * 2));
        written += count;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // --- Per keystroke --------------------------------------------------------------------------
    SpeakerNamingDialogInputs inputs;
    inputs.data.jobID = QUuid::createUuid();
    inputs.data.revision = QUuid::createUuid();
    for (int i = 0; i < 30; ++i) {
        const std::string label = "S" + std::to_string(i + 1);
        inputs.data.mapping[label] = label;
        inputs.data.speakingTimes[label] = 60.0 + i;
        inputs.data.embeddings[label] = std::vector<float>(256, 0.0F);
        inputs.data.embeddings[label][std::size_t(i)] = 1;
        for (int turn = 0; turn < 20; ++turn) {
            const double start = double(turn * 30 + i);
            inputs.data.segments.push_back({start, start + 0.9, label});
        }
    }
    for (int i = 0; i < 1000; ++i) {
        inputs.knownSpeakerNames.push_back("Person " + std::to_string(i) + (i % 3 ? " Anders" : " Berg"));
    }
    SpeakerNamingDialog dialog(inputs);
    (void)dialog.present(0);
    const std::string typed = "Anders";
    const int runs = 101;
    std::size_t sink = 0;
    std::size_t step = 0;
    const double reference = medianMilliseconds(runs, [&] {
        const std::string needle = lowered(typed.substr(0, 1 + step++ % typed.size()));
        for (const auto& name : inputs.knownSpeakerNames) {
            sink += lowered(name).find(needle) != std::string::npos ? 1 : 0;
        }
    });
    step = 0;
    const double keystroke = medianMilliseconds(runs, [&] {
        (void)dialog.setName(4, typed.substr(0, 1 + step++ % typed.size()));
        sink += dialog.rows().size();
    });
    std::printf("%-52s %10s %8s %8s\n", "keystroke (30 speakers, 1,000 names)", "median ms", "ratio", "limit");
    std::printf("%-52s %10.3f %8s %8s\n", "reference: lower-case substring scan of the names", reference, "1.0", "");
    std::printf("%-52s %10.3f %8.1f %8s\n", "name typed, every row with its chips", keystroke, keystroke / reference, "4 ms");
    const benchlines::Printer bench("naming_views");
    bench.figure("keystroke", keystroke, "ms", benchlines::atMost(4));
    bench.ratio("keystroke", keystroke / reference, "lower-case substring scan of the names");

    // --- Cutting a sample from a sealed recording -----------------------------------------------
    QTemporaryDir temporary;
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(temporary.path().toStdString());
    fs::create_directories(folder / "store" / "recordings");
    const RecordingStore store(folder / "store", std::make_shared<InMemoryVaultKeyProvider>(VaultRootKey::generate()));
    const int rate = 8000;  // keeps the four hours at about 230 MB on disk
    const auto seal = [&](const std::string& name, double seconds) {
        const auto plain = folder / (name + ".wav");
        writeLongWav(plain, rate, seconds);
        const auto landed = store.ingest({{ArtifactKind::mix, plain, false}}, name);
        return folder / "store" / landed.files.at(0).relPath;
    };
    const auto shortOne = seal("ten-minutes", 600);
    const auto longOne = seal("four-hours", 4 * 3600);
    const auto cut = [&](const fs::path& recording, double at) {
        return medianMilliseconds(15, [&] {
            const auto written = SpeakerSnippetFiles::writeSnippet(recording, {at, at + 3.0, "S1"}, &store, 0,
                                                                   folder / "snippets", folder / "scratch");
            if (written && *written) {
                fs::remove((*written)->file);
                ++sink;
            }
        });
    };
    // Late in each: a cost that grew with the length would show most there.
    const double tenMinutes = cut(shortOne, 540);
    const double fourHours = cut(longOne, 4 * 3600 - 60);
    std::printf("%-52s %10s %8s %8s\n", "3 s sample from a sealed recording", "median ms", "ratio", "limit");
    std::printf("%-52s %10.3f %8s %8s\n", "reference: ten-minute recording", tenMinutes, "1.0", "");
    std::printf("%-52s %10.3f %8.2f %8s\n", "four-hour recording", fourHours, fourHours / tenMinutes, "1.5x");
    bench.ratio("sample_from_four_hours", fourHours / tenMinutes, "the same from a ten-minute recording",
                benchlines::atMost(1.5));
    std::fprintf(stderr, "(%zu)\n", sink);
    fs::remove_all(folder / "store");
    return 0;
}
