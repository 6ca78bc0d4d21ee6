#include "SoundServerSupport.h"

#include "Audio/AudioFile.h"

#include <fftw3.h>
#include <fstream>
#include <pulse/simple.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <numbers>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace soundtest {

double hostSecondsNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::vector<float> speak(const std::string& text, const std::filesystem::path& wav, double leadSeconds, double tailSeconds,
                         const std::string& voice)
{
    const auto raw = wav.parent_path() / (wav.stem().string() + ".espeak.wav");
    const std::string speakCommand = "espeak-ng -v " + voice + " -s 150 -w '" + raw.string() + "' '" + text + "'";
    if (std::system(speakCommand.c_str()) != 0) return {};
    const std::string convert = "sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + wav.string() + "' pad " +
                                std::to_string(leadSeconds) + " " + std::to_string(tailSeconds);
    if (std::system(convert.c_str()) != 0) return {};
    auto file = AudioFileReader::open(wav);
    if (!file) return {};
    return file->readAllMono().value_or(std::vector<float>{});
}

MicFeeder::MicFeeder(std::vector<float> speech) : m_speech(std::move(speech))
{
    m_periodKeeper = std::thread([this] { keepPeriodShort(); });
    m_thread = std::thread([this] { run(); });
}

MicFeeder::~MicFeeder()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_periodKeeper.joinable()) m_periodKeeper.join();
}

void MicFeeder::keepPeriodShort()
{
    const char* sink = std::getenv("TALLYHOLLOW_TEST_VOICE_SINK");
    const std::string monitor = std::string(sink ? sink : "voice") + ".monitor";
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(period * 1e6), &spec));
    int error = 0;
    std::unique_ptr<pa_simple, decltype(&pa_simple_free)> stream(
        pa_simple_new(nullptr, "mic feeder period", PA_STREAM_RECORD, monitor.c_str(), "period", &spec, nullptr,
                      &attributes, &error),
        &pa_simple_free);
    if (!stream) return;  // the microphone still works, with coarser timing
    std::vector<char> buffer(attributes.fragsize);
    while (!m_stop.load()) {
        if (pa_simple_read(stream.get(), buffer.data(), buffer.size(), &error) < 0) return;
    }
}

std::string MicFeeder::source()
{
    const char* source = std::getenv("TALLYHOLLOW_TEST_CLOCKED_MIC_SOURCE");
    return source ? source : "clockedmic";
}

double MicFeeder::speakNow()
{
    m_requested = true;
    while (!m_started.load() && !m_failed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_speechStartedAt.load();
}

void MicFeeder::run()
{
    const char* sink = std::getenv("TALLYHOLLOW_TEST_VOICE_SINK");
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(pa_usec_to_bytes(pa_usec_t(lead * 1e6), &spec));
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    int error = 0;
    std::unique_ptr<pa_simple, decltype(&pa_simple_free)> stream(
        pa_simple_new(nullptr, "mic feeder", PA_STREAM_PLAYBACK, sink ? sink : "voice", "voice", &spec, nullptr,
                      &attributes, &error),
        &pa_simple_free);
    if (!stream) {
        m_failed = true;
        return;
    }
    constexpr std::size_t chunk = 320;  // 20 ms
    std::vector<std::int16_t> pcm(chunk);
    std::size_t position = 0;
    bool speaking = false;
    // Writes block while the sink's queue is full, so the sink's clock paces the loop.
    while (!m_stop.load()) {
        if (!speaking && m_requested.load() && !m_started.load()) {
            const pa_usec_t queued = pa_simple_get_latency(stream.get(), &error);
            if (queued == pa_usec_t(-1)) {
                m_failed = true;
                return;
            }
            speaking = true;
            m_remaining = m_speech.size();
            m_speechStartedAt = hostSecondsNow() + double(queued) * 1e-6;
            m_started = true;
        }
        for (std::size_t i = 0; i < chunk; ++i) {
            float v = 0;
            if (speaking && position < m_speech.size()) v = m_speech[position++];
            pcm[i] = static_cast<std::int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        }
        if (pa_simple_write(stream.get(), pcm.data(), pcm.size() * sizeof(std::int16_t), &error) < 0) {
            m_failed = true;
            return;
        }
        if (speaking) {
            m_remaining = m_speech.size() - position;
            if (position >= m_speech.size()) speaking = false;
        }
    }
}

CallPlayer::CallPlayer(const std::filesystem::path& fifo, const std::string& sink) : m_fifo(fifo)
{
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    std::signal(SIGPIPE, SIG_IGN);  // a player that goes away closes its FIFO
    m_player = std::make_unique<Child>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec pacat --playback --raw --format=s16le --rate=16000 --channels=1 --latency-msec=1000 --device=" + sink +
            " < '" + fifo.string() + "'"});
    m_thread = std::thread([this] { run(); });
}

