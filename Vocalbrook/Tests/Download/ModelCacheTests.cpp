#include "Support/LogCapture.h"
#include "Support/TestFolder.h"

#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/RepositoryLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vocalbrook;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hubtest::readFile;
using hubtest::TestFolder;
using hubtest::writeFile;

namespace {

void makeCompiledModel(const fs::path& folder)
{
    writeFile(folder / "coremldata.bin", "{}");
    writeFile(folder / "model.onnx", "program");
}

}  // namespace

TEST(ModelCache, RevisionMarkerDecidesWhetherAFolderIsCurrent)
{
    struct Case {
        const char* label;
        std::optional<std::string> marker;
        std::string revision;
        bool current;
    };
    const Case cases[] = {
        {"no marker on main", std::nullopt, "main", true},
        {"no marker on a pinned commit", std::nullopt, "df2625ac79a7ac6b65ad868fee6d80f320da4232", false},
        {"marker with blanks and line feeds", "abc  \n\n", "abc", true},
        {"marker of another revision", "abc\n", "main", false},
        {"case matters", "ABC\n", "abc", false},
        {"not UTF-8", "ab\xff\n", "ab\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestFolder folder;
        if (c.marker) writeFile(folder / ".vocalbrook-revision", *c.marker);
        EXPECT_EQ(ModelCache::isRevisionCurrent(folder.path(), c.revision), c.current);
    }
}

TEST(ModelCache, FindsMissingAndUnusableFiles)
{
    hubtest::LogCapture logs;
    TestFolder folder;
    makeCompiledModel(folder / "A.mlmodelc");
    writeFile(folder / "B.mlmodelc", "a plain file where a folder belongs");
    makeCompiledModel(folder / "C.mlmodelc");
    writeFile(folder / "C.mlmodelc/weights/weight.bin.partial", "half");
    fs::create_directories(folder / "D.mlmodelc");
    fs::create_directories(folder / "tables");  // a folder counts as present for a plain name

    const std::set<std::string> names{"E.json", "D.mlmodelc", "C.mlmodelc", "B.mlmodelc", "A.mlmodelc", "tables"};
    EXPECT_EQ(ModelCache::missingModels(folder.path(), names), (std::vector<std::string>{"E.json"}));
    EXPECT_EQ(ModelCache::incompleteFiles(folder.path(), names),
              (std::vector<std::string>{"B.mlmodelc", "C.mlmodelc", "D.mlmodelc", "E.json"}));
    EXPECT_TRUE(ModelCache::incompleteFiles(folder.path(), {}).empty());
    EXPECT_TRUE(ModelCache::verifyModelsPresent(folder.path(), {}));
    const auto present = ModelCache::verifyModelsPresent(folder.path(), {"Z.json", "E.json", "A.mlmodelc"});
    ASSERT_FALSE(present);
    EXPECT_EQ(present.error(), DownloadError::modelNotFound("E.json"));
}

TEST(ModelCache, CompiledModelLayoutErrors)
{
    hubtest::LogCapture logs;
    TestFolder folder;
    writeFile(folder / "File.mlmodelc", "x");
    fs::create_directories(folder / "Empty.mlmodelc");
    makeCompiledModel(folder / "Good.mlmodelc");
    struct Case {
        const char* name;
        std::optional<DownloadError> error;
    };
    const Case cases[] = {
        {"Gone.mlmodelc", DownloadError::invalidModelLayout(4, (folder / "Gone.mlmodelc").string(),
                                                            "Model file not found: Gone.mlmodelc")},
        {"File.mlmodelc", DownloadError::invalidModelLayout(259, (folder / "File.mlmodelc").string(),
                                                            "Model path is not a directory: File.mlmodelc")},
        {"Empty.mlmodelc", DownloadError::invalidModelLayout(259, (folder / "Empty.mlmodelc/coremldata.bin").string(),
                                                             "Missing coremldata.bin in model: Empty.mlmodelc")},
        {"Good.mlmodelc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = ModelCache::validateCompiledModelLayout(folder / c.name, c.name);
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked);
        }
    }
    EXPECT_EQ(logs.matching("Missing coremldata.bin in Empty.mlmodelc").size(), 1u);
}

