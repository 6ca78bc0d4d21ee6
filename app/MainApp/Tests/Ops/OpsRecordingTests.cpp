#include "Ops/OpsDatabase.h"

#include "OpsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <map>

using namespace opstest;

TEST(OpsPendingRecordings, MicDelayIsRememberedPerStem)
{
    auto db = memoryDatabase();
    EXPECT_EQ(db->pendingRecordingMicDelay("20240501_100000").value(), std::nullopt);
    ASSERT_TRUE(db->recordPendingRecording("20240501_100000", 0.25, at("2024-05-01 10:00:00")));
    EXPECT_EQ(db->pendingRecordingMicDelay("20240501_100000").value(), 0.25);
    ASSERT_TRUE(db->recordPendingRecording("20240501_100000", 0.5, at("2024-05-01 11:00:00")));
    EXPECT_EQ(db->pendingRecordingMicDelay("20240501_100000").value(), 0.5);
    EXPECT_EQ(text(*db, "SELECT COUNT(*) || '|' || recorded_at FROM pending_recording"), "1|2024-05-01 11:00:00.000");
    EXPECT_EQ(db->pendingRecordingMicDelay("20240501_100001").value(), std::nullopt);
}

TEST(OpsProcessedRecordings, LedgerKeepsOneRowPerExactPath)
{
    auto db = memoryDatabase();
    EXPECT_EQ(db->processedRecordingPaths().value(), std::set<std::string>{});
    EXPECT_EQ(db->processedRecordingCount(), 0);

    ASSERT_TRUE(db->markRecordingProcessed("/rec/a", at("2024-05-01 10:00:00")));
    ASSERT_TRUE(db->markRecordingProcessed("/rec/a", at("2024-05-01 11:00:00")));
    ASSERT_TRUE(db->markRecordingProcessed("/rec/a/", at("2024-05-01 10:00:00")));
    EXPECT_EQ(db->processedRecordingPaths().value(), (std::set<std::string>{"/rec/a", "/rec/a/"}));
    EXPECT_EQ(text(*db, "SELECT processed_at FROM processed_recording WHERE path = '/rec/a'"),
              "2024-05-01 11:00:00.000");

    // Seeding marks many paths with one time, updating those already present.
    const std::vector<std::string> seed = {"/rec/a", "/rec/b", "/rec/c"};
    ASSERT_TRUE(db->markRecordingsProcessed(seed, at("2024-05-02 08:00:00")));
    EXPECT_EQ(db->processedRecordingCount(), 4);
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM processed_recording WHERE processed_at = '2024-05-02 08:00:00.000'"),
              3);

    ASSERT_TRUE(db->forgetProcessedRecording("/rec/a/"));
    ASSERT_TRUE(db->forgetProcessedRecording("/rec/never")) << "forgetting an absent path is not an error";
    EXPECT_EQ(db->processedRecordingPaths().value(), (std::set<std::string>{"/rec/a", "/rec/b", "/rec/c"}));
}

TEST(OpsDeletionJournal, ListSettleFailAndAbandon)
{
    auto db = memoryDatabase();
    EXPECT_EQ(db->pendingDeletions().value(), std::vector<PendingDeletion>{});

    const auto t0 = at("2024-05-01 10:00:00");
    const auto t1 = at("2024-05-01 10:05:00");
    ASSERT_TRUE(db->armDeletion("K1", std::vector<std::string>{"/m/c.wav", "/m/a.wav", "/m/b.wav"}, t1));
    ASSERT_TRUE(db->armDeletion("K2", std::vector<std::string>{"/m/z.wav"}, t0));
    EXPECT_EQ(db->pendingDeletions().value(), (std::vector<PendingDeletion>{{"K2", "/m/z.wav", t0, 0},
                                                                            {"K1", "/m/a.wav", t1, 0},
                                                                            {"K1", "/m/b.wav", t1, 0},
                                                                            {"K1", "/m/c.wav", t1, 0}}));

    ASSERT_TRUE(db->recordDeletionFailure("K1", "/m/a.wav", "Permission denied"));
    ASSERT_TRUE(db->recordDeletionFailure("K1", "/m/a.wav", "Device busy"));
    ASSERT_TRUE(db->recordDeletionFailure("K1", "/m/none.wav", "x")) << "creates no row";
    ASSERT_TRUE(db->settleDeletion("K1", "/m/b.wav"));
    ASSERT_TRUE(db->settleDeletion("K9", "/m/b.wav"));
    EXPECT_EQ(db->pendingDeletions().value(),
              (std::vector<PendingDeletion>{
                  {"K2", "/m/z.wav", t0, 0}, {"K1", "/m/a.wav", t1, 2}, {"K1", "/m/c.wav", t1, 0}}));
    EXPECT_EQ(text(*db, "SELECT last_error FROM deletion_journal WHERE path = '/m/a.wav'"), "Device busy");

    // Arming again starts the path afresh.
    const auto t2 = at("2024-05-01 11:00:00");
    ASSERT_TRUE(db->armDeletion("K1", std::vector<std::string>{"/m/a.wav"}, t2));
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM deletion_journal WHERE path = '/m/a.wav' AND attempts = 0 AND "
                           "last_error IS NULL AND created_at = '2024-05-01 11:00:00.000'"),
              1);

    ASSERT_TRUE(db->abandonDeletion("K1"));
    EXPECT_EQ(db->pendingDeletions().value(), (std::vector<PendingDeletion>{{"K2", "/m/z.wav", t0, 0}}));
}

TEST(OpsDeletionJournal, SurvivesARestartAndReplays)
{
    TemporaryFolder folder;
    const auto path = folder / "ops.sqlite";
    std::vector<std::string> files;
    for (const char* name : {"a_mix.wav", "a_mic.wav", "a_app.wav"}) {
        writeFile(folder / name, "audio");
        files.push_back((folder / name).string());
    }
    // A folder that still holds something cannot be removed as a file: a removal that fails.
    std::filesystem::create_directories(folder / "stuck" / "inside");
    files.push_back((folder / "stuck").string());
    {
        auto db = OpsDatabase::open(path);
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->armDeletion("K", files, at("2024-05-01 10:00:00")));
        std::filesystem::remove(files[0]);
        ASSERT_TRUE((*db)->settleDeletion("K", files[0]));
    }  // the process ends part-way through the deletion

    auto db = OpsDatabase::open(path);
    ASSERT_TRUE(db);
    const auto pending = (*db)->pendingDeletions();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 3u);
    std::map<std::string, std::vector<PendingDeletion>> byKey;
    for (const PendingDeletion& deletion : *pending) {
        byKey[deletion.opsKey].push_back(deletion);
    }
    int settled = 0;
    for (const auto& [opsKey, deletions] : byKey) {
        for (const PendingDeletion& deletion : deletions) {
            std::error_code error;
            std::filesystem::remove(deletion.path, error);
            if (!error || !std::filesystem::exists(deletion.path)) {
                ASSERT_TRUE((*db)->settleDeletion(opsKey, deletion.path));
                ++settled;
            } else {
                ASSERT_TRUE((*db)->recordDeletionFailure(opsKey, deletion.path, error.message()));
            }
        }
    }
    EXPECT_EQ(settled, 2);
    EXPECT_FALSE(std::filesystem::exists(files[1]));
    EXPECT_FALSE(std::filesystem::exists(files[2]));
    EXPECT_EQ((*db)->pendingDeletions().value(),
              (std::vector<PendingDeletion>{{"K", files[3], at("2024-05-01 10:00:00"), 1}}));
}
