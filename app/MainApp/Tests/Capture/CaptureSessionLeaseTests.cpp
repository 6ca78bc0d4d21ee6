#include "Capture/CaptureSessionLease.h"

#include "CaptureTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using capturetest::writeText;

std::set<std::string> names(const std::filesystem::path& folder)
{
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) result.insert(entry.path().filename().string());
    return result;
}

TEST(CaptureSessionLease, BeginMakesALockedOwnerOnlyFolderNamedByAnUpperCaseUUID)
{
    TemporaryFolder capture;
    auto lease = CaptureSessionLease::begin(capture.path());
    ASSERT_TRUE(lease);
    const auto folder = (*lease)->directory();
    EXPECT_EQ(folder.parent_path(), capture.path());
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(capturetest::mode(folder), 0700u);
    EXPECT_EQ(capturetest::mode(folder / ".recording.lock"), 0600u);
    EXPECT_TRUE(CaptureSessionLease::isHeld(folder));
    EXPECT_FALSE(CaptureSessionLease::claim(folder));  // a second open in this same process conflicts
    CaptureSessionLease::release(folder / "x");
    EXPECT_FALSE(std::filesystem::exists(folder));  // it held only its lock
}

TEST(CaptureSessionLease, BeginFailsWhenTheCaptureFolderIsMissing)
{
    TemporaryFolder parent;
    const auto lease = CaptureSessionLease::begin(parent / "capture");
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().kind, CaptureFileError::Kind::createFolder);
    EXPECT_EQ(lease.error().systemError, ENOENT);
}

TEST(CaptureSessionLease, AClaimHoldsUntilItsLeaseIsDropped)
{
    TemporaryFolder folder;
    auto first = CaptureSessionLease::claim(folder.path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(CaptureSessionLease::claim(folder.path()));
    first.reset();
    EXPECT_TRUE(CaptureSessionLease::claim(folder.path()));
}

TEST(CaptureSessionLease, ReleaseRemovesOnlyWhatHoldsNoAudio)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;  // besides the lock
        bool folderRemains;
        std::set<std::string> left;
    };
    const Case cases[] = {
        {"only the lock", {}, false, {}},
        {"the manifest and the lock", {"capture-facts.json"}, false, {}},
        {"a WAV as well", {"capture-facts.json", "x_mic.wav"}, true, {".recording.lock", "capture-facts.json", "x_mic.wav"}},
        {"a temporary manifest", {"capture-facts.json", ".capture-facts-1.tmp"},
         true, {".recording.lock", "capture-facts.json", ".capture-facts-1.tmp"}},
    };
    // A recorder's folder is in the registry; one a recovery scan claimed is held by its caller.
    for (const bool registered : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (registered ? ", registered" : ", claimed"));
            TemporaryFolder capture;
            std::shared_ptr<CaptureSessionLease> claimed;
            std::filesystem::path folder;
            if (registered) {
                auto lease = CaptureSessionLease::begin(capture.path());
                ASSERT_TRUE(lease);
                folder = (*lease)->directory();
                lease->reset();  // only the registry keeps it now
            } else {
                folder = capture / "RECOVERED";
                std::filesystem::create_directory(folder);
                claimed = CaptureSessionLease::claim(folder);
                ASSERT_TRUE(claimed);
            }
            for (const auto& file : c.files) writeText(folder / file, "x");
            CaptureSessionLease::release(folder / "x_app16k_raw.tmp", claimed.get());
            claimed.reset();
            EXPECT_EQ(std::filesystem::exists(folder), c.folderRemains);
            if (c.folderRemains) {
                EXPECT_EQ(names(folder), c.left);
                EXPECT_TRUE(CaptureSessionLease::claim(folder)) << "unlocked";
            }
            EXPECT_FALSE(CaptureSessionLease::isHeld(folder));
        }
    }
}

TEST(CaptureSessionLease, ReleaseOfAFolderNobodyHereHoldsChangesNothing)
{
    TemporaryFolder folder;
    writeText(folder / "capture-facts.json", "{}");
    writeText(folder / ".recording.lock", "");
    CaptureSessionLease::release(folder / "capture-facts.json");
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{".recording.lock", "capture-facts.json"}));
    TemporaryFolder elsewhere;
    const auto other = CaptureSessionLease::claim(elsewhere.path());
    ASSERT_TRUE(other);
    CaptureSessionLease::release(folder / "capture-facts.json", other.get());  // a lease on another folder
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{".recording.lock", "capture-facts.json"}));
}

TEST(CaptureSessionLease, AvailableDirectoriesSkipsLiveRecordingsFilesAndHiddenFolders)
{
    TemporaryFolder capture;
    auto live = CaptureSessionLease::begin(capture.path());
    ASSERT_TRUE(live);
    std::filesystem::create_directory(capture / "OLD-SESSION");
    std::filesystem::create_directory(capture / ".hidden");
    std::filesystem::create_directory(capture / "other");
    writeText(capture / "20250101_000000_mix.wav", "x");
    std::filesystem::create_directory_symlink(capture / "other", capture / "link");

    const auto available = CaptureSessionLease::availableDirectories(capture.path());
    ASSERT_FALSE(available.empty());
    EXPECT_EQ(available.front().directory, capture.path());
    EXPECT_FALSE(available.front().lease);
    std::set<std::string> claimed;
    for (std::size_t i = 1; i < available.size(); ++i) {
        EXPECT_TRUE(available[i].lease);
        claimed.insert(available[i].directory.filename().string());
    }
    EXPECT_EQ(claimed, (std::set<std::string>{"OLD-SESSION", "other"}));
    EXPECT_TRUE(std::filesystem::exists(capture / "OLD-SESSION" / ".recording.lock"));
    EXPECT_FALSE(std::filesystem::exists(capture / ".hidden" / ".recording.lock"));
    // While the scan holds them, nobody else can.
    EXPECT_FALSE(CaptureSessionLease::claim(capture / "OLD-SESSION"));
    CaptureSessionLease::release((*live)->directory() / "x");
}

TEST(CaptureSessionLease, AnotherProcessCannotClaimAndAKilledOwnerLetsGo)
{
    TemporaryFolder capture;
    const auto folder = capture / "session";
    std::filesystem::create_directory(folder);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto lease = CaptureSessionLease::claim(folder);
        const char answer = lease ? 'y' : 'n';
        (void)::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_FALSE(CaptureSessionLease::claim(folder));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(CaptureSessionLease::claim(folder));
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