TEST(ModelCache, PrepareForDownloadEmptiesOnlyStaleFolders)
{
    const std::string commit = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    struct Case {
        const char* label;
        std::optional<std::string> marker;
        std::string revision;
        bool keepsContents;
        std::optional<std::string> markerAfter;
    };
    const Case cases[] = {
        {"main without marker", std::nullopt, "main", true, std::nullopt},
        {"main after a pinned commit", commit + "\n", "main", false, std::nullopt},
        {"pinned commit without marker", std::nullopt, commit, false, commit + "\n"},
        {"pinned commit already there", commit + "\n", commit, true, commit + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestFolder models;
        const fs::path folder = models / "repo";
        writeFile(folder / "Encoder.mlmodelc/coremldata.bin", "{}");
        if (c.marker) writeFile(folder / ".vocalbrook-revision", *c.marker);
        ASSERT_TRUE(ModelCache::prepareForDownload(folder, c.revision));
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(fs::exists(folder / "Encoder.mlmodelc/coremldata.bin"), c.keepsContents);
        const fs::path marker = folder / ".vocalbrook-revision";
        ASSERT_EQ(fs::exists(marker), c.markerAfter.has_value());
        if (c.markerAfter) {
            EXPECT_EQ(readFile(marker), *c.markerAfter);
        }
    }
    TestFolder models;
    ASSERT_TRUE(ModelCache::prepareForDownload(models / "nested/two", "main"));  // created with its parents
    EXPECT_TRUE(fs::is_directory(models / "nested/two"));
}

TEST(ModelCache, BlockingFilesAreClearedOnlyInsideTheModelsFolder)
{
    hubtest::LogCapture logs;
    TestFolder outer;
    const fs::path models = outer / "Models";
    writeFile(models / "repo/Encoder.mlmodelc", "stray file");
    ASSERT_TRUE(ModelCache::createDirectoryRobustly(models / "repo/Encoder.mlmodelc/weights", models));
    EXPECT_TRUE(fs::is_directory(models / "repo/Encoder.mlmodelc/weights"));
    EXPECT_EQ(logs.matching("Removing file blocking directory creation: " + (models / "repo/Encoder.mlmodelc").string())
                  .size(),
              1u);

    // A file above the models folder (or the models folder itself) is never removed.
    writeFile(outer / "notes", "the user's file");
    const auto above = ModelCache::createDirectoryRobustly(outer / "notes/Models/repo", outer / "notes/Models");
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error().kind, DownloadError::Kind::fileSystem);
    EXPECT_EQ(readFile(outer / "notes"), "the user's file");

    writeFile(outer / "ModelsFile", "a file named like the models folder");
    EXPECT_FALSE(ModelCache::createDirectoryRobustly(outer / "ModelsFile/repo", outer / "ModelsFile"));
    EXPECT_EQ(readFile(outer / "ModelsFile"), "a file named like the models folder");
}

TEST(ModelCache, PurgeRemovesTheFolderAndIsQuietWhenThereIsNone)
{
    hubtest::LogCapture logs;
    TestFolder models;
    ModelCache::purgeCorruptedCache(models / "never-downloaded");
    EXPECT_TRUE(logs.lines().empty());
    writeFile(models / "repo/Encoder.mlmodelc/coremldata.bin", "{}");
    ModelCache::purgeCorruptedCache(models / "repo");
    EXPECT_FALSE(fs::exists(models / "repo"));
    EXPECT_TRUE(logs.contains("Successfully deleted corrupted cache at " + (models / "repo").string()));
}

