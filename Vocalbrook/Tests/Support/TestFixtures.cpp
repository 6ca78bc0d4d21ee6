#include "TestFixtures.h"

#include <Vocalbrook/Shared/AudioConverter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vocalbrook::testing {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (fs::temp_directory_path() / "vocalbrook-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

CommandResult runCommand(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::array<int, 2> pipeEnds{};
    if (::pipe2(pipeEnds.data(), O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    CommandResult result;
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return result;
    }
    std::array<char, 4096> buffer{};
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer.data(), buffer.size())) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void makeWithFFmpeg(const std::vector<std::string>& arguments, const fs::path& output)
{
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(output.string());
    const CommandResult result = runCommand(command);
    ASSERT_EQ(result.exitCode, 0) << "ffmpeg could not make " << output;
}

SpeechFixture makeSpeechFixture(const fs::path& folder, const std::vector<SpeechPiece>& pieces, double trailingSilence)
{
    constexpr double rate = 16000.0;
    SpeechFixture fixture;
    std::vector<float> samples;
    const AudioConverter converter;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const fs::path spoken = folder / ("spoken-" + std::to_string(i) + ".wav");
        const fs::path resampled = folder / ("spoken-" + std::to_string(i) + "-16k.wav");
        if (runCommand({"espeak-ng", "-v", "en", "-s", "160", "-w", spoken.string(), pieces[i].text}).exitCode != 0
            || runCommand({"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", resampled.string()}).exitCode
                != 0) {
            ADD_FAILURE() << "espeak-ng or sox failed";
            return fixture;
        }
        auto speech = converter.resampleAudioFile(resampled);
        if (!speech) {
            ADD_FAILURE() << speech.error().userMessage();
            return fixture;
        }
        samples.insert(samples.end(), static_cast<std::size_t>(pieces[i].silenceBefore * rate), 0.0f);
        // Where the voice really is: espeak pads its output with a little quiet of its own.
        const auto loud = [](float sample) { return std::fabs(sample) > 0.01f; };
        const auto first = std::find_if(speech->begin(), speech->end(), loud);
        const auto last = std::find_if(speech->rbegin(), speech->rend(), loud);
        const auto begin = static_cast<double>(samples.size() + static_cast<std::size_t>(first - speech->begin()));
        const auto end
            = static_cast<double>(samples.size() + speech->size() - static_cast<std::size_t>(last - speech->rbegin()));
        fixture.speech.emplace_back(begin / rate, end / rate);
        samples.insert(samples.end(), speech->begin(), speech->end());
    }
    samples.insert(samples.end(), static_cast<std::size_t>(trailingSilence * rate), 0.0f);
    fixture.duration = static_cast<double>(samples.size()) / rate;
    fixture.file = folder / "speech.wav";
    const std::vector<std::uint8_t> bytes = AudioWAV::data(samples, rate, false);
    std::ofstream(fixture.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return fixture;
}

void writeFloats(const fs::path& path, const std::vector<float>& samples)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

std::vector<float> readFloats(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(stream.tellg());
    std::vector<float> samples(bytes / sizeof(float));
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

void RecordingLogSink::write(std::string_view, std::string_view category, UnifiedLogType type, std::string_view message)
{
    const std::lock_guard guard(m_lock);
    m_records.push_back({std::string(category), type, std::string(message)});
}

std::vector<RecordingLogSink::Record> RecordingLogSink::records() const
{
    const std::lock_guard guard(m_lock);
    return m_records;
}

std::vector<std::string> RecordingLogSink::messages(std::string_view category) const
{
    std::vector<std::string> found;
    for (const Record& record : records()) {
        if (record.category == category) found.push_back(record.message);
    }
    return found;
}

bool RecordingLogSink::contains(std::string_view category, std::string_view message) const
{
    const auto all = messages(category);
    return std::find(all.begin(), all.end(), message) != all.end();
}

ScopedLogCapture::ScopedLogCapture()
    : m_sink(std::make_shared<RecordingLogSink>()), m_previousLevel(AppLogger::minimumLevel()),
      m_previousMirror(AppLogger::mirrorsToConsole())
{
    m_previous = AppLogger::replaceSink(m_sink);
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    AppLogger::setMirrorsToConsole(false);
}

ScopedLogCapture::~ScopedLogCapture()
{
    AppLogger::replaceSink(m_previous);
    AppLogger::setMinimumLevel(m_previousLevel);
    AppLogger::setMirrorsToConsole(m_previousMirror);
}

}  // namespace vocalbrook::testing
