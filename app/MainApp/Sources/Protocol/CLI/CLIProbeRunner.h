#pragma once

#include "Support/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One command-line program run to its end under a time limit: started directly (no shell)
// with a complete environment, SIGTERM at the limit and SIGKILL 3 s after an ignored SIGTERM.
namespace CLIProbeRunner {

struct Command {
    std::filesystem::path executable;  // absolute
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // the child's whole environment
    std::optional<std::filesystem::path> currentDirectory;
    std::chrono::duration<double> timeout {10.0};
};

struct Result {
    int status = 0;  // exit code, or the number of the signal that ended the child
    std::string stdoutText;  // UTF-8, trimmed; empty when not UTF-8
    std::string stderrText;
    friend bool operator==(const Result&, const Result&) = default;
};

// Output beyond this much per stream is read and dropped, so a chatty child cannot exhaust memory.
inline constexpr std::size_t keptBytesPerStream = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds killGrace {3};

// Nothing only when the child could not be started. Cancelling sends SIGTERM.
std::optional<Result> runOutput(const Command& command, const CancellationToken& cancel = {});
// The first line of standard output (without its line feed, not trimmed), then the child is
// ended. Standard input stays open and empty.
std::optional<std::string> runFirstStdoutLine(const Command& command, const CancellationToken& cancel = {});

// The same on a thread of their own, for a task to await.
QCoro::Task<std::optional<Result>> output(Command command, CancellationToken cancel = {});
QCoro::Task<std::optional<std::string>> firstStdoutLine(Command command, CancellationToken cancel = {});

}  // namespace CLIProbeRunner
