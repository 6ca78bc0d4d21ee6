// Test folders go with the test process however it ends, and the test command's sweep takes
// only what processes that are gone left behind.
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool waitUntil(const std::function<bool()>& done)
{
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(TemporaryFolder, AProcessLeavesNoFolderWhicheverWayItEnds)
{
    struct Case {
        const char* name;
        void (*end)();
    };
    const Case cases[] = {
        {"exit without destructors", [] { std::exit(0); }},
        {"_exit", [] { ::_exit(3); }},
        {"abort", [] { std::abort(); }},
        {"a crash", [] { std::raise(SIGSEGV); }},
        {"SIGKILL", [] { std::raise(SIGKILL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGSEGV, SIG_DFL);
            auto* folder = new TemporaryFolder;  // never destroyed: only the process's end removes it
            std::ofstream(*folder / "left.txt") << "x";
            const std::string path = folder->path().string() + "\n";
            (void)::write(report[1], path.data(), path.size());
            c.end();
        }
        ::close(report[1]);
        std::string path;
        char chunk[512];
        for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) {
            path.append(chunk, std::size_t(n));
        }
        ::close(report[0]);
        ::waitpid(child, nullptr, 0);
        ASSERT_FALSE(path.empty());
        path.pop_back();
        EXPECT_TRUE(fs::path(path).filename().string().starts_with(temporaryfolders::processPrefix(child)));
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(path); })) << path << " outlived its process";
    }
}

TEST(TemporaryFolder, TheSweepTakesOnlyFoldersOfProcessesThatAreGone)
{
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);

    TemporaryFolder root;
    struct Case {
        std::string name;
        bool swept;
    };
    const Case cases[] = {
        {temporaryfolders::processPrefix(gone) + "AbC123", true},
        {temporaryfolders::processPrefix(::getpid()) + "AbC123", false},  // its process runs
        {temporaryfolders::processPrefix(gone) + "AbC12", false},  // not a name we make
        {"tallyhollow-test-AbC123", false},  // no process to ask: not ours to judge
        {"tallyhollow-test-services.AbCd1234", false},
    };
    for (const Case& c : cases) {
        fs::create_directory(root / c.name);
        std::ofstream(root / c.name / "inside") << "x";
    }
    const std::string command = "TMPDIR='" + root.path().string() + "' '" + std::string(TALLYHOLLOW_SWEEP_TEST_FOLDERS) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(root / c.name), c.swept) << c.name;
    }
}

}  // namespace
