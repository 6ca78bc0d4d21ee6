#include "Protocol/CLI/ChildProcess.h"

#include "Support/FileDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <thread>

namespace {

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

std::optional<Pipe> makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

void armTimer(int timer, std::chrono::duration<double> after)
{
    const double seconds = std::max(after.count(), 0.001);
    itimerspec spec {};
    spec.it_value.tv_sec = static_cast<time_t>(seconds);
    spec.it_value.tv_nsec = static_cast<long>(std::fmod(seconds, 1.0) * 1e9);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) {
        spec.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timer, 0, &spec, nullptr);
}

// Everything the child needs is built before fork: after it only async-signal-safe calls run.
struct ExecImage {
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit ExecImage(const ChildProcess::Spec& spec)
    {
        storage.push_back(spec.executable.string());
        for (const auto& argument : spec.arguments) {
            storage.push_back(argument);
        }
        const std::size_t argumentCount = storage.size();
        for (const auto& [name, value] : spec.environment) {
            storage.push_back(name + "=" + value);
        }
        for (std::size_t i = 0; i < storage.size(); ++i) {
            (i < argumentCount ? argv : envp).push_back(storage[i].data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

[[noreturn]] void execChild(const ExecImage& image, const char* folder, int input, int output, int error, int failure, pid_t parent)
{
    // The child goes when the thread that started it goes, so no probe outlives the app.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0 || (folder && ::chdir(folder) != 0)) {
        const int code = errno;
        (void)!::write(failure, &code, sizeof code);
        ::_exit(127);
    }
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    const int code = errno;
    (void)!::write(failure, &code, sizeof code);
    ::_exit(127);
}

// vfork: the child borrows our memory until it execs, so a parent with a large heap pays no
// copy-on-write faults afterwards. The child makes only async-signal-safe calls before exec.
[[gnu::noinline]] pid_t spawn(const ExecImage& image, const char* folder, int input, int output, int error, int failure, pid_t parent)
{
    const pid_t pid = ::vfork();
    if (pid == 0) {
        execChild(image, folder, input, output, error, failure, parent);
    }
    return pid;
}

}  // namespace

std::optional<ChildProcess::Finished> ChildProcess::run(const Spec& spec, const Options& options)
{
    auto out = makePipe();
    auto err = makePipe();
    auto in = makePipe();
    auto failure = makePipe();
    if (!out || !err || !in || !failure) {
        return std::nullopt;
    }
    // A larger pipe lets a child that writes its whole reply at once do so in fewer turns, so
    // our reads meet its writes (and wait on the pipe's lock) less often. Best effort.
    (void)::fcntl(out->read.get(), F_SETPIPE_SZ, 1024 * 1024);
    FileDescriptor nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice.valid()) {
        return std::nullopt;
    }
    const ExecImage image(spec);
    const std::string folder = spec.currentDirectory ? spec.currentDirectory->string() : std::string();
    const int childInput = spec.input == Input::nullDevice ? nullDevice.get() : in->read.get();
    const int childError = spec.errorOutput == ErrorOutput::nullDevice ? nullDevice.get() : err->write.get();
    const pid_t parent = ::getpid();

    const pid_t pid = spawn(image, spec.currentDirectory ? folder.c_str() : nullptr, childInput, out->write.get(), childError,
                            failure->write.get(), parent);
    if (pid < 0) {
        return std::nullopt;
    }
    out->write.close();
    err->write.close();
    in->read.close();
    failure->write.close();

    int launchError = 0;
    const bool launchFailed = ::read(failure->read.get(), &launchError, sizeof launchError) == sizeof launchError;
    if (launchFailed) {
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        return std::nullopt;
    }

    FileDescriptor exitSignal(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    FileDescriptor timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC));
    FileDescriptor cancelled(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    armTimer(timer.get(), options.timeout);
    auto registration = options.cancel.onCancel([fd = cancelled.get()] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });

