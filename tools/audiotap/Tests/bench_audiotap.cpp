// bench_audiotap: CPU time per minute of captured two-source audio, as a fraction of real time.
//
//   bench_audiotap                 one minute through both write paths, no sound server needed:
//                                  two 48 kHz stereo monitor streams mixed, resampled and written
//                                  as the app path does, and a 48 kHz stereo microphone converted
//                                  and written to a WAV as the microphone path does
//   bench_audiotap --live SECONDS  a real capture session against the sound server (run it under
//                                  scripts/with-test-services): paplay as the other application,
//                                  the pipe source as the microphone; process CPU over wall time
#include "BenchLines.h"
#include "AlignedResampler.h"
#include "AppAudioWriter.h"
#include "AudioCaptureSession.h"
#include "AudioTapTestSupport.h"
#include "HostClock.h"
#include "WavWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace audiotap;
using namespace std::chrono_literals;

namespace {

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void report(const char* what, double cpu, double audioSeconds) {
    const double perMinute = cpu * 60.0 / audioSeconds;
    std::printf("%-38s %8.1f ms CPU per minute   %.5f of real time\n", what, perMinute * 1000, perMinute / 60.0);
}

// 40 ms buffers of two streams (a voice-like mix of tones) at 48 kHz stereo.
double benchAppPath(const std::filesystem::path& folder, double seconds) {
    const auto path = folder / "bench_app16k_raw.tmp";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    AppAudioWriter writer(fd, false, [](const LiveAudioBuffer&) {});
    writer.setActualSampleRate(48000);
    writer.configure(48000, 2);
    const auto first = testing::sineWave(220, 1.0, 48000, 2, 0.3);
    const auto second = testing::sineWave(1330, 1.0, 48000, 2, 0.2);
    const std::size_t block = 1920 * 2;
    const double start = cpuSeconds();
    double host = 1000.0;
    for (int buffer = 0; buffer < static_cast<int>(seconds * 25); ++buffer) {
        const std::size_t at = (static_cast<std::size_t>(buffer) * block) % first.size();
        const uint64_t ticks = secondsToMachTicks(host);
        writer.addStreamData(1, ticks, std::span(first).subspan(at, block), 48000, ticks);
        writer.addStreamData(2, ticks, std::span(second).subspan(at, block), 48000, ticks);
        host += 0.04;
        if (buffer % 3 == 0) writer.tick(secondsToMachTicks(host));
    }
    writer.finish();
    const double cpu = cpuSeconds() - start;
    ::close(fd);
    return cpu;
}

// A 48 kHz stereo microphone in 4096-frame buffers: converted, gap-checked, metered, written.
double benchMicPath(const std::filesystem::path& folder, double seconds) {
    const auto path = folder / "bench_mic.wav";
    std::filesystem::remove(path);
    auto wav = WavWriter::create(path);
    if (!wav) return 0;
    AlignedResampler track("Mic", 480);
    DebugRMSReporter meter;
    LevelPublisher level;
    const auto voice = testing::sineWave(310, 1.0, 48000, 2, 0.4);
    const std::size_t block = 4096 * 2;
    const double start = cpuSeconds();
    double host = 2000.0;
    for (std::size_t done = 0; done < static_cast<std::size_t>(seconds * 48000) * 2; done += block) {
        const std::size_t at = done % (voice.size() - block);
        const auto samples = std::span(voice).subspan(at, block);
        meter.add(sumOfSquares(samples), static_cast<int64_t>(samples.size()));
        level.publish(meter.lastLevelDBFS);
        const auto pushed = track.push(samples, 48000, 2, host, [&](std::span<const float> silence) { (void)wav->write(silence); });
        (void)wav->write(pushed.audio);
        host += 4096.0 / 48000.0;
    }
    (void)wav->write(track.drain());
    (void)wav->close();
    return cpuSeconds() - start;
}

int runOffline() {
    testing::TempFolder folder;
    const double seconds = 60.0;
    const double app = benchAppPath(folder.path(), seconds);
    const double mic = benchMicPath(folder.path(), seconds);
    std::printf("bench_audiotap: one minute of audio through the write paths\n");
    report("app path (2 streams, mix, resample)", app, seconds);
    report("microphone path (convert, WAV)", mic, seconds);
    report("both sources", app + mic, seconds);
    const benchlines::Printer bench("audiotap");
    bench.figure("app_path_core_share", 100.0 * app / seconds, "%");
    bench.figure("microphone_path_core_share", 100.0 * mic / seconds, "%");
    bench.figure("both_sources_core_share", 100.0 * (app + mic) / seconds, "%");
    return 0;
}

int runLive(double seconds) {
    if (!testing::soundServerAvailable()) {
        std::fprintf(stderr, "bench_audiotap --live needs the sound server: run it under scripts/with-test-services\n");
        return 2;
    }
    setLogSink([](LogLevel, std::string_view, std::string_view) {});
    testing::TempFolder folder;
    const auto tone = folder / "tone.wav";
    testing::writePcm16Wav(tone, testing::sineWave(440, seconds + 3, 48000, 2, 0.3), 48000, 2);
    testing::ChildProcess player({"paplay", tone.string()});
    const char* micPipe = std::getenv("TALLYHOLLOW_TEST_MIC_PIPE");

    AudioCaptureSession::Options options;
    options.pids = {player.pid()};
    options.appOutputURL = folder / "live_app16k_raw.tmp";
    options.micOutputURL = folder / "live_mic.wav";
    AudioCaptureSession session(options);
    std::this_thread::sleep_for(300ms);  // let the player connect
    if (auto started = session.start(); !started) {
        std::fprintf(stderr, "start failed: %s\n", started.error().userMessage().c_str());
        return 1;
    }
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        if (!micPipe) return;
        const int fd = ::open(micPipe, O_WRONLY | O_CLOEXEC);
        std::vector<int16_t> chunk(320, 1000);
        auto next = std::chrono::steady_clock::now();
        while (feeding && fd >= 0) {
            if (::write(fd, chunk.data(), chunk.size() * 2) < 0) break;
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        if (fd >= 0) ::close(fd);
    });
    const double cpuStart = cpuSeconds();
    const double wallStart = hostSecondsNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto result = session.stop();
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = hostSecondsNow() - wallStart;
    feeding = false;
    feeder.join();
    std::printf("bench_audiotap --live: %.1f s of capture (app %.1f s, mic %.1f s written)\n", wall,
                static_cast<double>(result.appWriteReport.successfulBytes) / 64000.0,
                static_cast<double>(result.micWriteReport.successfulBytes) / 32000.0);
    report("whole process, both sources", cpu, wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--live") == 0) return runLive(argc >= 3 ? std::atof(argv[2]) : 10.0);
    if (argc >= 2) {
        std::fprintf(stderr, "usage: bench_audiotap [--live SECONDS]\n");
        return 2;
    }
    return runOffline();
}