TEST(ModelCache, UndersizedFilesCompareWithPublishedSizes)
{
    TestFolder folder;
    writeFile(folder / "a/full.bin", std::string(10, 'x'));
    writeFile(folder / "a/short.bin", std::string(4, 'x'));
    writeFile(folder / "root.json", std::string(2, 'x'));
    const std::vector<RemoteFile> remote{
        {"160ms/a/full.bin", 10}, {"160ms/a/short.bin", 8}, {"160ms/a/missing.bin", 5},
        {"160ms/a/unknown.bin", 0}, {"root.json", 3},
    };
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder.path(), std::string_view("160ms")),
              (std::vector<std::string>{"a/missing.bin (0/5 bytes)", "a/short.bin (4/8 bytes)", "root.json (2/3 bytes)"}));
}

// A move across file systems copies and renames; when anything fails the old file stays.
TEST(FileOperations, MoveAcrossFileSystemsKeepsTheOldFileOnFailure)
{
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system at /dev/shm";
    TestFolder memory("/dev/shm");
    TestFolder disk;
    writeFile(disk / "model.bin", "old");

    writeFile(memory / "fresh.partial", "new bytes");
    ASSERT_TRUE(fileops::moveReplacing(memory / "fresh.partial", disk / "model.bin"));
    EXPECT_EQ(readFile(disk / "model.bin"), "new bytes");
    EXPECT_FALSE(fs::exists(memory / "fresh.partial"));

    fs::create_directories(memory / "unreadable.partial");  // a folder: the copy fails half-way
    const auto failed = fileops::moveReplacing(memory / "unreadable.partial", disk / "model.bin");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, DownloadError::Kind::fileSystem);
    EXPECT_EQ(readFile(disk / "model.bin"), "new bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);  // no temporary left

    EXPECT_FALSE(fileops::moveReplacing(disk / "gone.partial", disk / "model.bin"));
    EXPECT_EQ(readFile(disk / "model.bin"), "new bytes");
}

TEST(FileOperations, DestinationsStayInsideTheRepositoryFolder)
{
    TestFolder outer;
    const fs::path root = outer / "repo";
    fs::create_directories(root / "inner");
    fs::create_directories(outer / "elsewhere");
    fs::create_directory_symlink(outer / "elsewhere", root / "escape");
    fs::create_directory_symlink(root / "inner", root / "alias");
    struct Case {
        const char* relative;
        bool allowed;
    };
    const Case cases[] = {
        {"a/b.bin", true},         {"alias/b.bin", true},  {"escape/b.bin", false},
        {"escape/deeper/b.bin", false}, {"../b.bin", false}, {"/tmp/b.bin", false},
        {"escape", true},  // the destination itself is never followed: it exists and is left alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto destination = fileops::confinedDestination(root, c.relative);
        EXPECT_EQ(destination.has_value(), c.allowed);
        if (!destination) {
            EXPECT_EQ(destination.error().kind, DownloadError::Kind::unsafePath);
        }
    }
}

TEST(RepositoryLock, OneLoaderPerRepositoryFolder)
{
    TestFolder models;
    const fs::path folder = models / "parakeet-eou-streaming/160ms";
    auto first = RepositoryLock::acquire(folder);
    ASSERT_TRUE(first);
    EXPECT_TRUE(RepositoryLock::acquire(folder));  // the same thread may enter again

    std::atomic<bool> released{false};
    std::atomic<bool> acquiredBeforeRelease{false};
    std::jthread other([&] {
        auto second = RepositoryLock::acquire(folder);
        if (!released) acquiredBeforeRelease = true;
        EXPECT_TRUE(second);
    });
    std::this_thread::sleep_for(150ms);
    released = true;
    { auto drop = std::move(*first); }
    other.join();
    EXPECT_FALSE(acquiredBeforeRelease);

    auto held = RepositoryLock::acquire(folder);
    ASSERT_TRUE(held);
    std::stop_source stop;
    std::jthread waiter([&] {
        const auto waited = RepositoryLock::acquire(folder, stop.get_token());
        ASSERT_FALSE(waited);
        EXPECT_EQ(waited.error().kind, DownloadError::Kind::cancelled);
    });
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
}
