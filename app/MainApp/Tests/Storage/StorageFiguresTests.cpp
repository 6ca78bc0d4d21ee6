#include "Storage/DirectorySize.h"
#include "Support/DiskSpace.h"
#include "Storage/StorageByteFormat.h"
#include "Storage/StorageInventory.h"
#include "Storage/StorageUsageBarLayout.h"

#include "EventLoopWait.h"
#include "StorageTestFiles.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;


// The sum of %b (512-byte blocks) of the regular files below `folder`, as find reports it.
std::int64_t findBlocks(const fs::path& folder)
{
    const std::string command = "find '" + folder.string() + "' -type f -printf '%b\\n'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::int64_t total = 0;
    long long blocks = 0;
    while (pipe && std::fscanf(pipe, "%lld", &blocks) == 1) total += blocks * 512;
    if (pipe) ::pclose(pipe);
    return total;
}

// Runs `body` in a forked child and gives its exit status; 77 means "cannot be tried here".
int inChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(StorageByteFormat, DecimalUnitsInTheFileStyle)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},         {1, "1 byte"},           {999, "999 bytes"},      {1000, "1 KB"},
        {1499, "1 KB"},         {1500, "2 KB"},          {999'499, "999 KB"},     {999'999, "1 MB"},
        {1'250'000, "1.3 MB"},  {12'000'000, "12 MB"},   {1'230'000'000, "1.23 GB"}, {5'000'000'000, "5 GB"},
        {-2000, "-2 KB"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(StorageByteFormat::format(bytes), text);
    }
    EXPECT_EQ(StorageByteFormat::format(1'250'000, ","), "1,3 MB");
}

