// Builds a synthetic recording at stop and recovers it after a simulated crash, and reports the
// time and the peak memory of each. The recording holds a raw app staging file and a microphone
// WAV of the given length; a four-hour one is about 1.4 GB on disk, so the folder should have
// room for about 3 GB.
//
// Usage: bench_capture_build [--hours H] [--folder DIR]   (default: 4 hours, under TMPDIR)
// Exits 1 when either step fails or needs 512 MiB or more.
#include "Audio/AudioFile.h"
#include "Capture/CaptureSessionManifest.h"
#include "Capture/DualSourceRecorder.h"
#include "BenchLines.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int rate = 16000;
constexpr std::size_t block = 1 << 16;
constexpr double limitMiB = 512;

// The peak resident size since the last reset, in MiB.
double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
}

double currentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1;
}

// Speech-like bursts on both tracks, the microphone 0.3 s behind the app.
void writeSession(const std::filesystem::path& folder, const std::string& stem, std::uint64_t samples)
{
    std::ofstream raw(folder / (stem + "_app16k_raw.tmp"), std::ios::binary);
    auto mic = WavFileWriter::create(folder / (stem + "_mic.wav"), rate);
    if (!raw || !mic) std::exit(2);
    std::vector<float> app(block), own(block);
    std::uint32_t noise = 12345;
    for (std::uint64_t done = 0; done < samples; done += block) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, samples - done));
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(done + i) / rate;
            noise = noise * 1664525u + 1013904223u;
            const float jitter = float(noise >> 8) / float(1 << 24) - 0.5f;
            app[i] = 0.3f * float(std::sin(2 * M_PI * 220 * t)) * float(std::sin(2 * M_PI * 0.25 * t) > 0) + 0.01f * jitter;
            own[i] = 0.3f * float(std::sin(2 * M_PI * 330 * t)) * float(std::sin(2 * M_PI * 0.25 * t) <= 0) + 0.01f * jitter;
        }
        raw.write(reinterpret_cast<const char*>(app.data()), static_cast<std::streamsize>(n * sizeof(float)));
        if (!mic->append(std::span<const float>(own).first(n))) std::exit(2);
    }
    if (!mic->finish()) std::exit(2);
}

struct Step {
    double seconds = 0;
    double peak = 0;
    bool ok = false;
};

template <class Fn>
Step measure(Fn&& fn)
{
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = fn();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Step{seconds, peakMiB(), ok};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tallyhollow.*.info=false"));
    double hours = 4;
    std::filesystem::path parent = std::filesystem::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--hours") == 0) hours = std::strtod(argv[i + 1], nullptr);
        if (std::strcmp(argv[i], "--folder") == 0) parent = argv[i + 1];
    }
    std::string pattern = (parent / "bench-capture-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    const std::filesystem::path folder = pattern;
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{folder};

    const std::string stem = "20250101_090000";
    const auto samples = static_cast<std::uint64_t>(hours * 3600 * rate);
    std::printf("bench_capture_build: %.2f h of audio (%.0f MB raw app audio, %.0f MB microphone WAV) in %s\n", hours,
                double(samples) * 4 / 1e6, double(samples) * 2 / 1e6, folder.c_str());
    std::printf("resident before: %.1f MiB\n", currentMiB());
    writeSession(folder, stem, samples);

    // Build at stop, as the recorder does it.
    audiotap::AudioCaptureResult capture;
    capture.appAudioFileURL = folder / (stem + "_app16k_raw.tmp");
    capture.micAudioFileURL = folder / (stem + "_mic.wav");
    capture.actualSampleRate = rate;
    capture.actualChannels = 1;
    capture.micDelay = 0.3;
    capture.micDelayWasMeasured = true;
    capture.micWasRequested = true;
    const Step build = measure([&] {
        return DualSourceRecorder::buildRecording(capture, folder, stem, captureDistantPast, CaptureFormat{}).has_value();
    });

    // A crash before the app WAV and the mix existed: recovery rebuilds both from the staging file.
    std::filesystem::remove(folder / (stem + "_app.wav"));
    std::filesystem::remove(folder / (stem + "_mix.wav"));
    const Step recovery = measure([&] { return DualSourceRecorder::recoverCrashedRecordings(folder, std::chrono::seconds(0)) == 1; });

    const double audioSeconds = double(samples) / rate;
    const auto report = [&](const char* name, const Step& step) {
        std::printf("%-18s %s  %8.2f s  (%.0f× real time)  peak resident %.1f MiB\n", name, step.ok ? "ok    " : "FAILED",
                    step.seconds, audioSeconds / step.seconds, step.peak);
    };
    report("build at stop", build);
    report("crash recovery", recovery);
    const benchlines::Printer bench("capture_build");
    for (const auto& [name, step] : {std::pair{"build_at_stop", &build}, std::pair{"crash_recovery", &recovery}}) {
        bench.figure(std::string(name) + "_speed", audioSeconds / step->seconds, "x_real_time");
        bench.figure(std::string(name) + "_peak_resident", step->peak, "MiB", benchlines::below(limitMiB));
    }
    const bool withinLimit = build.peak < limitMiB && recovery.peak < limitMiB;
    std::printf("peak memory %s the %.0f MiB limit\n", withinLimit ? "within" : "ABOVE", limitMiB);
    return build.ok && recovery.ok && withinLimit ? 0 : 1;
}