CallPlayer::~CallPlayer()
{
    m_stop = true;
    m_thread.join();
    m_player.reset();
}

pid_t CallPlayer::pid() const { return m_player->pid(); }

void CallPlayer::speak(std::vector<float> speech)
{
    if (m_speechRequested.load()) return;
    m_speech = std::move(speech);
    m_speechRequested = true;
}

bool CallPlayer::waitUntilFinished(std::chrono::milliseconds timeout) { return m_player->wait(timeout); }

void CallPlayer::run()
{
    int fd = -1;
    while (fd < 0 && !m_stop) {  // the shell opens the FIFO for pacat
        fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    std::vector<int16_t> chunk(320);  // 20 ms
    std::size_t position = 0;
    bool speaking = false;
    while (!m_stop) {
        if (!speaking && m_speechRequested.load()) speaking = true;
        for (auto& sample : chunk) {
            const float value = speaking && position < m_speech.size() ? m_speech[position++] : 0.0f;
            sample = static_cast<int16_t>(std::lrint(std::clamp(value, -1.0f, 1.0f) * 32767));
        }
        const auto* bytes = reinterpret_cast<const char*>(chunk.data());
        std::size_t written = 0;
        while (written < chunk.size() * 2 && !m_stop) {
            const ssize_t n = ::write(fd, bytes + written, chunk.size() * 2 - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            else m_stop = true;
        }
        if (speaking && position >= m_speech.size()) break;
    }
    ::close(fd);  // pacat plays what it holds and exits
}

Child::Child(const std::vector<std::string>& argv, bool captureOutput)
{
    std::vector<char*> arguments;
    for (const auto& a : argv) arguments.push_back(const_cast<char*>(a.c_str()));
    arguments.push_back(nullptr);
    int out[2] = {-1, -1};
    if (captureOutput && ::pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        if (captureOutput) ::dup2(out[1], STDOUT_FILENO);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    if (captureOutput) {
        ::close(out[1]);
        m_output = out[0];
    }
}

Child::~Child()
{
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0) ::close(m_output);
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_output < 0) return std::nullopt;
        pollfd p{m_output, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        m_buffer.append(buffer, static_cast<std::size_t>(n));
    }
}

void Child::kill(int signal)
{
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

bool Child::wait(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_reaped = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

ServerRecording::ServerRecording(std::string source)
{
    m_thread = std::thread([this, source = std::move(source)] {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
        int error = 0;
        std::unique_ptr<pa_simple, decltype(&pa_simple_free)> stream(
            pa_simple_new(nullptr, "server recording", PA_STREAM_RECORD, source.c_str(), "reference", &spec, nullptr,
                          nullptr, &error),
            &pa_simple_free);
        if (!stream) return;
        m_recording = true;
        std::vector<float> chunk(320);  // 20 ms
        while (!m_stop.load()) {
            if (pa_simple_read(stream.get(), chunk.data(), chunk.size() * sizeof(float), &error) < 0) return;
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
        }
    });
}

ServerRecording::~ServerRecording()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

std::vector<float> ServerRecording::stop()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return std::move(m_samples);
}

std::vector<float> deliveredSpeech(std::span<const float> delivered, std::span<const float> speech)
{
    if (delivered.size() < speech.size()) return {};
    const auto start = static_cast<std::size_t>(bestMatch(delivered, speech).offset);
    return {delivered.begin() + std::ptrdiff_t(start), delivered.begin() + std::ptrdiff_t(start + speech.size())};
}

Match bestMatch(std::span<const float> haystack, std::span<const float> needle)
{
    std::size_t n = 1;
    while (n < haystack.size() + needle.size()) n <<= 1;
    std::vector<float> a(n, 0.0f), b(n, 0.0f);
    std::copy(haystack.begin(), haystack.end(), a.begin());
    std::copy(needle.begin(), needle.end(), b.begin());
    std::vector<std::complex<float>> A(n / 2 + 1), B(n / 2 + 1);
    const auto forward = [n](std::vector<float>& in, std::vector<std::complex<float>>& out) {
        fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), in.data(), reinterpret_cast<fftwf_complex*>(out.data()), FFTW_ESTIMATE);
        fftwf_execute(plan);
        fftwf_destroy_plan(plan);
    };
    forward(a, A);
    forward(b, B);
    for (std::size_t k = 0; k < A.size(); ++k) A[k] *= std::conj(B[k]);
    const std::vector<std::complex<float>> crossSpectrum = A;  // the inverse transform overwrites its input
    std::vector<float> correlation(n);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(int(n), reinterpret_cast<fftwf_complex*>(A.data()), correlation.data(), FFTW_ESTIMATE);
    fftwf_execute(inverse);
    fftwf_destroy_plan(inverse);

    Match best;
    float peak = -1;
    // Only offsets where the whole needle lies inside the haystack.
    for (std::size_t lag = 0; lag + needle.size() <= haystack.size(); ++lag) {
        if (correlation[lag] > peak) {
            peak = correlation[lag];
            best.offset = static_cast<std::int64_t>(lag);
        }
    }
    double hh = 0, nn = 0;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        const double h = haystack[std::size_t(best.offset) + i];
        hh += h * h;
        nn += double(needle[i]) * needle[i];
    }
    if (hh <= 0 || nn <= 0) return best;

    // A recording made through the sound server was resampled onto a 16 kHz grid that starts at an
    // arbitrary point of the device's clock, so the words can sit up to half a sample off the
    // speech's own grid; half a sample costs a few hundredths of the correlation, most of it on
    // sibilants. Compare at the best fractional lag within half a sample of the peak (the
    // band-limited cross-correlation read between its samples).
    const auto correlationAt = [&](double lag) {
        const double step = 2.0 * std::numbers::pi * lag / double(n);
        const std::complex<double> turn(std::cos(step), std::sin(step));
        std::complex<double> phase = turn;
        double sum = crossSpectrum[0].real();
        for (std::size_t k = 1; k < n / 2; ++k, phase *= turn)
            sum += 2.0 * (std::complex<double>(crossSpectrum[k]) * phase).real();
        sum += crossSpectrum[n / 2].real() * std::cos(std::numbers::pi * lag);
        return sum / double(n);
    };
    // Tenths first, then hundredths around the best tenth: the peak is smooth this close to it.
    double bestShift = 0, bestValue = -std::numeric_limits<double>::infinity();
    const auto tryShift = [&](double shift) {
        if (std::abs(shift) > 0.5) return;
        const double value = correlationAt(double(best.offset) + shift);
        if (value > bestValue) bestValue = value, bestShift = shift;
    };
    for (int tenth = -5; tenth <= 5; ++tenth) tryShift(tenth / 10.0);
    const double coarse = bestShift;
    for (int hundredth = -9; hundredth <= 9; ++hundredth) tryShift(coarse + hundredth / 100.0);
    best.correlation = bestValue / std::sqrt(hh * nn);
    return best;
}

