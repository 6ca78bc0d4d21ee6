#include "AudioTapTestSupport.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fftw3.h>
#include <fstream>
#include <iostream>
#include <sndfile.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace audiotap::testing {

TempFolder::TempFolder() {
    const char* services = std::getenv("TALLYHOLLOW_TEST_SERVICES_DIR");
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = services ? services : (tmp ? tmp : "/tmp");
    std::string pattern = (base / "audiotap-test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

CommandResult runCommand(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    CommandResult result;
    if (spawned != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Its own process group, so that what it starts (players, sleeps) ends with it. Signals that
    // the test runner ignores stay ignored in children, so start from the default dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawnp(&m_pid, args[0], nullptr, &attributes, args.data(), environ) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attributes);
}

ChildProcess::~ChildProcess() {
    if (m_pid <= 0 || m_reaped) return;
    kill(-m_pid, SIGKILL);  // the group this child leads: it and whatever it started
    int status = 0;
    waitpid(m_pid, &status, 0);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return false;
    if (m_reaped) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

std::vector<float> sineWave(double frequency, double seconds, int rate, int channels, double amplitude) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = value;
    }
    return samples;
}

void writePcm16Wav(const std::filesystem::path& path, std::span<const float> interleaved, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("sf_open for writing failed");
    sf_write_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
    sf_close(file);
}

std::vector<float> readRawFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::optional<WavContents> readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    WavContents contents;
    contents.sampleRate = info.samplerate;
    contents.channels = info.channels;
    contents.format = info.format;
    contents.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, contents.samples.data(), static_cast<sf_count_t>(contents.samples.size()));
    sf_close(file);
    return contents;
}

namespace {

std::vector<double> powerSpectrum(std::span<const float> samples) {
    const int n = static_cast<int>(samples.size());
    std::vector<float> input(samples.size());
    for (int i = 0; i < n; ++i)
        input[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(i)] *
                                             static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / std::max(n - 1, 1)));
    std::vector<fftwf_complex> output(static_cast<std::size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, input.data(), output.data(), FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    std::vector<double> power(output.size());
    for (std::size_t k = 0; k < output.size(); ++k)
        power[k] = static_cast<double>(output[k][0]) * output[k][0] + static_cast<double>(output[k][1]) * output[k][1];
    return power;
}

}  // namespace

double dominantFrequency(std::span<const float> samples, int rate) {
    if (samples.size() < 16) return 0;
    const auto power = powerSpectrum(samples);
    const auto peak = static_cast<std::size_t>(std::max_element(power.begin() + 1, power.end()) - power.begin());
    double offset = 0;
    if (peak > 0 && peak + 1 < power.size()) {
        // Parabolic interpolation on log power for a sub-bin estimate.
        const double a = std::log(power[peak - 1] + 1e-30), b = std::log(power[peak] + 1e-30),
                     c = std::log(power[peak + 1] + 1e-30);
        const double denominator = a - 2 * b + c;
        if (denominator != 0) offset = 0.5 * (a - c) / denominator;
    }
    return (static_cast<double>(peak) + offset) * rate / static_cast<double>(samples.size());
}

double bandShareDB(std::span<const float> samples, int rate, double frequency, double bandwidth) {
    const auto power = powerSpectrum(samples);
    const double binHz = static_cast<double>(rate) / static_cast<double>(samples.size());
    double band = 0, total = 0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        total += power[k];
        if (std::abs(static_cast<double>(k) * binHz - frequency) <= bandwidth) band += power[k];
    }
    return 10 * std::log10((band + 1e-30) / (total + 1e-30));
}

double rmsDBFS(std::span<const float> samples) {
    if (samples.empty()) return -120;
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    return rms > 0 ? 20 * std::log10(rms) : -120;
}

std::optional<std::size_t> onsetIndex(std::span<const float> samples, int rate, double thresholdDBFS, std::size_t from) {
    const auto window = static_cast<std::size_t>(rate / 100);
    for (std::size_t i = from; i + window <= samples.size(); i += window / 4)
        if (rmsDBFS(samples.subspan(i, window)) > thresholdDBFS) return i;
    return std::nullopt;
}

std::optional<std::size_t> silenceIndex(std::span<const float> samples, int rate, double thresholdDBFS, std::size_t from) {
    const auto window = static_cast<std::size_t>(rate / 100);
    for (std::size_t i = from; i + window <= samples.size(); i += window / 4)
        if (rmsDBFS(samples.subspan(i, window)) < thresholdDBFS) return i;
    return std::nullopt;
}

LogRecorder::LogRecorder() {
    setLogSink([this](LogLevel level, std::string_view category, std::string_view message) {
        const std::string line = defaultLogLine(level, category, message);
        std::cerr << line << '\n';
        std::lock_guard lock(m_lock);
        m_lines.push_back(line);
    });
}

LogRecorder::~LogRecorder() { setLogSink({}); }

bool LogRecorder::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return count(text) > 0; }, timeout);
}

std::size_t LogRecorder::count(std::string_view text) const {
    std::lock_guard lock(m_lock);
    return static_cast<std::size_t>(
        std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

std::vector<std::string> LogRecorder::lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
}

std::optional<std::size_t> LogRecorder::indexOf(std::string_view text) const {
    std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].find(text) != std::string::npos) return i;
    return std::nullopt;
}

PulseModule::PulseModule(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"pactl", "load-module", name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult result = runCommand(argv);
    if (result.status != 0) return;
    int index = -1;
    const auto* begin = result.output.data();
    const auto parsed = std::from_chars(begin, begin + result.output.size(), index);
    if (parsed.ec == std::errc{}) m_index = index;
}

PulseModule::~PulseModule() { unload(); }

void PulseModule::unload() {
    if (m_index < 0) return;
    runCommand({"pactl", "unload-module", std::to_string(m_index)});
    m_index = -1;
}

std::string uniqueName(std::string_view prefix) {
    static std::atomic<int> counter{0};
    return std::string(prefix) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

bool soundServerAvailable() { return std::getenv("PULSE_SERVER") != nullptr && runCommand({"pactl", "info"}).status == 0; }

}  // namespace audiotap::testing
