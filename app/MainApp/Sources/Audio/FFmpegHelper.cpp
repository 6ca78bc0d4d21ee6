#include "Audio/FFmpegHelper.h"

#include "Support/AppPaths.h"
#include "Support/FileDescriptor.h"
#include "Support/Logging.h"

#include <QMimeDatabase>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TALLYHOLLOW_LOG(ffmpegHelperLog, "FFmpegHelper")

namespace FFmpegHelper {

namespace {

using namespace std::chrono_literals;

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Monotonic and counting through sleep: a laptop closed mid-conversion must not stretch the limit.
std::chrono::milliseconds bootTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::nanoseconds(now.tv_nsec));
}

struct ChildOutcome {
    int exitStatus = -1;
    std::string errorOutput;
};

void appendCapped(std::string& into, const char* bytes, std::size_t count)
{
    constexpr std::size_t cap = 65536;
    if (into.size() < cap) into.append(bytes, std::min(count, cap - into.size()));
}

// Runs `argv` in its own process group, standard input and output on /dev/null, standard error
// collected while it runs. Past `timeout` the group is terminated (killed 2 s later); that ends
// as a non-zero exit. The error is the errno of a failed start.
std::expected<ChildOutcome, int> runTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    FileDescriptor errorRead(errorPipe[0]);
    FileDescriptor errorWrite(errorPipe[1]);
    int startPipe[2];  // carries exec's errno; closed by a successful exec
    if (::pipe2(startPipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    FileDescriptor startRead(startPipe[0]);
    FileDescriptor startWrite(startPipe[1]);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return std::unexpected(errno);
    if (child == 0) {
        // Only async-signal-safe calls until exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        ::dup2(errorWrite.get(), STDERR_FILENO);
        ::execv(arguments[0], arguments.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(startWrite.get(), &error, sizeof error);
        ::_exit(127);
    }
    ::setpgid(child, child);  // also from here, so the group exists before any kill below
    errorWrite.close();
    startWrite.close();

    int startError = 0;
    ssize_t got;
    do {
        got = ::read(startRead.get(), &startError, sizeof startError);
    } while (got < 0 && errno == EINTR);
    if (got == ssize_t(sizeof startError)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        return std::unexpected(startError);
    }

    ChildOutcome outcome;
    const auto deadline = bootTime() + timeout;
    std::optional<std::chrono::milliseconds> killAt;
    bool pipeOpen = true;
    int status = 0;
    std::array<char, 4096> buffer {};
    for (;;) {
        if (pipeOpen) {
            pollfd watched {errorRead.get(), POLLIN, 0};
            if (::poll(&watched, 1, 100) > 0) {
                const ssize_t n = ::read(errorRead.get(), buffer.data(), buffer.size());
                if (n > 0) {
                    appendCapped(outcome.errorOutput, buffer.data(), std::size_t(n));
                } else if (n == 0 || errno != EINTR) {
                    pipeOpen = false;
                }
            }
        } else {
            ::usleep(20'000);
        }
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        const auto now = bootTime();
        if (!killAt && now >= deadline) {
            qCCritical(ffmpegHelperLog, "ffmpeg timed out after %fs, terminating",
                       std::chrono::duration<double>(timeout).count());
            ::kill(-child, SIGTERM);
            killAt = now + 2s;
        } else if (killAt && now >= *killAt) {
            ::kill(-child, SIGKILL);
        }
    }
    // What the tool wrote before it ended; a grandchild keeping the pipe open is not waited for.
    if (pipeOpen) {
        ::fcntl(errorRead.get(), F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(errorRead.get(), buffer.data(), buffer.size())) > 0;) {
            appendCapped(outcome.errorOutput, buffer.data(), std::size_t(n));
        }
    }
    if (killAt) ::kill(-child, SIGKILL);  // leave nothing of the group behind
    outcome.exitStatus = WIFEXITED(status) && !killAt ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return outcome;
}

std::string trimmed(const std::string& text)
{
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

bool isValidUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8() ==
           QByteArray(text.data(), qsizetype(text.size()));
}

QString privateName()
{
    return QString::fromUtf8(logging::redacted.data(), qsizetype(logging::redacted.size()));
}

}  // namespace

std::vector<std::filesystem::path> searchPaths(const std::filesystem::path& home)
{
    return {"/opt/homebrew/bin", "/usr/local/bin", home / ".local/bin", "/usr/bin"};
}

std::optional<std::filesystem::path> findFFmpeg(const std::map<std::string, std::string>& environment,
                                                const std::vector<std::filesystem::path>& folders)
{
    if (const auto configured = environment.find("FFMPEG_BINARY");
        configured != environment.end() && !configured->second.empty() && isExecutableFile(configured->second)) {
        return std::filesystem::path(configured->second);
    }
    for (const auto& folder : folders) {
        if (isExecutableFile(folder / "ffmpeg")) return folder / "ffmpeg";
    }
    return std::nullopt;
}

const std::optional<std::filesystem::path>& ffmpegPath()
{
    static const std::optional<std::filesystem::path> found = [] {
        const auto environment = AppPaths::processEnvironment();
        const auto home = environment.find("HOME");
        return findFFmpeg(environment, searchPaths(home != environment.end() ? home->second : std::string()));
    }();
    return found;
}

std::vector<std::string> ffmpegOnlyTypes()
{
    std::vector<std::string> types;
    const QMimeDatabase mime;
    for (const char* extension : {"mkv", "webm", "ogg"}) {
        const QMimeType type =
            mime.mimeTypeForFile(QStringLiteral("file.") + QLatin1String(extension), QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault()) types.push_back(type.name().toStdString());
    }
    return types;
}

std::vector<std::string> buildConversionArguments(const std::filesystem::path& input,
                                                  const std::filesystem::path& output, int sampleRate)
{
    return {"-i", input.string(), "-vn", "-ac", "1", "-ar", std::to_string(sampleRate), "-f", "wav", output.string(),
            "-y", "-loglevel", "error"};
}

std::expected<AudioMixer::LoadedAudio, AudioMixerError> loadAudioWithFFmpeg(const std::filesystem::path& url,
                                                                            const std::filesystem::path& scratchDir,
                                                                            std::chrono::milliseconds timeout)
{
    const auto& tool = ffmpegPath();
    if (!tool) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::ffmpegNotAvailable;
        return std::unexpected(error);
    }
    return convertWith(*tool, url, scratchDir, timeout);
}

