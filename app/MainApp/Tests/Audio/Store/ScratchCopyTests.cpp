#include "Audio/Store/RecordingStore.h"

#include "Audio/Store/StoreFiles.h"
#include "Support/AppPaths.h"

#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include <QCoro/QCoroTask>
#include <QLocale>

#include <gtest/gtest.h>

using namespace storetest;

namespace {

struct ScratchFixture : ::testing::Test {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();
    std::vector<std::uint8_t> content = randomBytes(200'000);
    fs::path sealed = folder / "s_mix.wav.sealed";

    void SetUp() override
    {
        writeBytes(folder / "plain", content);
        ASSERT_TRUE(SealedRecordingWriter::seal(folder / "plain", sealed, key));
    }
};

TEST_F(ScratchFixture, TwoCopiesOfOneFileAreIndependentOwnerOnlyFilesOfThisLaunch)
{
    auto reader = RecordingReader::open(sealed, key);
    ASSERT_TRUE(reader);
    const auto first = RecordingStore::materialise(**reader);
    const auto second = RecordingStore::materialise(**reader);
    ASSERT_TRUE(first && second) << (first ? second.error() : first.error()).userMessage();
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), RecordingStore::launchScratchDir());
    EXPECT_EQ(first->extension(), ".wav");
    EXPECT_EQ(readBytes(*first), content);
    EXPECT_EQ(modeOf(*first), 0600u);
    EXPECT_EQ(modeOf(RecordingStore::launchScratchDir()), 0700u);
    EXPECT_EQ(modeOf(RecordingStore::scratchRoot()), 0700u);
    // Never in a shared temporary folder, never in the memory-backed runtime folder.
    EXPECT_EQ(RecordingStore::scratchRoot(), AppPaths::current().dataDir / ".scratch" / "tallyhollow-decrypted");
    RecordingStore::discard(*first);
    EXPECT_FALSE(fs::exists(*first));
    EXPECT_TRUE(fs::exists(*second));
    RecordingStore::discard(*second);
    RecordingStore::discard(*second);  // nothing there: nothing happens
}

TEST_F(ScratchFixture, NoRoomIsRefusedBeforeAnyByteIsWritten)
{
    const fs::path small = folder / "small.wav";
    writeBytes(small, randomBytes(2000));
    auto reader = RecordingReader::open(small, std::nullopt);
    ASSERT_TRUE(reader);
    const auto before = namesIn(*RecordingStore::scratchDirectory());
    const DiskSpace full([](const fs::path&) { return VolumeCapacities{std::nullopt, 1000}; });
    const auto copy = RecordingStore::materialise(**reader, full);
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), RecordingStoreError::outOfSpace(2000, 1000));
    EXPECT_EQ(copy.error().userMessage(),
              "This meeting's audio needs " + QLocale().formattedDataSize(2000, 0, QLocale::DataSizeSIFormat).toStdString() +
                  " to open, and this computer has " +
                  QLocale().formattedDataSize(1000, 0, QLocale::DataSizeSIFormat).toStdString() + " free.");
    EXPECT_EQ(namesIn(*RecordingStore::scratchDirectory()), before);

    // Exactly enough, or nothing readable, lets it through.
    const DiskSpace exact([](const fs::path&) { return VolumeCapacities{std::nullopt, 2000}; });
    const DiskSpace unknown([](const fs::path&) { return VolumeCapacities{}; });
    for (const DiskSpace* space : {&exact, &unknown}) {
        const auto made = RecordingStore::materialise(**reader, *space);
        ASSERT_TRUE(made);
        RecordingStore::discard(*made);
    }
}

TEST_F(ScratchFixture, AsynchronousCopyAndItsCancellation)
{
    auto task = RecordingStore::materialise(sealed, key);
    const auto copy = QCoro::waitFor(task);
    ASSERT_TRUE(copy);
    EXPECT_EQ(readBytes(*copy), content);
    RecordingStore::discard(*copy);

    const auto before = namesIn(RecordingStore::launchScratchDir());
    CancellationToken cancel;
    cancel.cancel();
    auto cancelled = RecordingStore::materialise(sealed, key, cancel);
    const auto result = QCoro::waitFor(cancelled);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, RecordingStoreError::Kind::cancelled);
    EXPECT_EQ(namesIn(RecordingStore::launchScratchDir()), before);
    EXPECT_FALSE(AudioFileUse::isInUse(sealed));

    auto noKey = RecordingStore::materialise(sealed, std::nullopt);
    EXPECT_EQ(QCoro::waitFor(noKey).error().sealed->kind, SealedArtifactError::Kind::keyUnavailable);
}

TEST_F(ScratchFixture, SweepRemovesEarlierLaunchesOnly)
{
    const fs::path root = folder / "root";
    for (const char* name : {"current", "older-1", "older-2"}) fs::create_directories(root / name / "inside");
    writeBytes(root / "stray", {1});
    EXPECT_EQ(RecordingStore::sweepScratchLeftovers(root, root / "current"), 2);
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"current", "stray"}));
    EXPECT_EQ(RecordingStore::sweepScratchLeftovers(folder / "none", root / "current"), 0);
}

TEST_F(ScratchFixture, AScratchRootThatIsALinkOrNotOursIsRefused)
{
    // Stage the checks on a root of our own making, as the process's real one is fixed.
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, folder / "link");
    const fs::path open = folder / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms(0755));
    for (const fs::path& root : {folder / "link", open}) {
        const auto ensured = storefiles::ensureOwnerOnlyFolder(root);
        ASSERT_FALSE(ensured) << root;
        EXPECT_EQ(ensured.error().kind, RecordingStoreError::Kind::unsafeScratch);
    }
    EXPECT_TRUE(storefiles::ensureOwnerOnlyFolder(folder / "fresh" / "nested"));
    EXPECT_EQ(modeOf(folder / "fresh" / "nested"), 0700u);
}

TEST_F(ScratchFixture, InstallReplacesAndRestricts)
{
    const fs::path destination = folder / "out.wav";
    writeBytes(destination, {9, 9});
    const fs::path finished = folder / "finished";
    writeBytes(finished, {1, 2, 3});
    fs::permissions(finished, fs::perms(0644));
    ASSERT_TRUE(RecordingStore::install(finished, destination));
    EXPECT_EQ(readBytes(destination), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(modeOf(destination), 0600u);
}

}  // namespace
