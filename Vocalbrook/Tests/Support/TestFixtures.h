#pragma once

#include <Vocalbrook/Shared/AppLogger.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook::testing {

// An owner-only folder that removes itself with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::filesystem::path& path() const noexcept { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs a program found on PATH (no shell) and waits for it; standard error is dropped.
CommandResult runCommand(const std::vector<std::string>& arguments);

// Debian's python3, which has numpy.
inline constexpr const char* python3 = "/usr/bin/python3";

// Makes a media file with ffmpeg; the arguments go between the program's quiet flags and the output path.
// Fails the calling test when ffmpeg fails.
void makeWithFFmpeg(const std::vector<std::string>& arguments, const std::filesystem::path& output);

// Speech from espeak-ng, 16 kHz mono: for each piece, `silenceBefore` seconds of digital silence
// then the spoken text; `trailingSilence` at the end. Returns the file and the start and end of
// each spoken part in seconds.
struct SpeechFixture {
    std::filesystem::path file;
    std::vector<std::pair<double, double>> speech;  // seconds
    double duration = 0.0;
};
struct SpeechPiece {
    double silenceBefore = 1.0;
    std::string text;
};
SpeechFixture makeSpeechFixture(const std::filesystem::path& folder, const std::vector<SpeechPiece>& pieces,
                                double trailingSilence);

// Float samples as raw native-endian Float32 bytes, and back.
void writeFloats(const std::filesystem::path& path, const std::vector<float>& samples);
std::vector<float> readFloats(const std::filesystem::path& path);

// Captures every message of every AppLogger while alive and turns the console mirror off.
class RecordingLogSink final : public LogSink {
public:
    struct Record {
        std::string category;
        UnifiedLogType type;
        std::string message;
    };

    RecordingLogSink() = default;
    bool isEnabled(UnifiedLogType) const override { return true; }
    void write(std::string_view subsystem, std::string_view category, UnifiedLogType type,
               std::string_view message) override;

    std::vector<Record> records() const;
    std::vector<std::string> messages(std::string_view category) const;
    bool contains(std::string_view category, std::string_view message) const;

private:
    mutable std::mutex m_lock;
    std::vector<Record> m_records;
};

// Installs a RecordingLogSink for the scope; restores the previous sink and settings after.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    ~ScopedLogCapture();

    RecordingLogSink& sink() { return *m_sink; }

private:
    std::shared_ptr<RecordingLogSink> m_sink;
    std::shared_ptr<LogSink> m_previous;
    AppLogger::Level m_previousLevel;
    bool m_previousMirror;
};

// A unit vector of `size` values along one axis.
inline std::vector<float> axis(std::size_t index, std::size_t size = 256)
{
    std::vector<float> v(size, 0.0f);
    v[index] = 1.0f;
    return v;
}

}  // namespace vocalbrook::testing
