// Real-time factors of the speech package's front end on one hour of audio:
//   conversion of 48 kHz stereo to 16 kHz mono (whole file in memory, and disk-backed), and
//   log-mel features of 16 kHz mono with the recognisers' configuration.
// Usage: bench_speech_foundations [--minutes N] [--folder PATH]
// The real-time factor is processing time ÷ audio duration (below 1 is faster than real time).
#include "BenchLines.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/AudioConverter.h>
#include <Vocalbrook/Shared/AudioMelSpectrogram.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using vocalbrook::numbertext::fixed;

namespace {

void putLE(std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit stereo WAV of speech-like content: two tones with a slow swell, over noise.
void writeStereoWav(const fs::path& path, double seconds, int rate)
{
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    const auto dataBytes = static_cast<std::uint32_t>(frames * 4);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    putLE(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, 2, 2);
    putLE(out, static_cast<std::uint32_t>(rate), 4);
    putLE(out, static_cast<std::uint32_t>(rate * 4), 4);
    putLE(out, 4, 2);
    putLE(out, 16, 2);
    out.write("data", 4);
    putLE(out, dataBytes, 4);
    std::mt19937 generator(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<std::int16_t> block;
    constexpr std::uint64_t blockFrames = 1 << 16;
    for (std::uint64_t start = 0; start < frames; start += blockFrames) {
        const std::uint64_t count = std::min(blockFrames, frames - start);
        block.resize(count * 2);
        for (std::uint64_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(start + i) / rate;
            const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.3 * t);
            const double left = swell * 0.3 * std::sin(2 * std::numbers::pi * 220 * t) + noise(generator);
            const double right = swell * 0.2 * std::sin(2 * std::numbers::pi * 1330 * t) + noise(generator);
            block[2 * i] = static_cast<std::int16_t>(std::clamp(left, -1.0, 1.0) * 32767);
            block[2 * i + 1] = static_cast<std::int16_t>(std::clamp(right, -1.0, 1.0) * 32767);
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
    }
}

template <class Work>
double timed(Work&& work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void report(const char* name, const char* figure, double processing, double audio)
{
    std::printf("%-48s %9s s for %7s s of audio  real-time factor %s (%sx faster than real time)\n", name,
                fixed(processing, 2).c_str(), fixed(audio, 0).c_str(), fixed(processing / audio, 5).c_str(),
                fixed(audio / processing, 1).c_str());
    benchlines::Printer("speech_foundations").figure(std::string(figure) + "_real_time_factor", processing / audio, "x_real_time");
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 60.0;
    fs::path parent = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--minutes")
            minutes = std::strtod(argv[i + 1], nullptr);
        else if (option == "--folder")
            parent = argv[i + 1];
    }
    const double seconds = minutes * 60.0;
    vocalbrook::AppLogger::setMinimumLevel(vocalbrook::AppLogger::Level::warning);

    std::string pattern = (parent / "bench-speech-foundations-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const fs::path wav = folder / "hour-48k-stereo.wav";
    std::printf("writing %s minutes of 48 kHz stereo to %s\n", fixed(minutes, 1).c_str(), wav.c_str());
    writeStereoWav(wav, seconds, 48000);

    int status = 0;
    const vocalbrook::AudioConverter converter;
    std::vector<float> mono;
    const double inMemory = timed([&] {
        auto converted = converter.resampleAudioFile(wav);
        if (!converted) {
            std::fprintf(stderr, "conversion failed: %s\n", converted.error().userMessage().c_str());
            status = 1;
            return;
        }
        mono = std::move(*converted);
    });
    report("48 kHz stereo file to 16 kHz mono (in memory)", "conversion_in_memory", inMemory, seconds);

    const vocalbrook::AudioSourceFactory factory(folder / "work");
    const double diskBacked = timed([&] {
        auto source = factory.makeDiskBackedSource(wav, 16000);
        if (!source) {
            std::fprintf(stderr, "disk-backed conversion failed: %s\n", source.error().userMessage().c_str());
            status = 1;
            return;
        }
        source->source.cleanup();
    });
    report("48 kHz stereo file to 16 kHz mono (disk-backed)", "conversion_disk_backed", diskBacked, seconds);
    fs::remove(wav);

    if (!mono.empty()) {
        vocalbrook::AudioMelSpectrogram mel;
        std::size_t frames = 0;
        const double logMel = timed([&] { frames = static_cast<std::size_t>(mel.computeFlat(mono, 0.0f).melLength); });
        report("log-mel, 128 bands, 10 ms hop (one pass)", "log_mel", logMel, static_cast<double>(mono.size()) / 16000.0);
        std::printf("  %zu frames\n", frames);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
