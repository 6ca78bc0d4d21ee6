#pragma once

// An Xvfb of the test's own on a free display, reported through -displayfd, with DISPLAY set to
// it; tried again when another server took the display at the same moment (other test runs start
// their own). Ended with the object.
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

class OwnXvfb {
public:
    explicit OwnXvfb(std::string screen = "1024x768x24")
    {
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) m_pid = startOnce(screen);
    }
    ~OwnXvfb()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    bool started() const noexcept { return m_pid > 0; }

private:
    static pid_t startOnce(const std::string& screen)
    {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return -1;
        }
        // Xvfb writes the number and its newline apart and ends if the second write finds the
        // pipe closed, so the pipe stays open until the newline.
        std::string reported;
        char buffer[16];
        while (reported.find('\n') == std::string::npos && reported.size() < 64) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            reported.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        const std::size_t newline = reported.find('\n');
        const std::string display = newline == std::string::npos ? std::string() : reported.substr(0, newline);
        const std::string socket = "/tmp/.X11-unix/X" + display;
        if (display.empty() || waitpid(pid, nullptr, WNOHANG) != 0 || access(socket.c_str(), F_OK) != 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        setenv("DISPLAY", (":" + display).c_str(), 1);
        return pid;
    }

    pid_t m_pid = -1;
};
