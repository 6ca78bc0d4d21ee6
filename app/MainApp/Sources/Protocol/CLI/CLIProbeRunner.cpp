#include "Protocol/CLI/CLIProbeRunner.h"

#include "Protocol/CLI/ChildProcess.h"
#include "Protocol/CLI/OwnThread.h"
#include "Support/Text/UnicodeText.h"


namespace CLIProbeRunner {

namespace {

std::string text(const std::string& bytes)
{
    return unicodetext::isValidUtf8(bytes) ? unicodetext::trimmed(bytes) : std::string();
}

ChildProcess::Options options(const Command& command, const CancellationToken& cancel)
{
    ChildProcess::Options options;
    options.timeout = command.timeout;
    options.killGrace = killGrace;
    options.keptBytesPerStream = keptBytesPerStream;
    options.cancel = cancel;
    return options;
}

ChildProcess::Spec spec(const Command& command, ChildProcess::Input input, ChildProcess::ErrorOutput error)
{
    return {command.executable, command.arguments, command.environment, command.currentDirectory, input, error, {}};
}

}  // namespace

std::optional<Result> runOutput(const Command& command, const CancellationToken& cancel)
{
    const auto finished =
        ChildProcess::run(spec(command, ChildProcess::Input::nullDevice, ChildProcess::ErrorOutput::pipe), options(command, cancel));
    if (!finished) {
        return std::nullopt;
    }
    return Result {finished->status, text(finished->stdoutBytes), text(finished->stderrBytes)};
}

std::optional<std::string> runFirstStdoutLine(const Command& command, const CancellationToken& cancel)
{
    std::string buffer;
    std::optional<std::string> line;
    auto settings = options(command, cancel);
    settings.keptBytesPerStream = 0;
    settings.onStdout = [&](std::string_view chunk) {
        buffer.append(chunk);
        const auto end = buffer.find('\n');
        if (end == std::string::npos) {
            return ChildProcess::Next::more;
        }
        line = buffer.substr(0, end);
        return ChildProcess::Next::stop;  // the rest of the output is not waited for
    };
    if (!ChildProcess::run(spec(command, ChildProcess::Input::openPipe, ChildProcess::ErrorOutput::nullDevice), settings)) {
        return std::nullopt;
    }
    if (line && !unicodetext::isValidUtf8(*line)) {
        return std::nullopt;
    }
    return line;
}

QCoro::Task<std::optional<Result>> output(Command command, CancellationToken cancel)
{
    return onOwnThread([command = std::move(command), cancel] { return runOutput(command, cancel); });
}

QCoro::Task<std::optional<std::string>> firstStdoutLine(Command command, CancellationToken cancel)
{
    return onOwnThread([command = std::move(command), cancel] { return runFirstStdoutLine(command, cancel); });
}

}  // namespace CLIProbeRunner