std::vector<bool> loudBlocks(std::span<const float> samples)
{
    constexpr std::size_t block = 1600;
    std::vector<bool> loud;
    for (std::size_t start = 0; start + block <= samples.size(); start += block) {
        double energy = 0;
        for (std::size_t i = start; i < start + block; ++i) energy += double(samples[i]) * samples[i];
        loud.push_back(10 * std::log10(energy / block + 1e-20) > -40);
    }
    return loud;
}

bool soundServerAvailable()
{
    return std::getenv("PULSE_SERVER") && std::system("pactl info >/dev/null 2>&1") == 0;
}

PrivateDaemon::PrivateDaemon(const std::filesystem::path& folder)
    : m_folder(folder)
{
    std::filesystem::create_directories(folder / "state");
    std::ofstream(folder / "daemon.pa") << "load-module module-native-protocol-unix socket=\"" << socket().string()
                                        << "\" auth-anonymous=1 auth-cookie-enabled=0\n"
                                        << "load-module module-null-sink sink_name=speakers\n"
                                        << "load-module module-null-source source_name=mic\n";
    std::ofstream(folder / "client.conf") << "autospawn = no\n";
}

std::vector<std::string> PrivateDaemon::env() const
{
    return {"env", "PULSE_RUNTIME_PATH=" + m_folder.string(), "PULSE_STATE_PATH=" + (m_folder / "state").string(),
            "PULSE_CLIENTCONFIG=" + (m_folder / "client.conf").string(), "PULSE_SERVER=" + server()};
}

