#include "Storage/StorageActions.h"
#include "Storage/StorageDetail.h"

#include "Audio/Store/AudioFileUse.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Storage/DirectorySize.h"

#include "LogCapture.h"
#include "MeetingsTestSupport.h"
#include "StorageTestFiles.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using meetingstest::file;
using meetingstest::meeting;


ModelManifest::Document twoModels()
{
    ModelManifest::Document manifest;
    for (const auto& [id, release] : {std::pair {"speech.asr", "asr-2024"}, std::pair {"chat.small", "chat-7"}}) {
        ModelManifest::Model model;
        model.stableID = id;
        model.modelReleaseID = release;
        model.feature = std::string(id).starts_with("chat") ? "summary" : "transcription";
        model.role = "asr";
        manifest.models.push_back(model);
    }
    return manifest;
}

TEST(StorageRemoval, ModelsGoUnderBothRootsAndAMissingOneIsLogged)
{
    TemporaryFolder root;
    meetingstest::LogCapture log("com.tallyhollow.StorageActions");
    const auto manifest = twoModels();
    storagetest::writeBytes(root.path() / "pinned" / "asr-2024" / "m.onnx", 10);
    storagetest::writeBytes(root.path() / "local" / "asr-2024" / "m.gguf", 10);
    storagetest::writeBytes(root.path() / "local" / "chat-8" / "m.gguf", 10);
    StorageRemoval::removeModels({"speech.asr", "chat.small", "unknown.model"}, manifest,
                                 {root.path() / "pinned", root.path() / "local"});
    EXPECT_FALSE(fs::exists(root.path() / "pinned" / "asr-2024"));
    EXPECT_FALSE(fs::exists(root.path() / "local" / "asr-2024"));
    EXPECT_TRUE(fs::exists(root.path() / "local" / "chat-8"));
    EXPECT_EQ(log.lines(), (std::vector<std::string> {"storage_model_remove_missing id=chat.small"}));
    StorageRemoval::removeModels({}, manifest, {root.path() / "pinned"});
    EXPECT_EQ(log.lines().size(), 1U);
}

class AudioDeletion : public meetingstest::DatabaseTest {
protected:
    TemporaryFolder store;
};

