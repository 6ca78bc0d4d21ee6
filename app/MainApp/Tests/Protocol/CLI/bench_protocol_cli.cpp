// bench_protocol_cli: what a command-line summary run costs this process. A 4-hour transcript
// goes to a stand-in `codex` on standard input and a 2 MB reply of small agent-message events
// comes back; the generator's CPU time is set beside moving the same bytes through `cat` with
// nothing parsed (target: at most 3×), in the same run. The children's CPU time is theirs and
// not counted. Memory: how much the resident set grew, against the reply's size.
//
// bench_protocol_cli [rounds]
#include "Protocol/CLI/ChildProcess.h"
#include "Protocol/Generation/CodexProtocolGenerator.h"

#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long maxResidentKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Four hours, a turn every 10 seconds, three speakers.
std::string transcript()
{
    std::string text;
    const char* names[] = {"Ann", "Bo", "Chidi"};
    for (int second = 0; second < 4 * 3600; second += 10) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%d:%02d:%02d] ", second / 3600, second / 60 % 60, second % 60);
        text += std::string(stamp) + names[second / 10 % 3]
                + ": we went through the budget line by line and agreed to revisit the travel costs next week.\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    TemporaryFolder folder;
    const auto codex = folder / "codex";
    std::filesystem::copy_file(CODEX_STANDIN, codex);
    std::filesystem::permissions(codex, std::filesystem::perms(0755));
    ::setenv("STANDIN_MODE", "reply", 1);
    ::setenv("STANDIN_REPLY_BYTES", "2000000", 1);
    const std::string prompt = "Summarise this meeting.\n" + transcript();

    // The stand-in's reply, once, for the reference to send back unchanged.
    ChildProcess::Spec capture {codex, CodexProtocolGenerator::buildSubprocessArgs("codex", codex.string(), "", ""),
                                {{"PATH", "/usr/bin:/bin"}, {"STANDIN_MODE", "reply"}, {"STANDIN_REPLY_BYTES", "2000000"}},
                                std::nullopt, ChildProcess::Input::feed, ChildProcess::ErrorOutput::pipe, prompt};
    ChildProcess::Options captureOptions;
    captureOptions.timeout = std::chrono::seconds(60);
    const auto captured = ChildProcess::run(capture, captureOptions);
    if (!captured || captured->status != 0) {
        std::fprintf(stderr, "stand-in failed\n");
        return 1;
    }
    std::ofstream(folder / "reply.jsonl", std::ios::binary) << captured->stdoutBytes;

    const CodexProtocolGenerator generator(codex.string(), "English", "", "");
    const long residentBefore = maxResidentKiB();
    double clientBest = 1e9;
    double plainBest = 1e9;
    std::size_t answerBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        double started = cpuSeconds();
        const auto answer = generator.run(prompt, 120, {}, folder / "runtime", {});
        clientBest = std::min(clientBest, cpuSeconds() - started);
        if (!answer) {
            std::fprintf(stderr, "generator failed: %s\n", answer.error().userMessage().c_str());
            return 1;
        }
        answerBytes = answer->size();

        ChildProcess::Spec plain {"/bin/sh", {"-c", "cat > /dev/null && exec cat \"$0\"", (folder / "reply.jsonl").string()},
                                  {{"PATH", "/usr/bin:/bin"}}, std::nullopt, ChildProcess::Input::feed,
                                  ChildProcess::ErrorOutput::pipe, prompt};
        std::size_t plainBytes = 0;
        ChildProcess::Options options;
        options.timeout = std::chrono::seconds(120);
        options.keepStdout = false;
        options.onStdout = [&](std::string_view chunk) {
            plainBytes += chunk.size();
            return ChildProcess::Next::more;
        };
        started = cpuSeconds();
        const auto piped = ChildProcess::run(plain, options);
        plainBest = std::min(plainBest, cpuSeconds() - started);
        if (!piped || plainBytes != captured->stdoutBytes.size()) {
            std::fprintf(stderr, "cat failed\n");
            return 1;
        }
    }
    std::printf("prompt %zu bytes in, reply %zu bytes of events out (%zu bytes of text), best of %d\n", prompt.size(),
                captured->stdoutBytes.size(), answerBytes, rounds);
    std::printf("through cat  %.4f s CPU\n", plainBest);
    std::printf("generator    %.4f s CPU  (%.2fx through cat; target <= 3x)\n", clientBest, clientBest / plainBest);
    std::printf("resident set grew by %ld KiB (reply %zu KiB)\n", maxResidentKiB() - residentBefore, captured->stdoutBytes.size() / 1024);
    const benchlines::Printer bench("protocol_cli");
    bench.figure("generator_cpu", clientBest, "s");
    bench.ratio("generator_cpu", clientBest / plainBest, "the same bytes through cat", benchlines::atMost(3));
    bench.figure("resident_growth", double(maxResidentKiB() - residentBefore), "KiB");
    return 0;
}
