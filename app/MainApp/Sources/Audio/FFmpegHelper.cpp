#include "Audio/FFmpegHelper.h"

#include "Support/Logging.h"

#include <QUuid>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

TALLYHOLLOW_LOG(ffmpegHelperLog, "FFmpegHelper")

namespace FFmpegHelper {

namespace {

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct ChildOutcome {
    int exitStatus = -1;
    std::string errorOutput;
};

// Runs `argv` with standard input and output on /dev/null and collects standard error.
std::expected<ChildOutcome, int> runTool(const std::vector<std::string>& argv)
{
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return std::unexpected(error);
    }
    if (child == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        ::dup2(errorPipe[1], STDERR_FILENO);
        ::execv(arguments[0], arguments.data());
        ::_exit(127);
    }
    ::close(errorPipe[1]);
    ChildOutcome outcome;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(errorPipe[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (outcome.errorOutput.size() < 65536) outcome.errorOutput.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(errorPipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::string trimmed(const std::string& text)
{
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::optional<std::filesystem::path> findFFmpeg()
{
    if (const char* configured = std::getenv("FFMPEG_BINARY"); configured && *configured) {
        if (isExecutableFile(configured)) return std::filesystem::path(configured);
    }
    std::vector<std::filesystem::path> folders{"/opt/homebrew/bin", "/usr/local/bin"};
    if (const char* home = std::getenv("HOME"); home && *home) folders.push_back(std::filesystem::path(home) / ".local/bin");
    folders.push_back("/usr/bin");
    for (const auto& folder : folders) {
        if (isExecutableFile(folder / "ffmpeg")) return folder / "ffmpeg";
    }
    return std::nullopt;
}

std::expected<AudioMixer::LoadedAudio, AudioMixerError> loadAudioWithFFmpeg(const std::filesystem::path& url,
                                                                            const std::filesystem::path& scratchDir)
{
    const auto tool = findFFmpeg();
    if (!tool) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::ffmpegNotAvailable;
        return std::unexpected(error);
    }
    const std::filesystem::path output =
        scratchDir / ("ffmpeg_" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".wav");
    struct RemoveOnExit {
        std::filesystem::path path;
        ~RemoveOnExit()
        {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } cleanup{output};

    const auto outcome = runTool({tool->string(), "-i", url.string(), "-vn", "-ac", "1", "-ar", "16000", "-f", "wav",
                                  output.string(), "-y", "-loglevel", "error"});
    if (!outcome) return std::unexpected(AudioMixerError::fileError("launch", outcome.error(), *tool));
    if (outcome->exitStatus != 0) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::ffmpegFailed;
        error.text = trimmed(outcome->errorOutput);
        return std::unexpected(error);
    }
    auto file = AudioFileReader::open(output);
    if (!file) return std::unexpected(file.error());
    auto samples = AudioMixer::readSamplesFromAudioFile(*file);
    if (!samples) return std::unexpected(samples.error());
    qCInfo(ffmpegHelperLog).noquote() << QStringLiteral("ffmpeg extracted %1 samples at 16kHz from %2")
                                             .arg(qulonglong(samples->size()))
                                             .arg(QString::fromUtf8(logging::redacted.data(),
                                                                    qsizetype(logging::redacted.size())));
    return AudioMixer::LoadedAudio{std::move(*samples), 16000};
}

}  // namespace FFmpegHelper
