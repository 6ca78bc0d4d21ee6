// The probe runner on real child processes (/bin/sh and coreutils as the programs).
#include "Protocol/CLI/CLIProbeRunner.h"

#include "TemporaryFolder.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using CLIProbeRunner::Command;
using CLIProbeRunner::Result;

Command shell(const std::string& script, std::chrono::duration<double> timeout = 10s)
{
    return {"/bin/sh", {"-c", script}, {{"LC_ALL", "C"}}, std::nullopt, timeout};
}

TEST(CLIProbeRunner, OutputGivesStatusAndTrimmedText)
{
    struct Case {
        const char* script;
        double timeout;
        Result expected;
    };
    const Case cases[] = {
        {"printf '1.2.3\\n'", 10, {0, "1.2.3", ""}},
        {"printf '  \\n\\n'; printf ' \\t' >&2", 10, {0, "", ""}},
        {"echo ' oops ' >&2; exit 2", 10, {2, "", "oops"}},
        {"printf 'caf\\303\\251 '; printf '\\377' >&2", 10, {0, "caf\u00e9", ""}},  // not UTF-8: empty
        {"printf partial; exec sleep 10", 3, {15, "partial", ""}},  // a limit a busy shell still prints within
        {"kill -KILL $$", 10, {9, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(CLIProbeRunner::runOutput(shell(c.script, std::chrono::duration<double>(c.timeout))), c.expected);
    }
}

TEST(CLIProbeRunner, AnIgnoredTerminateIsFollowedByAKill)
{
    // A busy machine can reach the limit before the shell has set its trap, which tests nothing
    // here: such a run (ended by SIGTERM before it said "ready") is repeated with twice the limit.
    std::optional<Result> result;
    std::chrono::duration<double> limit = 0.2s;
    std::chrono::duration<double> took {};
    for (; limit <= 64s; limit *= 2) {
        const auto started = std::chrono::steady_clock::now();
        result = CLIProbeRunner::runOutput(shell("trap '' TERM; printf ready; while :; do sleep 0.05; done", limit));
        took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(result);
        if (result->status != 15 || !result->stdoutText.empty()) {
            break;
        }
    }
    EXPECT_EQ(result->status, 9);
    EXPECT_EQ(result->stdoutText, "ready");
    EXPECT_GE(took, limit + 3s);
}

TEST(CLIProbeRunner, ProgramsThatCannotStartGiveNothing)
{
    TemporaryFolder folder;
    std::ofstream(folder / "plain") << "#!/bin/sh\necho hi\n";
    for (const auto& path : {folder / "missing", folder / "plain", folder.path()}) {
        SCOPED_TRACE(path);
        const Command command {path, {}, {}, std::nullopt, 5s};
        EXPECT_FALSE(CLIProbeRunner::runOutput(command));
        EXPECT_FALSE(CLIProbeRunner::runFirstStdoutLine(command));
    }
}

TEST(CLIProbeRunner, TheChildGetsExactlyTheGivenEnvironmentArgumentsAndFolder)
{
    TemporaryFolder folder;
    const Command env {"/usr/bin/env", {}, {{"FOO", "bar baz"}, {"EMPTY", ""}}, std::nullopt, 5s};
    EXPECT_EQ(CLIProbeRunner::runOutput(env)->stdoutText, "EMPTY=\nFOO=bar baz");
    const Command pwd {"/bin/pwd", {"-P"}, {}, folder.path(), 5s};
    EXPECT_EQ(CLIProbeRunner::runOutput(pwd)->stdoutText, std::filesystem::canonical(folder.path()).string());
    const Command args {"/usr/bin/printf", {"%s|", "a b", "", "$HOME"}, {}, std::nullopt, 5s};
    EXPECT_EQ(CLIProbeRunner::runOutput(args)->stdoutText, "a b||$HOME|");
}

TEST(CLIProbeRunner, HugeOutputIsDrainedButOnlyABoundedPartKept)
{
    const auto result = CLIProbeRunner::runOutput(shell("head -c 104857600 /dev/zero | tr '\\0' 'x'; echo done >&2", 60s));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->stdoutText.size(), CLIProbeRunner::keptBytesPerStream);
    EXPECT_EQ(result->stderrText, "done");
}

TEST(CLIProbeRunner, FirstLineStopsReadingAndEndsTheChild)
{
    struct Case {
        const char* script;
        double timeout;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"printf abc", 10, std::nullopt},                                // no line feed: no line
        {"printf 'one\\ntwo\\n'; exec sleep 30", 20, "one"},              // ended at once, not after the limit
        {"printf 'a\\r\\n'", 10, "a\r"},                                  // not trimmed
        {"printf '\\377\\n'", 10, std::nullopt},                          // not UTF-8
        {"read line; echo \"got $line\"", 0.3, std::nullopt},             // standard input stays open and empty
        {"echo hidden >&2; echo shown", 10, "shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(CLIProbeRunner::runFirstStdoutLine(shell(c.script, std::chrono::duration<double>(c.timeout))), c.line);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "well before the 20 s limit and the 30 s sleep";
    }
}

TEST(CLIProbeRunner, CancellingTheTaskTerminatesTheChild)
{
    // Cancelled once the child has written, which a busy machine may take a while to reach.
    TemporaryFolder folder;
    const auto written = folder / "written";
    CancellationToken cancel;
    std::jthread canceller([cancel, written]() mutable {
        for (int i = 0; i < 1200 && !std::filesystem::exists(written); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        cancel.cancel();
    });
    const auto result = QCoro::waitFor(CLIProbeRunner::output(shell("printf waiting; : > '" + written.string() + "'; exec sleep 30", 90s), cancel));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Result {15, "waiting", ""}));
    EXPECT_EQ(QCoro::waitFor(CLIProbeRunner::firstStdoutLine(shell("echo first; exec sleep 30"))), "first");
}

}  // namespace