std::expected<AudioMixer::LoadedAudio, AudioMixerError> convertWith(const std::filesystem::path& tool,
                                                                    const std::filesystem::path& url,
                                                                    const std::filesystem::path& scratchDir,
                                                                    std::chrono::milliseconds timeout)
{
    // The tool would follow a playlist's entries wherever they point; it never gets one.
    if (AudioMixer::isPlaylist(url)) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::audioExtractionFailed;
        error.text = "Playlists are not imported";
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
    } cleanup {output};

    std::vector<std::string> argv {tool.string()};
    for (auto& argument : buildConversionArguments(url, output, 16000)) argv.push_back(std::move(argument));
    qCInfo(ffmpegHelperLog).noquote() << QStringLiteral("ffmpeg converting: %1").arg(privateName());
    const auto outcome = runTool(argv, timeout);
    if (!outcome) return std::unexpected(AudioMixerError::fileError("launch", outcome.error(), tool));
    if (outcome->exitStatus != 0) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::ffmpegFailed;
        error.text = isValidUtf8(outcome->errorOutput) ? trimmed(outcome->errorOutput) : std::string();
        return std::unexpected(error);
    }
    auto file = AudioFileReader::open(output);
    if (!file) return std::unexpected(file.error());
    auto samples = AudioMixer::readSamplesFromAudioFile(*file);
    if (!samples) return std::unexpected(samples.error());
    qCInfo(ffmpegHelperLog).noquote() << QStringLiteral("ffmpeg extracted %1 samples at 16kHz from %2")
                                             .arg(qulonglong(samples->size()))
                                             .arg(privateName());
    return AudioMixer::LoadedAudio {std::move(*samples), 16000};
}

}  // namespace FFmpegHelper