    Finished finished;
    // A writer of its own, so a prompt larger than the pipe cannot deadlock against our reads.
    std::thread feeder;
    if (spec.input == Input::feed) {
        // The launch description outlives the writer (joined below), so the input is not copied.
        feeder = std::thread([fd = in->write.release(), text = std::string_view(spec.feed), &inputError = finished.inputError] {
            FileDescriptor input(fd);
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);  // a child that stops reading gives EPIPE, not a signal
            std::size_t written = 0;
            while (written < text.size()) {
                const ssize_t n = ::write(input.get(), text.data() + written, text.size() - written);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    inputError = n < 0 ? errno : EPIPE;  // the child closed its input
                    break;
                }
                written += static_cast<std::size_t>(n);
            }
        });
    }

    enum class Phase { running, terminated, killed };
    Phase phase = Phase::running;
    bool exited = false;
    bool stopRequested = false;
    const auto terminate = [&] {
        if (phase == Phase::running && !exited) {
            ::kill(pid, SIGTERM);
            phase = Phase::terminated;
            armTimer(timer.get(), options.killGrace);
        }
    };

    FileDescriptor* streams[2] = {&out->read, &err->read};
    std::string* kept[2] = {&finished.stdoutBytes, &finished.stderrBytes};
    bool open[2] = {true, spec.errorOutput == ErrorOutput::pipe};
    std::vector<char> chunk(64 * 1024);
    // Once the child has exited, the pipes are read to their end unless a grandchild keeps
    // them open past the time limit.
    while (!exited || open[0] || open[1]) {
        pollfd fds[5] = {{streams[0]->get(), POLLIN, 0}, {streams[1]->get(), POLLIN, 0}, {exitSignal.get(), POLLIN, 0},
                         {timer.get(), POLLIN, 0}, {cancelled.get(), POLLIN, 0}};
        for (int i = 0; i < 2; ++i) {
            if (!open[i]) {
                fds[i].fd = -1;
            }
        }
        if (exited) {
            fds[2].fd = -1;
        }
        if (::poll(fds, 5, exitSignal.valid() ? -1 : 50) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t n = ::read(streams[i]->get(), chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                open[i] = false;
                continue;
            }
            const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
            if ((i == 1 || options.keepStdout) && kept[i]->size() < options.keptBytesPerStream) {
                kept[i]->append(bytes.substr(0, options.keptBytesPerStream - kept[i]->size()));
            }
            if (i == 0 && options.onStdout && !stopRequested && options.onStdout(bytes) == Next::stop) {
                stopRequested = true;
                terminate();
            }
        }
        if (fds[4].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(cancelled.get(), &count, sizeof count);
            finished.cancelled = true;
            terminate();
        }
        if (fds[3].revents & POLLIN) {
            std::uint64_t expirations = 0;
            (void)!::read(timer.get(), &expirations, sizeof expirations);
            if (exited) {
                break;  // a grandchild holds the pipes open: stop reading
            }
            if (phase == Phase::running) {
                finished.timedOut = true;
                terminate();
            } else if (phase == Phase::terminated) {
                ::kill(pid, SIGKILL);  // SIGTERM was ignored
                phase = Phase::killed;
            }
        }
        const bool exitReady = exitSignal.valid() ? (fds[2].revents & POLLIN) != 0 : true;
        if (!exited && exitReady) {
            int status = 0;
            const pid_t reaped = ::waitpid(pid, &status, exitSignal.valid() ? 0 : WNOHANG);
            if (reaped == pid) {
                exited = true;
                finished.signalled = WIFSIGNALED(status);
                finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
                armTimer(timer.get(), std::chrono::duration<double>(std::max(options.timeout.count(), 1.0)));
            }
        }
    }
    if (!exited) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        finished.signalled = WIFSIGNALED(status);
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    }
    if (feeder.joinable()) {
        feeder.join();
    }
    return finished;
}
