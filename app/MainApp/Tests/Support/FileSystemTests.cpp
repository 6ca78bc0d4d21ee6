#include "Support/FileSystem.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(AtomicWrite, ReplacesContentWithRequestedModeWhateverTheUmask)
{
    const UmaskGuard permissive(022);
    TemporaryFolder folder;
    const auto target = folder / "settings.json";
    struct Case {
        mode_t mode;
        std::string content;
    };
    for (const Case& c : {Case{0600, "first"}, Case{0644, ""}, Case{0600, std::string(1 << 20, 'x')}}) {
        SCOPED_TRACE(c.content.size());
        ASSERT_TRUE(writeFileAtomically(target, c.content, {.mode = c.mode, .beforeRename = {}}));
        EXPECT_EQ(readFile(target), c.content);
        EXPECT_EQ(modeOf(target), c.mode);
    }
    // Nothing but the target is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicWrite, KillBetweenWriteAndRenameLeavesOldContent)
{
    TemporaryFolder folder;
    const auto target = folder / "facts.json";
    ASSERT_TRUE(writeFileAtomically(target, "old"));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)writeFileAtomically(target, "new and complete", {.mode = 0600, .beforeRename = [](const auto&) { ::raise(SIGKILL); }});
        ::_exit(0);  // never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(readFile(target), "old");
    // The abandoned temporary file holds the whole new content, never a torn target.
    bool sawTemporary = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path() != target) {
            sawTemporary = true;
            EXPECT_TRUE(entry.path().filename().string().starts_with(".facts.json.tmp-"));
            EXPECT_EQ(readFile(entry.path()), "new and complete");
        }
    }
    EXPECT_TRUE(sawTemporary);

    // A later write still lands.
    ASSERT_TRUE(writeFileAtomically(target, "newer"));
    EXPECT_EQ(readFile(target), "newer");
}

TEST(AtomicWrite, MissingFolderIsReportedWithTheFileName)
{
    TemporaryFolder folder;
    const auto result = writeFileAtomically(folder / "missing" / "settings.json", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FileSystemError::Kind::createTemporary);
    EXPECT_EQ(result.error().systemError, ENOENT);
    EXPECT_NE(result.error().userMessage().find("settings.json"), std::string::npos);
}

TEST(PrivateFolder, CreatesMissingParentsOwnerOnly)
{
    const UmaskGuard permissive(022);
    TemporaryFolder folder;
    const auto nested = folder / "a" / "b" / "c";
    ASSERT_TRUE(ensurePrivateFolder(nested));
    for (const auto& path : {folder / "a", folder / "a" / "b", nested}) {
        EXPECT_EQ(modeOf(path), 0700) << path;
    }
}

TEST(PrivateFolder, ExistingFolderKeepsOrTightensItsMode)
{
    TemporaryFolder folder;
    struct Case {
        ExistingFolder existing;
        mode_t expected;
    };
    for (const Case& c : {Case{ExistingFolder::keepMode, 0755}, Case{ExistingFolder::makeOwnerOnly, 0700}}) {
        const auto path = folder / (c.existing == ExistingFolder::keepMode ? "kept" : "tightened");
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        ASSERT_TRUE(ensurePrivateFolder(path, c.existing));
        EXPECT_EQ(modeOf(path), c.expected) << path;
    }
}

TEST(PrivateFolder, RefusesAFileInTheWay)
{
    TemporaryFolder folder;
    const auto path = folder / "data";
    ASSERT_TRUE(writeFileAtomically(path, "not a folder"));
    const auto result = ensurePrivateFolder(path, ExistingFolder::makeOwnerOnly);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, FileSystemError::Kind::notAFolder);
}

}  // namespace
