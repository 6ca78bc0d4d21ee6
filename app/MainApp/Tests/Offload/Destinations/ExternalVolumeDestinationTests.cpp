#include "Offload/Destinations/ExternalVolumeDestination.h"

#include "TemporaryFolder.h"

#include "DestinationTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace destinationtests;

namespace {

// A mount table and a by-uuid folder of our own: the volume "VOL-1" is /dev/fakedisk1, mounted
// at `mountPoint` while `mounted`.
struct FakeVolumes {
    TemporaryFolder root;
    fs::path mountPoint = root.path() / "media" / "usb";
    VolumeBookmark::Sources sources {root.path() / "mountinfo", root.path() / "by-uuid"};

    FakeVolumes()
    {
        fs::create_directories(mountPoint / "Recordings");
        fs::create_directories(sources.devicesByUUID);
        fs::create_symlink("../dev/fakedisk1", sources.devicesByUUID / "VOL-1");
        mount(mountPoint);
    }
    void mount(const fs::path& at)
    {
        std::ofstream(sources.mountInfo) << "22 1 0:21 / / rw - ext4 /dev/root rw\n"
                                         << "40 22 8:1 / " << at.string() << " rw,relatime - ext4 "
                                         << (root.path() / "dev/fakedisk1").lexically_normal().string() << " rw\n";
    }
    void unmount() { std::ofstream(sources.mountInfo) << "22 1 0:21 / / rw - ext4 /dev/root rw\n"; }
};

ExternalVolumeDestination destinationAt(const fs::path& folder, const VolumeBookmark::Sources& sources = {})
{
    return ExternalVolumeDestination("ID", "Disk", {VolumeBookmark::make(folder, sources).value(), folder.string()},
                                     sources);
}

}  // namespace

