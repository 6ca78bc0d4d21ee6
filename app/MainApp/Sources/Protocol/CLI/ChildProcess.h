#pragma once

#include "Support/CancellationToken.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A child started by fork/exec with pipes, reaped by its owner. Shared by the probe runner and
// the command-line summary back ends, which feed standard input themselves.
class ChildProcess {
public:
    enum class Input { nullDevice, openPipe, feed };
    enum class ErrorOutput { pipe, nullDevice };

    struct Spec {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::optional<std::filesystem::path> currentDirectory;
        Input input = Input::nullDevice;
        ErrorOutput errorOutput = ErrorOutput::pipe;
        std::string feed;  // written to standard input, which is then closed (Input::feed)
    };

    // What the owner wants after each chunk of standard output; `stop` ends the child early.
    enum class Next { more, stop };

    struct Options {
        std::chrono::duration<double> timeout {10.0};
        std::chrono::milliseconds killGrace {3000};
        std::size_t keptBytesPerStream = 4 * 1024 * 1024;
        bool keepStdout = true;  // false: `onStdout` sees it, nothing is kept
        std::function<Next(std::string_view chunk)> onStdout;  // optional, sees every byte
        CancellationToken cancel;
    };

    struct Finished {
        int status = 0;  // exit code, or signal number
        bool signalled = false;
        bool timedOut = false;
        bool cancelled = false;
        std::string stdoutBytes;  // at most keptBytesPerStream
        std::string stderrBytes;
        int inputError = 0;  // errno when the feed could not be written whole
    };

    // Starts, drains both pipes, enforces the time limit and reaps the child. Nothing when the
    // program could not be started.
    static std::optional<Finished> run(const Spec& spec, const Options& options);
};