TEST(StorageUsageBarLayout, SmallSegmentsAreRaisedAtTheLargestsExpense)
{
    using Entry = StorageUsageBarLayout::Entry;
    using S = StorageBarSegment;
    struct Case {
        const char* name;
        std::map<S, std::int64_t> bytes;
        std::int64_t total;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {"nothing measured", {}, 0, {}},
        {"negative total", {{S::models, 5}}, -1, {}},
        {"only zero and negative", {{S::models, 0}, {S::logs, -4}}, 10, {}},
        {"one segment", {{S::logs, 40}}, 40, {{S::logs, 1.0}}},
        {"0.5 % drawn at 1.2 %", {{S::models, 995}, {S::logs, 5}}, 1000, {{S::models, 0.988}, {S::logs, 0.012}}},
        {"tied largest: the earlier gives", {{S::models, 495}, {S::recordings, 495}, {S::other, 10}}, 1000,
         {{S::models, 0.493}, {S::recordings, 0.495}, {S::other, 0.012}}},
        {"total larger than the sum", {{S::recordings, 100}}, 400, {{S::recordings, 0.25}}},
        {"largest never below the minimum", {{S::models, 1}, {S::recordings, 1}}, 1000,
         {{S::models, 0.012}, {S::recordings, 0.012}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto laid = StorageUsageBarLayout::layout(c.bytes, c.total);
        ASSERT_EQ(laid.size(), c.expected.size());
        for (std::size_t i = 0; i < laid.size(); ++i) {
            EXPECT_EQ(laid[i].segment, c.expected[i].segment);
            EXPECT_NEAR(laid[i].fraction, c.expected[i].fraction, 1e-12);
        }
    }
}

TEST(StorageUsageBarLayout, TheSummaryReadsMeasuringOnlyBeforeAnythingIsKnown)
{
    EXPECT_EQ(StorageUsageBarLayout::rightHandSummary(0, 5'000'000'000, true), "Measuring\u2026");
    EXPECT_EQ(StorageUsageBarLayout::rightHandSummary(0, std::nullopt, false), "Zero KB used");
    EXPECT_EQ(StorageUsageBarLayout::rightHandSummary(1'200'000, 5'000'000'000, true), "1.2 MB used \u00B7 5 GB available");
    EXPECT_EQ(StorageUsageBarLayout::rightHandSummary(-5, std::nullopt, true), "-5 bytes used");
    EXPECT_EQ(StorageUsageBarLayout::accessibilityLabel(StorageBarSegment::meetingText, {}), "Transcripts, Zero KB");
}

TEST(DirectorySize, AllocatedBlocksOfRegularFilesAsFindCountsThem)
{
    TemporaryFolder root;
    storagetest::writeBytes(root.path() / "a" / "one.bin", 1);
    storagetest::writeBytes(root.path() / "a" / "b" / "two.bin", 70'000);
    storagetest::writeBytes(root.path() / ".hidden", 5000);
    fs::create_symlink(root.path() / "a" / "one.bin", root.path() / "link");
    fs::create_directories(root.path() / "empty");
    EXPECT_EQ(DirectorySize::bytes(root.path()), findBlocks(root.path()));
    EXPECT_GE(*DirectorySize::bytes(root.path() / "a" / "one.bin"), 512);  // a block, not one byte
    EXPECT_EQ(DirectorySize::bytes(root.path() / "missing"), 0);
    EXPECT_EQ(DirectorySize::bytes(root.path() / "empty"), 0);
    EXPECT_EQ(DirectorySize::bytes(std::vector<fs::path> {root.path() / "missing", root.path() / ".hidden"}),
              DirectorySize::bytes(root.path() / ".hidden"));
}

// CI runs as root, who reads everything: the unreadable folder is tried by a child that has
// given up root.
TEST(DirectorySize, AFolderThatCannotBeReadIsUnknownAndUnreadableInsideIsSkipped)
{
    TemporaryFolder root;
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    storagetest::writeBytes(root.path() / "closed" / "x.bin", 9000);
    storagetest::writeBytes(root.path() / "open" / "y.bin", 9000);
    storagetest::writeBytes(root.path() / "open" / "shut" / "z.bin", 9000);
    fs::permissions(root.path() / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root.path() / "closed", fs::perms::none);
    fs::permissions(root.path() / "open" / "shut", fs::perms::none);
    const std::int64_t readable = DirectorySize::bytes(std::vector<fs::path> {root.path() / "open" / "y.bin"});
    const int status = inChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 77;
        if (DirectorySize::bytes(root.path() / "closed").has_value()) return 1;
        if (DirectorySize::bytes(root.path() / "open") != readable) return 2;
        const auto measuring = StorageSources::live({root.path() / "data", root.path() / "closed", root.path() / "open", {}}, {}, {});
        if (measuring.measure(StorageCategory::logs, {}) != StorageSize::unknown()) return 3;
        if (measuring.measure(StorageCategory::exports, root.path() / "closed") != StorageSize::unknown()) return 4;
        if (measuring.measure(StorageCategory::caches, {}) != StorageSize::of(readable)) return 5;
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(status, 0);
}

// A 1 MiB tmpfs in a mount namespace of the child's own: room at exactly needed + slack.
TEST(DiskSpace, RoomOnASmallRealVolumeStopsOneByteShort)
{
    const int status = inChild([] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        char pattern[] = "/tmp/tallyhollow-tmpfs-XXXXXX";
        if (!::mkdtemp(pattern)) return 77;
        if (::mount("tmpfs", pattern, "tmpfs", 0, "size=1m") != 0) return 77;
        struct statvfs info {};
        ::statvfs(pattern, &info);
        const auto free = static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
        static int refusedLines = 0;
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (message.startsWith(QStringLiteral("disk_space_refused needs="))) ++refusedLines;
        });
        const DiskSpace disk;
        const bool exact = disk.hasRoom(free - 4096, pattern, 4096);
        if (refusedLines != 0) return 2;
        const bool short_ = disk.hasRoom(free - 4096 + 1, pattern, 4096);
        if (refusedLines != 1) return 3;
        ::umount(pattern);
        ::rmdir(pattern);
        return exact && !short_ ? 0 : 1;
    });
    if (status == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 0);
}

class InventoryFolder : public ::testing::Test {
protected:
    StorageFolders folders()
    {
        return {root.path() / "data", root.path() / "logs", root.path() / "cache" / "com.tallyhollow.app",
                {root.path() / "bin" / "Tallyhollow", root.path() / "bin" / "tallyhollow-mcp", root.path() / "bin" / "llama-server"}};
    }
    std::map<StorageCategory, StorageSize> measureAll(std::int64_t cacheBytes)
    {
        StorageInventory inventory([this] { return root.path() / "exports"; },
                                   StorageSources::live(folders(), [cacheBytes] { return cacheBytes; }, [] { return std::int64_t {7000}; }));
        bool done = false;
        [](StorageInventory& i, bool& d) -> QCoro::Task<void> {
            co_await i.measure();
            d = true;
        }(inventory, done);
        EXPECT_TRUE(waitUntil([&done] { return done; }));
        EXPECT_FALSE(inventory.isMeasuring());
        EXPECT_TRUE(inventory.availableBytes().has_value());
        total = inventory.totalBytes();
        other = inventory.bytes(StorageBarSegment::other);
        return inventory.sizes();
    }
    TemporaryFolder root;
    std::int64_t total = 0;
    std::int64_t other = 0;
};

TEST_F(InventoryFolder, EachCategoryIsItsFilesBlocks)
{
    const fs::path data = root.path() / "data";
    for (const char* name : {"recordings/a_mix.wav", "recordings/sub/b_mic.wav", "meetings.sqlite", "meetings.sqlite-wal",
                             "meetings.sqlite-shm", "vault.sqlite", "ops.sqlite", "ops.sqlite-wal", "transfer-envelope.json",
                             "capture/X/c_mix.wav", "ipc/sock.json", "pinned-models.noindex/m/model.onnx"}) {
        storagetest::writeBytes(data / name, 10'000);
    }
    storagetest::writeBytes(root.path() / "logs" / "diagnostics-2026-12-15.log", 3000);
    storagetest::writeBytes(root.path() / "cache" / "com.tallyhollow.app" / "k.bin", 3000);
    storagetest::writeBytes(root.path() / "bin" / "Tallyhollow", 50'000);
    storagetest::writeBytes(root.path() / "bin" / "llama-server", 20'000);
    storagetest::writeBytes(root.path() / "bin" / "unrelated", 20'000);  // never all of the program's folder
    storagetest::writeBytes(root.path() / "exports" / "Meeting.md", 4000);
    const auto blocks = [](const fs::path& file) { return DirectorySize::bytes(std::vector<fs::path> {file}); };

    const auto sizes = measureAll(0);
    EXPECT_EQ(sizes.at(StorageCategory::models), StorageSize::of(7000));
    EXPECT_EQ(sizes.at(StorageCategory::recordings), StorageSize::of(findBlocks(data / "recordings")));
    EXPECT_EQ(sizes.at(StorageCategory::meetingText),
              StorageSize::of(blocks(data / "meetings.sqlite") * 3 + blocks(data / "vault.sqlite")));
    EXPECT_EQ(sizes.at(StorageCategory::otherAppData),
              StorageSize::of(findBlocks(data / "capture") + findBlocks(data / "ipc") + blocks(data / "ops.sqlite") * 2
                              + blocks(data / "transfer-envelope.json")));
    EXPECT_EQ(sizes.at(StorageCategory::logs), StorageSize::of(findBlocks(root.path() / "logs")));
    EXPECT_EQ(sizes.at(StorageCategory::caches), StorageSize::of(findBlocks(root.path() / "cache")));
    EXPECT_EQ(sizes.at(StorageCategory::application),
              StorageSize::of(blocks(root.path() / "bin" / "Tallyhollow") + blocks(root.path() / "bin" / "llama-server")));
    EXPECT_EQ(sizes.at(StorageCategory::exports), StorageSize::of(findBlocks(root.path() / "exports")));
    std::int64_t sum = 0;
    for (const auto& [category, size] : sizes) {
        if (category != StorageCategory::exports) sum += size.orZero();
    }
    EXPECT_EQ(total, sum);
    EXPECT_EQ(other, sizes.at(StorageCategory::otherAppData).orZero() + sizes.at(StorageCategory::caches).orZero());

    // Downloaded copies are counted apart; the recordings figure never goes below 0.
    const auto cached = measureAll(1'000'000'000);
    EXPECT_EQ(cached.at(StorageCategory::recordings), StorageSize::of(0));
    EXPECT_EQ(cached.at(StorageCategory::recordingCache), StorageSize::of(1'000'000'000));
}

TEST_F(InventoryFolder, MissingFoldersCountZeroAndTheFirstMeasurementStartsEmpty)
{
    StorageInventory inventory([] { return fs::path(); }, {});
    EXPECT_TRUE(inventory.sizes().empty());
    EXPECT_EQ(inventory.totalBytes(), 0);
    EXPECT_EQ(inventory.bytes(StorageBarSegment::models), 0);
    const auto sizes = measureAll(0);
    EXPECT_EQ(sizes.at(StorageCategory::logs), StorageSize::of(0));
    EXPECT_EQ(sizes.at(StorageCategory::otherAppData), StorageSize::of(0));
    EXPECT_EQ(sizes.at(StorageCategory::exports), StorageSize::of(0));
}

}  // namespace