TEST(ExternalVolume, RoundTripsBytesAndNeverReplacesAnObject)
{
    TemporaryFolder local;
    TemporaryFolder volume;
    const auto destination = destinationAt(volume.path());
    std::string bytes(200'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    writeFile(local.path() / "a.sealed", bytes);

    EXPECT_EQ(destination.head("a.sealed").value(), std::nullopt);
    ASSERT_TRUE(destination.upload(local.path() / "a.sealed", "a.sealed"));
    EXPECT_EQ(destination.head("a.sealed").value(), RemoteObject {200'000});
    EXPECT_EQ(destination.localReadableURL("a.sealed"), volume.path() / "a.sealed");
    EXPECT_EQ(destination.localReadableURL("b.sealed"), std::nullopt);

    writeFile(local.path() / "back.sealed", "old bytes that are replaced");
    ASSERT_TRUE(destination.download("a.sealed", local.path() / "back.sealed"));
    EXPECT_EQ(readFile(local.path() / "back.sealed"), bytes);

    writeFile(local.path() / "other.sealed", "other");
    const auto again = destination.upload(local.path() / "other.sealed", "a.sealed");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, DestinationError::Kind::system);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(readFile(volume.path() / "a.sealed"), bytes);
    EXPECT_TRUE(transientFiles(volume.path()).empty());

    const auto missing = destination.download("nothing.sealed", local.path() / "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(ExternalVolume, ACancelledUploadLeavesNothing)
{
    TemporaryFolder local;
    TemporaryFolder volume;
    const auto destination = destinationAt(volume.path());
    writeFile(local.path() / "a.sealed", std::string(300'000, 'x'));
    CancellationToken cancel;
    cancel.cancel();
    const auto result = destination.upload(local.path() / "a.sealed", "a.sealed", cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DestinationError::Kind::cancelled);
    EXPECT_TRUE(fs::is_empty(volume.path()));
}

TEST(ExternalVolume, FollowsItsVolumeByUUIDAndSaysWhenItIsNotConnected)
{
    FakeVolumes volumes;
    TemporaryFolder local;
    const auto folder = volumes.mountPoint / "Recordings";
    const auto destination = destinationAt(folder, volumes.sources);
    writeFile(local.path() / "a.sealed", "sealed");
    ASSERT_TRUE(destination.upload(local.path() / "a.sealed", "a.sealed"));

    // Mounted elsewhere now: found there.
    const auto elsewhere = volumes.root.path() / "run" / "media" / "disk";
    fs::create_directories(elsewhere);
    fs::rename(volumes.mountPoint, elsewhere / "x");
    fs::rename(elsewhere / "x" / "Recordings", elsewhere / "Recordings");
    volumes.mount(elsewhere);
    EXPECT_EQ(destination.playbackScopeURL(), elsewhere / "Recordings");
    EXPECT_EQ(destination.head("a.sealed").value(), RemoteObject {6});
    EXPECT_TRUE(destination.isConnected());

    volumes.unmount();
    EXPECT_FALSE(destination.isConnected());
    EXPECT_EQ(destination.playbackScopeURL(), std::nullopt);
    EXPECT_EQ(destination.localReadableURL("a.sealed"), std::nullopt);
    for (const auto& error : {destination.head("a.sealed").error(), destination.upload(local.path() / "a.sealed", "b").error(),
                              destination.download("a.sealed", local.path() / "back").error()}) {
        EXPECT_TRUE(error.isOffload(OffloadError::Kind::destinationUnavailable)) << error;
    }
    EXPECT_EQ(destination.testConnection(), ConnectionProbe::failed("The volume is not connected."));
}

TEST(ExternalVolume, ABookmarkThatDoesNotReadFailsEveryOperation)
{
    TemporaryFolder local;
    const ExternalVolumeDestination destination("ID", "Disk", {"not json", "/x"});
    EXPECT_EQ(destination.head("a").error().kind, DestinationError::Kind::library);
    EXPECT_FALSE(destination.isConnected());
    EXPECT_EQ(destination.playbackScopeURL(), std::nullopt);
    EXPECT_EQ(destination.testConnection(), ConnectionProbe::failed("Couldn't reach the destination. Try again."));
}

TEST(ExternalVolume, TheTestWritesReadsAndRemovesItsProbeAndCountsHiddenFiles)
{
    TemporaryFolder volume;
    writeFile(volume.path() / ".hidden", std::string(10'000, 'h'));
    fs::create_directories(volume.path() / "sub");
    writeFile(volume.path() / "sub" / "b", std::string(5'000, 'b'));
    const auto destination = destinationAt(volume.path());
    const auto probe = destination.testConnection();
    EXPECT_TRUE(probe.canRead && probe.canWrite && probe.canDelete);
    EXPECT_EQ(probe.failure, std::nullopt);
    struct stat hidden {}, nested {};
    ::lstat((volume.path() / ".hidden").c_str(), &hidden);
    ::lstat((volume.path() / "sub" / "b").c_str(), &nested);
    EXPECT_EQ(probe.usedBytes, (hidden.st_blocks + nested.st_blocks) * 512);
    EXPECT_TRUE(transientFiles(volume.path()).empty());
}

// A real filesystem mounted in this test process's own mount namespace: unmounted while the
// destination holds recordings, then mounted again read-only.
TEST(ExternalVolume, AVolumeUnmountedAndRemountedReadOnly)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    }
    TemporaryFolder root;
    TemporaryFolder local;
    const auto mountPoint = root.path() / "usb";
    fs::create_directories(mountPoint);
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    fs::create_directories(mountPoint / "Recordings");
    const auto destination = destinationAt(mountPoint / "Recordings");
    writeFile(local.path() / "a.sealed", patterned(100'000, 3));
    ASSERT_TRUE(destination.upload(local.path() / "a.sealed", "a.sealed"));
    EXPECT_TRUE(destination.testConnection().canWrite);

    ASSERT_EQ(::umount(mountPoint.c_str()), 0);
    EXPECT_FALSE(destination.isConnected());
    EXPECT_TRUE(destination.head("a.sealed").error().isOffload(OffloadError::Kind::destinationUnavailable));
    EXPECT_EQ(destination.testConnection(), ConnectionProbe::failed("The volume is not connected."));

    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m"), 0);
    fs::create_directories(mountPoint / "Recordings");
    ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_TRUE(destination.isConnected());
    EXPECT_EQ(destination.testConnection(),
              ConnectionProbe::failed("Couldn't write and read a test file in this folder. Try again."));
    const auto refused = destination.upload(local.path() / "a.sealed", "b.sealed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EROFS);
    ::umount(mountPoint.c_str());
}
