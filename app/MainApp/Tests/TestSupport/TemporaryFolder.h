#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace temporaryfolders {

inline constexpr const char* prefix = "tallyhollow-test-";

// "tallyhollow-test-<pid>-": every folder a test process makes starts with its own process id,
// so what a crashed run leaves is told apart from the folders of runs still going.
inline std::string processPrefix(pid_t pid = ::getpid())
{
    return prefix + std::to_string(pid) + "-";
}

// A process that outlives this one by a moment: it waits for the end of a pipe only this process
// writes to, which comes however the process ends (return, exit, abort, a crash, SIGKILL), and
// then removes the folders with this process's prefix. Started once per process, also in a
// forked child, which has a prefix of its own.
inline void ensureRemovedAtExit(const std::filesystem::path& root)
{
    static std::mutex mutex;
    static pid_t startedFor = 0;
    const std::lock_guard lock(mutex);
    const pid_t self = ::getpid();
    if (startedFor == self) {
        return;
    }
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return;  // the destructors still remove what they can
    }
    // Everything the children need is made before the fork: only exec-safe calls follow it.
    const std::string script =
        "while read -r _; do :; done; rm -rf -- \"$1\"/\"$2\"*";
    const std::string folder = root.string();
    const std::string mine = processPrefix(self);
    const char* const argv[] = {"/bin/sh", "-c", script.c_str(), "sh", folder.c_str(), mine.c_str(), nullptr};
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t middle = ::fork();
    if (middle == 0) {
        // Twice forked, so the remover is nobody's child to wait for, and in a session of its own,
        // so a terminal's Ctrl-C or a kill of the test's process group leaves it to do its work.
        if (::fork() == 0) {
            ::setsid();
            ::dup2(pipe[0], 0);
            if (devNull >= 0) {
                ::dup2(devNull, 1);  // holds no test runner's output pipe open
                ::dup2(devNull, 2);
            }
            ::execv("/bin/sh", const_cast<char* const*>(argv));
        }
        ::_exit(0);
    }
    if (devNull >= 0) {
        ::close(devNull);
    }
    ::close(pipe[0]);
    if (middle > 0) {
        ::waitpid(middle, nullptr, 0);
        startedFor = self;  // the write end stays open, unseen, until this process ends
    } else {
        ::close(pipe[1]);
    }
}

}  // namespace temporaryfolders

// A fresh folder under the system temporary folder, removed with everything in it: by the
// destructor, or by the process's remover when the process ends without running it.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        const std::filesystem::path root = std::filesystem::temp_directory_path();
        temporaryfolders::ensureRemovedAtExit(root);
        std::string pattern = (root / (temporaryfolders::processPrefix() + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return m_path / child; }

private:
    std::filesystem::path m_path;
};
