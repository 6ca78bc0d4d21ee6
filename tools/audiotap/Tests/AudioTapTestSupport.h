#pragma once

#include "AudioTapLog.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace audiotap::testing {

using namespace std::chrono_literals;

// A private folder removed with everything in it; inside the test services' scratch folder
// when the services run, else under TMPDIR.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv);

// A child process we started; killed (by its pid) and reaped when released.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return m_pid; }
    // Waits for the process to exit on its own; false on timeout.
    bool waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Polls `done` until it holds or the timeout passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = 20ms);

// Interleaved sine: `channels` equal channels.
std::vector<float> sineWave(double frequency, double seconds, int rate, int channels, double amplitude);
void writePcm16Wav(const std::filesystem::path& path, std::span<const float> interleaved, int rate, int channels);

std::vector<float> readRawFloats(const std::filesystem::path& path);
struct WavContents {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;  // libsndfile format code
    std::vector<float> samples;
};
// Read with libsndfile, an independent reader.
std::optional<WavContents> readWav(const std::filesystem::path& path);

// FFTW analysis of a stretch of mono samples (Hann window).
double dominantFrequency(std::span<const float> samples, int rate);
// Energy within ±bandwidth Hz of `frequency`, relative to all energy, in dB.
double bandShareDB(std::span<const float> samples, int rate, double frequency, double bandwidth = 20);
double rmsDBFS(std::span<const float> samples);
// Index of the first 10 ms window whose RMS exceeds `thresholdDBFS`, from `from` on; none if never.
std::optional<std::size_t> onsetIndex(std::span<const float> samples, int rate, double thresholdDBFS = -40,
                                      std::size_t from = 0);
// Index of the first 10 ms window at or after `from` whose RMS is below the threshold.
std::optional<std::size_t> silenceIndex(std::span<const float> samples, int rate, double thresholdDBFS = -60,
                                        std::size_t from = 0);

// Collects the library's log lines (and still prints them) for as long as it lives.
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    bool waitFor(std::string_view text, std::chrono::milliseconds timeout);
    std::size_t count(std::string_view text) const;
    std::vector<std::string> lines() const;
    // Position of the first line containing `text`, or none.
    std::optional<std::size_t> indexOf(std::string_view text) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A module of the test's PulseAudio daemon, unloaded when released.
class PulseModule {
public:
    PulseModule(const std::string& name, const std::vector<std::string>& arguments);
    ~PulseModule();
    PulseModule(const PulseModule&) = delete;
    PulseModule& operator=(const PulseModule&) = delete;
    bool loaded() const { return m_index >= 0; }
    void unload();

private:
    int m_index = -1;
};

// A name no other test process uses.
std::string uniqueName(std::string_view prefix);

// Whether the test services' PulseAudio daemon is reachable.
bool soundServerAvailable();

}  // namespace audiotap::testing