TEST_F(AudioDeletion, AFileInUseLeavesOneIncompleteLineAndTheOthersGo)
{
    meetingstest::LogCapture log("com.tallyhollow.StorageActions");
    for (const char* id : {"A", "B", "C"}) {
        const std::string rel = std::string("recordings/") + id + "_mix.wav";
        storagetest::writeBytes(store.path() / rel, 100);
        MeetingRow row = meeting(id, std::string("s") + id);
        row.completedAt = meetingstest::at(1'700'001'000);
        add(row, {file(id, ArtifactKind::mix, rel)});
    }
    const AudioFileUse::Lease playing(store.path() / "recordings" / "B_mix.wav");
    StorageRemoval::deleteAudio({"A", "B", "C"}, *database, store.path());
    EXPECT_FALSE(fs::exists(store.path() / "recordings" / "A_mix.wav"));
    EXPECT_TRUE(fs::exists(store.path() / "recordings" / "B_mix.wav"));
    EXPECT_FALSE(fs::exists(store.path() / "recordings" / "C_mix.wav"));
    EXPECT_EQ(log.lines(), (std::vector<std::string> {"storage_audio_delete_incomplete failed=1"}));
    // The meetings stay, with their transcripts.
    EXPECT_EQ(database->artifacts("A")->size(), 0U);
    EXPECT_TRUE(database->meetingBySlug("sA").value().has_value());
}

class RemoveAll : public ::testing::Test {
protected:
    RemoveAllFolders folders()
    {
        return {home / ".local/share/com.tallyhollow.app", home / ".local/state/tallyhollow/logs",
                home / ".cache/com.tallyhollow.app", home / ".local/share/Vocalbrook", {}, home};
    }
    TemporaryFolder root;
    fs::path home = root.path() / "home";
};

TEST_F(RemoveAll, TheFourFoldersGoAndExportsSettingsAndDestinationsStay)
{
    meetingstest::LogCapture log("com.tallyhollow.StorageActions");
    auto f = folders();
    for (const fs::path& folder : {f.dataDir, f.logsDir, f.cachesDir}) storagetest::writeBytes(folder / "x" / "y.bin", 10);
    storagetest::writeBytes(f.dataDir / "meetings.sqlite", 100);
    storagetest::writeBytes(f.dataDir / "volume" / "kept" / "rec.wav", 10);  // a destination folder inside the data folder
    storagetest::writeBytes(f.dataDir / "volume" / "other.bin", 10);
    storagetest::writeBytes(home / "Documents" / "Tallyhollow" / "Meeting.md", 10);
    storagetest::writeBytes(home / ".config" / "com.tallyhollow.app" / "settings.json", 10);
    f.keep = {f.dataDir / "volume" / "kept"};
    ASSERT_TRUE(StorageRemoval::removeAll(f));
    EXPECT_FALSE(fs::exists(f.dataDir / "meetings.sqlite"));
    EXPECT_FALSE(fs::exists(f.dataDir / "x"));
    EXPECT_FALSE(fs::exists(f.dataDir / "volume" / "other.bin"));
    EXPECT_TRUE(fs::exists(f.dataDir / "volume" / "kept" / "rec.wav"));
    EXPECT_FALSE(fs::exists(f.logsDir));
    EXPECT_FALSE(fs::exists(f.cachesDir));
    EXPECT_TRUE(fs::exists(home / "Documents" / "Tallyhollow" / "Meeting.md"));
    EXPECT_TRUE(fs::exists(home / ".config" / "com.tallyhollow.app" / "settings.json"));
    // The speech package's folder was never there: one line naming it, the others still went.
    EXPECT_EQ(log.lines(), (std::vector<std::string> {"storage_remove_all_failed at=Vocalbrook"}));
}

TEST_F(RemoveAll, ALinkTheTopOfTheDiskOrTheHomeFolderIsRefusedWithNothingRemoved)
{
    storagetest::writeBytes(home / "notes.txt", 10);
    storagetest::writeBytes(root.path() / "real" / "meetings.sqlite", 10);
    fs::create_directories(home / ".local/share");
    fs::create_directory_symlink(root.path() / "real", home / ".local/share/linked");
    struct Case {
        fs::path data;
        RemoveAllDataError::Kind kind;
    };
    const Case cases[] = {
        {home / ".local/share/linked", RemoveAllDataError::Kind::symbolicLink},
        {"/", RemoveAllDataError::Kind::rootFolder},
        {home, RemoveAllDataError::Kind::homeOrAbove},
        {home.parent_path(), RemoveAllDataError::Kind::homeOrAbove},
        {home / "." , RemoveAllDataError::Kind::homeOrAbove},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.string());
        auto f = folders();
        storagetest::writeBytes(f.logsDir / "diagnostics-2026-12-15.log", 10);
        f.dataDir = c.data;
        const auto removed = StorageRemoval::removeAll(f);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().kind, c.kind);
        EXPECT_TRUE(fs::exists(f.logsDir / "diagnostics-2026-12-15.log"));  // nothing went
        EXPECT_TRUE(fs::exists(home / "notes.txt"));
        EXPECT_TRUE(fs::exists(root.path() / "real" / "meetings.sqlite"));
    }
}

TEST_F(RemoveAll, ARequestIsActedOnOnlyOnceItsProcessHasEnded)
{
    fs::create_directories(home);
    EXPECT_FALSE(StorageRemoval::requestPending(home));
    ASSERT_TRUE(StorageRemoval::writeRequest(home, ::getpid()));
    EXPECT_FALSE(StorageRemoval::requestPending(home));  // this process still runs
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(StorageRemoval::writeRequest(home, child));
    EXPECT_TRUE(StorageRemoval::requestPending(home));
    StorageRemoval::withdrawRequest(home);
    EXPECT_FALSE(StorageRemoval::requestPending(home));
}

