// Processes read from /proc: a folder's processes, executable paths and process trees.
#include "AudioTapTestSupport.h"
#include "ProcessTreeEnumerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace audiotap {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempFolder;

bool contains(const std::vector<int32_t>& pids, int32_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

std::filesystem::path installSleep(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto copy = folder / "helper";
    std::filesystem::copy_file("/usr/bin/sleep", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    return copy;
}

TEST(ProcessTreeEnumerator, PidsRootedMatchesProcessesInsideTheFolderOnly) {
    TempFolder folder;
    const auto inside = installSleep(folder / "Example.app" / "Contents" / "MacOS");
    const auto sibling = installSleep(folder / "Example.app Extra.app");
    ChildProcess app({inside.string(), "30"});
    ChildProcess other({sibling.string(), "30"});
    ASSERT_TRUE(testing::waitUntil([&] { return ProcessTreeEnumerator::executablePath(app.pid()) == inside.string(); }, 5s));

    const auto rooted = ProcessTreeEnumerator::pidsRooted(folder / "Example.app");
    EXPECT_TRUE(contains(rooted, app.pid()));
    EXPECT_FALSE(contains(rooted, other.pid()));

    // A symbolic link to the folder names the same processes.
    std::filesystem::create_directory_symlink(folder / "Example.app", folder / "Link.app");
    EXPECT_TRUE(contains(ProcessTreeEnumerator::pidsRooted(folder / "Link.app"), app.pid()));

    std::filesystem::create_directory(folder / "Empty.app");
    EXPECT_TRUE(ProcessTreeEnumerator::pidsRooted(folder / "Empty.app").empty());
}

TEST(ProcessTreeEnumerator, TreesFollowParentProcesses) {
    ChildProcess shell({"/bin/sh", "-c", "/usr/bin/sleep 30 & wait"});
    int32_t grandchild = 0;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            for (const int32_t pid : ProcessTreeEnumerator::liveRunningPIDs())
                if (ProcessTreeEnumerator::parentPID(pid) == shell.pid() &&
                    ProcessTreeEnumerator::executablePath(pid) == "/usr/bin/sleep")
                    grandchild = pid;
            return grandchild != 0;
        },
        5s));

    const int32_t shellRoot[] = {shell.pid()};
    const int32_t ownRoot[] = {getpid()};
    const int32_t noRoot[] = {1 << 30};
    EXPECT_TRUE(ProcessTreeEnumerator::belongsToTree(grandchild, shellRoot));
    EXPECT_TRUE(ProcessTreeEnumerator::belongsToTree(shell.pid(), shellRoot));
    EXPECT_TRUE(ProcessTreeEnumerator::belongsToTree(grandchild, ownRoot));  // the test started the shell
    EXPECT_FALSE(ProcessTreeEnumerator::belongsToTree(getpid(), shellRoot));
    EXPECT_FALSE(ProcessTreeEnumerator::belongsToTree(grandchild, noRoot));
    EXPECT_FALSE(ProcessTreeEnumerator::executablePath(-5));
    EXPECT_TRUE(contains(ProcessTreeEnumerator::liveRunningPIDs(), getpid()));
}

}  // namespace
}  // namespace audiotap