bool PrivateDaemon::start()
{
    auto argv = env();
    // The test services' daemon owns the session bus name: this one stays off the bus.
    argv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    for (const char* arg : {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                            "--high-priority=no"})
        argv.emplace_back(arg);
    argv.push_back("--log-target=file:" + (m_folder / "daemon.log").string());
    argv.push_back("-F");
    argv.push_back((m_folder / "daemon.pa").string());
    m_daemon = std::make_unique<Child>(argv);
    for (int i = 0; i < 100; ++i) {
        if (std::system(("PULSE_SERVER=" + server() + " pactl info >/dev/null 2>&1").c_str()) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PrivateDaemon::stop()
{
    if (!m_daemon) return;
    m_daemon->kill(SIGTERM);
    m_daemon->wait(std::chrono::milliseconds(5000));
    m_daemon.reset();
}

ServerOverride::ServerOverride(const std::string& server)
{
    if (const char* old = std::getenv("PULSE_SERVER")) m_old = old;
    ::setenv("PULSE_SERVER", server.c_str(), 1);
}

ServerOverride::~ServerOverride()
{
    if (m_old) {
        ::setenv("PULSE_SERVER", m_old->c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

InProcessCall::InProcessCall(std::string source, std::string sink)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    m_recorder = std::thread([this, source, spec] {
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "in-process call", PA_STREAM_RECORD, source.c_str(), "call input", &spec,
                                          nullptr, nullptr, &error);
        if (!stream) return;
        m_recording = true;
        std::vector<std::int16_t> chunk(320);
        while (!m_stop.load()) {
            if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(std::int16_t), &error) < 0) break;
        }
        pa_simple_free(stream);
    });
    m_player = std::thread([this, sink, spec] {
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "in-process call", PA_STREAM_PLAYBACK, sink.c_str(), "call output", &spec,
                                          nullptr, nullptr, &error);
        if (!stream) return;
        m_playing = true;
        const std::vector<std::int16_t> chunk(320);
        while (!m_stop.load()) {
            if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(std::int16_t), &error) < 0) break;
        }
        pa_simple_free(stream);
    });
}

InProcessCall::~InProcessCall()
{
    m_stop = true;
    m_recorder.join();
    m_player.join();
}

}  // namespace soundtest