TEST(StorageDetail, ContentPerCategory)
{
    StorageDetailProvider provider;
    provider.models = [] { return std::vector<StorageDetailRow> {{"m", "Model", "Nothing", "", 5, false, std::nullopt}}; };
    provider.files = [](StorageCategory category) {
        return std::vector<StorageDetailRow> {{category == StorageCategory::logs ? "log" : "export", "f", "", "", 1, false, std::nullopt}};
    };
    provider.meetingTextBreakdown = [] { return StorageDetail::breakdown({1, 0, 3}); };
    const auto models = provider.content(StorageCategory::models);
    EXPECT_EQ(models.columns, (StorageDetailColumns {"Name", "Used for", "Downloaded"}));
    EXPECT_EQ(models.action, StorageDetailAction::removeModels);
    EXPECT_EQ(models.rows.size(), 1U);
    const auto text = provider.content(StorageCategory::meetingText);
    EXPECT_TRUE(text.rows.empty());
    EXPECT_EQ(text.columns, StorageDetailColumns {});
    EXPECT_EQ(text.breakdown, (std::vector<StorageBreakdownEntry> {{"Transcripts", "1 meetings"},
                                                                    {"Summaries", "0 meetings"},
                                                                    {"Saved voices", "3 people"},
                                                                    {"Search and Ask indexes", "Rebuilt automatically"}}));
    EXPECT_EQ(provider.content(StorageCategory::logs).rows.front().id, "log");
    EXPECT_EQ(provider.content(StorageCategory::logs).explanation, "Kept for 7 days, then removed. No meeting content is written here.");
    for (const StorageCategory other : {StorageCategory::exports, StorageCategory::caches, StorageCategory::application}) {
        const auto content = provider.content(other);
        EXPECT_EQ(content.title, StorageCategoryText::title(other));
        EXPECT_EQ(content.rows.front().id, "export");
        EXPECT_EQ(content.action, StorageDetailAction::none);
        EXPECT_EQ(content.columns, (StorageDetailColumns {"File", "Date", ""}));
    }
    EXPECT_EQ(StorageDetailProvider {}.content(StorageCategory::recordings).rows.size(), 0U);
}

TEST(StorageDetail, FileRowsSkipHiddenAndKeepSubfolders)
{
    TemporaryFolder root;
    storagetest::writeBytes(root.path() / "a.md", 10);
    storagetest::writeBytes(root.path() / "sub" / "b.md", 10);
    storagetest::writeBytes(root.path() / ".hidden.md", 10);
    storagetest::writeBytes(root.path() / ".git" / "c.md", 10);
    auto rows = StorageDetail::fileRows(root.path(), [](jsonenc::Timestamp) { return std::string("Dec 15, 2026"); });
    std::ranges::sort(rows, {}, &StorageDetailRow::name);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], (StorageDetailRow {(root.path() / "a.md").string(), "a.md", "Dec 15, 2026", "",
                                          DirectorySize::bytes(std::vector<fs::path> {root.path() / "a.md"}), false, std::nullopt}));
    EXPECT_EQ(rows[1].name, "b.md");
    EXPECT_TRUE(StorageDetail::fileRows(root.path() / "missing").empty());
}

TEST(StorageDetail, ModelRowsTakeTheLargerCopyAndProtectModelsInUse)
{
    TemporaryFolder root;
    const auto manifest = twoModels();
    storagetest::writeBytes(root.path() / "local" / "chat-7" / "m.gguf", 10);
    StorageModelSizes sizes {root.path() / "pinned", root.path() / "local", [](const ModelManifest::Model& model) -> std::int64_t {
                                 return model.stableID == "chat.small" ? 4'000'000 : 0;
                             }};
    const auto rows = StorageDetail::modelRows(manifest, sizes, {"chat.small"}, [](jsonenc::Timestamp) { return std::string("day"); });
    ASSERT_EQ(rows.size(), 1U);  // the speech model is installed nowhere
    EXPECT_EQ(rows[0], (StorageDetailRow {"chat.small", "chat.small", "Summaries", "day", 4'000'000, true, "In use"}));
    const auto free = StorageDetail::modelRows(manifest, sizes, {}, [](jsonenc::Timestamp) { return std::string("day"); });
    EXPECT_EQ(free[0].context, "Nothing");
    EXPECT_FALSE(free[0].isProtected);
}

}  // namespace

namespace {

TEST_F(RemoveAll, ARelaunchThatCannotStartWithdrawsTheRequestAndResumesTheSweeps)
{
    fs::create_directories(home);
    for (const bool starts : {false, true}) {
        SCOPED_TRACE(starts);
        int paused = 0;
        int resumed = 0;
        bool requestSeenByRelaunch = false;
        const bool asked = StorageRemoval::request(
            home, [&] { ++paused; }, [&] { ++resumed; },
            [&] {
                requestSeenByRelaunch = fs::exists(home / StorageRemoval::requestFileName);
                return starts;
            });
        EXPECT_EQ(asked, starts);
        EXPECT_TRUE(requestSeenByRelaunch);  // written before the quit it asks for
        EXPECT_EQ(paused, 1);
        EXPECT_EQ(resumed, starts ? 0 : 1);
        EXPECT_EQ(fs::exists(home / StorageRemoval::requestFileName), starts);
    }
}

}  // namespace
