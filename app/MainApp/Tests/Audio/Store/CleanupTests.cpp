#include "Audio/Store/StagingCleanup.h"
#include "Audio/Store/WorkingAudioCleanup.h"

#include "Audio/Store/AudioFileUse.h"
#include "Audio/AudioMixer.h"
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "MeetingsTestSupport.h"
#include "StoreTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace storetest;
using meetingstest::file;
using meetingstest::meeting;
using Result = WorkingAudioCleanup::Result;

namespace {

// A real encrypted meetings database in a real store folder.
struct CleanupFixture : ::testing::Test {
    TemporaryFolder folder;
    fs::path store = folder / "store";
    std::shared_ptr<MeetingsDatabase> database;

    void SetUp() override
    {
        fs::create_directories(store / "recordings");
        const MeetingsDatabase::DatabaseKey key{1, 2, 3, 4, 5, 6, 7, 8};
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
    }

    void addMeeting(const std::string& id, std::vector<ArtifactRow> files, bool completed = true)
    {
        MeetingRow row = meeting(id, "slug-" + id);
        if (completed) row.completedAt = meetingstest::at(1'700'000'300);
        const auto written = database->upsert(row, files, {}, {}, {}, {}, std::nullopt);
        ASSERT_TRUE(written) << written.error();
    }
    fs::path working(const std::string& name)
    {
        writeBytes(store / "recordings" / name, {1, 2, 3});
        return store / "recordings" / name;
    }
    meetingstest::Table rowsOf(const std::string& relPath)
    {
        return meetingstest::rows(*database,
                                  "SELECT (SELECT COUNT(*) FROM artifact WHERE rel_path = ?1),"
                                  " (SELECT COUNT(*) FROM audio_transfer WHERE rel_path = ?1 AND direction = 'cleanup')",
                                  {relPath});
    }
};

TEST_F(CleanupFixture, CleanRemovesOnlyWorkingKindsAndSettlesTheirRows)
{
    const fs::path mic16k = working("m_mic_16k.wav");
    const fs::path mix = working("m_mix.wav");
    addMeeting("M", {file("M", ArtifactKind::mic16k, "recordings/m_mic_16k.wav"), file("M", ArtifactKind::mix, "recordings/m_mix.wav")});

    const Result result = WorkingAudioCleanup::clean({{"mix", mix}, {"mic16k", mic16k}}, "M", database.get(), store,
                                                     WorkingAudioCleanup::removeFile);
    EXPECT_EQ(result, (Result{{"recordings/m_mic_16k.wav"}, {}, {}, false}));
    EXPECT_FALSE(fs::exists(mic16k));
    EXPECT_TRUE(fs::exists(mix));
    EXPECT_EQ(rowsOf("recordings/m_mic_16k.wav"), (meetingstest::Table{{"0", "0"}}));

    // Gone already: settled and reported missing; outside the store folder: not even reported.
    addMeeting("N", {file("N", ArtifactKind::app16k, "recordings/n_app_16k.wav")});
    EXPECT_EQ(WorkingAudioCleanup::clean({{"app16k", store / "recordings/n_app_16k.wav"}}, "N", database.get(), store,
                                         WorkingAudioCleanup::removeFile),
              (Result{{}, {"recordings/n_app_16k.wav"}, {}, false}));
    const fs::path outside = folder / "elsewhere_16k.wav";
    writeBytes(outside, {1});
    EXPECT_EQ(WorkingAudioCleanup::clean({{"mix16k", outside}}, "N", database.get(), store, WorkingAudioCleanup::removeFile),
              Result{});
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(CleanupFixture, ALeasedFileStaysAndItsMarkWaitsForTheNextPass)
{
    const fs::path file16k = working("l_16k.wav");
    addMeeting("L", {file("L", ArtifactKind::mix16k, "recordings/l_16k.wav")});
    {
        AudioFileUse::Lease playing(file16k);
        EXPECT_EQ(WorkingAudioCleanup::clean({{"mix16k", file16k}}, "L", database.get(), store, WorkingAudioCleanup::removeFile),
                  (Result{{}, {}, {"recordings/l_16k.wav"}, false}));
        EXPECT_TRUE(fs::exists(file16k));
        EXPECT_EQ(rowsOf("recordings/l_16k.wav"), (meetingstest::Table{{"1", "1"}}));
        WorkingAudioCleanup::reconcile(*database, store, {});
        EXPECT_TRUE(fs::exists(file16k));
    }
    // The mark makes the reconcile finish it once the lease is gone.
    WorkingAudioCleanup::reconcile(*database, store, {});
    EXPECT_FALSE(fs::exists(file16k));
    EXPECT_EQ(rowsOf("recordings/l_16k.wav"), (meetingstest::Table{{"0", "0"}}));
}

TEST_F(CleanupFixture, OrphanPathsAreCheckedBeforeAnythingGoes)
{
    const fs::path gone = working("g_16k.wav");
    const fs::path cached = working("c_16k.wav");
    const fs::path leased = working("l_mic_16k.wav");
    const fs::path beside = folder / "beside.wav";
    writeBytes(beside, {1});
    addMeeting("K", {});
    meetingstest::exec(*database, "INSERT INTO audio_cache VALUES ('K', 'mix16k', 'recordings/c_16k.wav', '2030-01-01 00:00:00.000')");
    AudioFileUse::Lease playing(leased);

    const Result result = WorkingAudioCleanup::cleanOrphan({{"mix16k", "recordings/g_16k.wav"},
                                                            {"app16k", "recordings/c_16k.wav"},
                                                            {"mic16k", "recordings/l_mic_16k.wav"},
                                                            {"mix", "recordings/g_16k.wav"}},
                                                           *database, store);
    EXPECT_EQ(result, (Result{{"recordings/g_16k.wav"}, {}, {"recordings/c_16k.wav", "recordings/l_mic_16k.wav"}, false}));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(cached) && fs::exists(leased));

    EXPECT_EQ(WorkingAudioCleanup::cleanOrphan({{"mix16k", "../beside.wav"}}, *database, store),
              (Result{{}, {}, {"../beside.wav"}, false}));
    EXPECT_TRUE(fs::exists(beside));

    // A session with one path in use and one removable is saved again with only the first.
    const fs::path removable = working("r_16k.wav");
    ASSERT_TRUE(database->saveOrphanWorkingAudioCleanup(
        "gone-meeting", {{"mix16k", "recordings/r_16k.wav"}, {"mic16k", "recordings/l_mic_16k.wav"}},
        meetingstest::at(1'700'000'000)));
    WorkingAudioCleanup::reconcile(*database, store, {});
    EXPECT_FALSE(fs::exists(removable));
    EXPECT_EQ(database->orphanWorkingAudioCleanupSessions(std::nullopt, 10).value(),
              (std::vector<MeetingsDatabase::OrphanWorkingAudioSession>{
                  {"gone-meeting", {{"mic16k", "recordings/l_mic_16k.wav"}}}}));
    playing.release();
    WorkingAudioCleanup::reconcile(*database, store, {});
    EXPECT_TRUE(database->orphanWorkingAudioCleanupSessions(std::nullopt, 10).value().empty());
}

TEST_F(CleanupFixture, ReconcileReadsInPagesAndLeavesExistingUnmarkedFilesAndActiveMeetings)
{
    std::vector<ArtifactRow> files;
    for (int i = 0; i < 250; ++i) {
        const std::string name = "p" + std::to_string(1000 + i) + "_16k.wav";
        working(name);
        files.push_back(file("P", ArtifactKind::mix16k, "recordings/" + name));
    }
    addMeeting("P", files);
    const auto report = WorkingAudioCleanup::reconcile(*database, store, {});
    EXPECT_EQ(report.registeredPages, (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(namesIn(store / "recordings").size(), 250u);

    // An active meeting is never touched, marked or not.
    const fs::path active = working("a_16k.wav");
    addMeeting("A", {file("A", ArtifactKind::mix16k, "recordings/a_16k.wav")});
    ASSERT_TRUE(database->beginWorkingAudioCleanup(file("A", ArtifactKind::mix16k, "recordings/a_16k.wav")));
    WorkingAudioCleanup::reconcile(*database, store, {"A"});
    EXPECT_TRUE(fs::exists(active));
    EXPECT_EQ(rowsOf("recordings/a_16k.wav"), (meetingstest::Table{{"1", "1"}}));
}

// --- Capture staging ------------------------------------------------------------------------------

struct StagingFixture : ::testing::Test {
    TemporaryFolder folder;
    fs::path capture = folder / "capture";
    fs::file_time_type cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24 * 7);

    void SetUp() override { fs::create_directories(capture); }

    fs::path old(const fs::path& path, bool isOld = true)
    {
        fs::last_write_time(path, isOld ? cutoff - std::chrono::hours(1) : cutoff + std::chrono::hours(1));
        return path;
    }
    fs::path bytes(const fs::path& path, std::size_t count)
    {
        writeBytes(path, std::vector<std::uint8_t>(count, 0));
        return old(path);
    }
    fs::path wav(const fs::path& path)
    {
        toneWav(path);
        return old(path);
    }
    int sweep(const std::set<std::string>& processed = {})
    {
        return StagingCleanup::removeLeftovers(capture, processed, cutoff, [](const fs::path& url) {
            return WorkingAudioCleanup::removeFile(url);
        });
    }
};

TEST_F(StagingFixture, RemovesOnlyOldSetsWithAReason)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> stage;  // in a fresh session folder
        std::set<std::string> processed;
        int removed;
    };
    const auto processedMix = [this](const fs::path& dir) { return (dir / "p_mix.wav").string(); };
    const Case cases[] = {
        {"processed and old", [&](const fs::path& d) { wav(d / "p_mix.wav"); wav(d / "p_app.wav"); }, {}, 2},
        {"processed, one file new", [&](const fs::path& d) { wav(d / "p_mix.wav"); old(wav(d / "p_app.wav"), false); }, {}, 0},
        {"44-byte mix", [&](const fs::path& d) { bytes(d / "h_mix.wav", 44); }, {}, 1},
        {"45-byte mix", [&](const fs::path& d) { bytes(d / "h_mix.wav", 45); }, {}, 0},
        {"usable app, no mix", [&](const fs::path& d) { wav(d / "n_app.wav"); bytes(d / "n_mic.wav", 0); }, {}, 0},
        {"empty app and mic", [&](const fs::path& d) { bytes(d / "n_app.wav", 0); bytes(d / "n_mic.wav", 10); }, {}, 2},
        {"raw capture beside", [&](const fs::path& d) { bytes(d / "n_app.wav", 0); bytes(d / "n_mic.wav", 0); bytes(d / "n_app16k_raw.tmp", 10); }, {}, 0},
        {"no set", [&](const fs::path& d) { bytes(d / "notes.txt", 1); bytes(d / "a_app.wav", 0); }, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(capture);
        fs::create_directories(capture);
        auto session = CaptureSessionLease::begin(capture);
        ASSERT_TRUE(session);
        const fs::path dir = (*session)->directory();
        c.stage(dir);
        session->reset();  // a finished recording's folder, no longer locked
        CaptureSessionLease::release(dir / "x");
        std::set<std::string> processed = c.processed;
        if (std::string(c.name).starts_with("processed")) processed.insert(processedMix(dir));
        EXPECT_EQ(sweep(processed), c.removed);
        EXPECT_TRUE(fs::exists(dir));
    }
}

TEST_F(StagingFixture, ManifestsAndLiveRecordingsProtectTheirFolders)
{
    // A version-1 manifest naming a present raw capture protects everything in the folder.
    auto protectedSession = CaptureSessionLease::begin(capture);
    ASSERT_TRUE(protectedSession);
    const fs::path kept = (*protectedSession)->directory();
    bytes(kept / "k_mix.wav", 44);
    bytes(kept / "raw.f32", 100);
    CaptureSessionManifest manifest;
    manifest.rawAppFileName = "raw.f32";
    ASSERT_TRUE(manifest.save(kept));
    protectedSession->reset();
    CaptureSessionLease::release(kept / "x");
    EXPECT_EQ(sweep(), 0);

    // Another version does not.
    auto json = readBytes(kept / CaptureSessionManifest::fileName);
    std::string text(json.begin(), json.end());
    const auto at = text.find("\"version\":1");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 11, "\"version\":2");
    writeBytes(kept / CaptureSessionManifest::fileName, std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(sweep(), 1);

    // A folder a recording holds is not visited.
    auto live = CaptureSessionLease::begin(capture);
    ASSERT_TRUE(live);
    bytes((*live)->directory() / "l_mix.wav", 44);
    EXPECT_EQ(sweep(), 0);
    EXPECT_TRUE(fs::exists((*live)->directory() / "l_mix.wav"));
}

}  // namespace
