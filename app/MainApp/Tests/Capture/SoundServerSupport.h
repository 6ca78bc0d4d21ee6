#pragma once

// What the recorder tests with the real sound server need: spoken fixtures, a real-time feeder of
// the test daemon's pipe microphone, child processes and cross-correlation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace soundtest {

// Seconds on the monotonic host clock (the capture's own clock).
double hostSecondsNow();

// Speech spoken by espeak-ng, converted with sox to 16 kHz mono 16-bit, with `leadSeconds` and
// `tailSeconds` of silence around it.
std::vector<float> speak(const std::string& text, const std::filesystem::path& wav, double leadSeconds = 0,
                         double tailSeconds = 0, const std::string& voice = "en");

// Plays 16 kHz mono into the test daemon's "voice" sink, whose monitor is the clocked microphone
// (`source()`): silence, and `speech` once when asked. Stops when destroyed.
//
// The microphone runs on the sink's clock, as a real device runs on its own, so a feeder that a
// busy machine wakes late only eats into what the sink has queued (`lead`), never into the
// microphone's stream. The speech's place on the host clock comes from the stream's latency
// when its first sample is queued.
//
// A sound card moves audio in periods of a few milliseconds and reports its latency to the
// sample; the null sink renders in blocks as long as its clients allow and reports latency in
// whole blocks, and timestamps a recorder derives from such reports wander by tens of
// milliseconds. So while a feeder lives, a reader of the sink's monitor asks for `period`.
class MicFeeder {
public:
    static constexpr double lead = 0.5;
    static constexpr double period = 0.005;

    explicit MicFeeder(std::vector<float> speech);
    ~MicFeeder();
    MicFeeder(const MicFeeder&) = delete;
    MicFeeder& operator=(const MicFeeder&) = delete;

    // The microphone to record from.
    static std::string source();

    // Starts the speech with the next chunk; returns the host time its first sample is played
    // into the sink, which is where the capture puts it.
    double speakNow();
    bool finishedSpeaking() const { return m_remaining.load() == 0 && m_started.load(); }

private:
    void run();
    void keepPeriodShort();

    std::vector<float> m_speech;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_failed{false};
    std::atomic<double> m_speechStartedAt{0};
    std::atomic<std::size_t> m_remaining{0};
    std::thread m_thread;
    std::thread m_periodKeeper;
};

// A child process we started; killed by its pid and reaped when released.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, bool captureOutput = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return m_pid; }
    // One line of the child's standard output, without its newline; none at its end or timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void kill(int signal);
    bool wait(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_reaped = false;
    std::string m_buffer;
};

// "The other side of a call": pacat plays 16 kHz mono s16le that the test hands over through a
// FIFO, silence until `speak`, then the speech, and the stream ends right after it. The test, not
// a guess at how long a busy machine needs, decides when the speech starts (once the capture hears
// the stream). pacat keeps a second buffered, so a writer woken late does not starve the stream.
class CallPlayer {
public:
    CallPlayer(const std::filesystem::path& fifo, const std::string& sink);
    ~CallPlayer();
    CallPlayer(const CallPlayer&) = delete;
    CallPlayer& operator=(const CallPlayer&) = delete;

    pid_t pid() const;
    void speak(std::vector<float> speech);
    // Waits for the player to have played all of the speech and exited.
    bool waitUntilFinished(std::chrono::milliseconds timeout);

private:
    void run();

    std::filesystem::path m_fifo;
    std::unique_ptr<Child> m_player;
    std::vector<float> m_speech;
    std::atomic<bool> m_speechRequested{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What the sound server delivered on `source` (16 kHz mono) from construction to `stop()`: a
// second listener beside the capture under test, so the test tells audio the server never
// played (a player starved on a busy machine) from audio the capture lost. The server keeps
// what a late reader has not read yet, so this listener loses nothing to load either.
class ServerRecording {
public:
    explicit ServerRecording(std::string source);
    ~ServerRecording();
    ServerRecording(const ServerRecording&) = delete;
    ServerRecording& operator=(const ServerRecording&) = delete;

    bool recording() const { return m_recording.load(); }
    // Ends the recording and returns it; empty when the stream could not be opened.
    std::vector<float> stop();

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_recording{false};
    std::vector<float> m_samples;
    std::thread m_thread;
};

struct Match {
    std::int64_t offset = 0;  // where `needle` starts inside `haystack`, in samples
    double correlation = 0;   // normalised correlation there, at the best shift within half a sample
};
// The offset at which `needle` best matches `haystack` (FFT cross-correlation).
Match bestMatch(std::span<const float> haystack, std::span<const float> needle);

// The stretch of `delivered` that carried `speech`: as long as the speech, from where it best
// matches (a player starved a moment delivers it with a silence inside, and the same stretch
// is what a capture should hold).
std::vector<float> deliveredSpeech(std::span<const float> delivered, std::span<const float> speech);

bool soundServerAvailable();

// 16 kHz audio in 100 ms blocks, each louder than -40 dBFS or not.
std::vector<bool> loudBlocks(std::span<const float> samples);

// A daemon of the test's own at a fixed socket, with a "speakers" sink and a "mic" source, so
// that it can be stopped and started again.
class PrivateDaemon {
public:
    explicit PrivateDaemon(const std::filesystem::path& folder);
    ~PrivateDaemon() { stop(); }
    PrivateDaemon(const PrivateDaemon&) = delete;
    PrivateDaemon& operator=(const PrivateDaemon&) = delete;

    std::filesystem::path socket() const { return m_folder / "native"; }
    std::string server() const { return "unix:" + socket().string(); }
    // `env` with the variables that make a client talk to this daemon, to put before a command.
    std::vector<std::string> env() const;
    bool start();
    void stop();

private:
    std::filesystem::path m_folder;
    std::unique_ptr<Child> m_daemon;
};

// Points this process's new sound-server connections at `server` while it lives.
class ServerOverride {
public:
    explicit ServerOverride(const std::string& server);
    ~ServerOverride();
    ServerOverride(const ServerOverride&) = delete;
    ServerOverride& operator=(const ServerOverride&) = delete;

private:
    std::optional<std::string> m_old;
};

// This very process in a call: it records `source` and plays silence to `sink` until destroyed.
class InProcessCall {
public:
    InProcessCall(std::string source, std::string sink);
    ~InProcessCall();
    InProcessCall(const InProcessCall&) = delete;
    InProcessCall& operator=(const InProcessCall&) = delete;
    // Both streams are open.
    bool connected() const { return m_recording.load() && m_playing.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_playing{false};
    std::thread m_recorder;
    std::thread m_player;
};

}  // namespace soundtest
