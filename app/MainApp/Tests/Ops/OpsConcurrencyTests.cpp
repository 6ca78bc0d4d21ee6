#include "Ops/OpsDatabase.h"

#include "OpsTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace opstest;

namespace {

std::vector<QueueJobRow> snapshot(const std::string& prefix, int count)
{
    std::vector<QueueJobRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({.jobID = prefix + std::to_string(i), .position = i, .enqueuedAt = at("2024-05-01 10:00:00")});
    }
    return rows;
}

}  // namespace

TEST(OpsConcurrency, ReadersNeverSeeAHalfReplacedQueue)
{
    TemporaryFolder folder;
    auto opened = OpsDatabase::open(folder / "ops.sqlite");
    ASSERT_TRUE(opened);
    std::shared_ptr<OpsDatabase> db = *opened;
    const auto first = snapshot("A", 3);
    const auto second = snapshot("B", 7);
    ASSERT_TRUE(db->replaceQueue(first));

    std::atomic<bool> writing{true};
    std::atomic<int> writeFailures{0};
    std::thread writer([&] {
        for (int i = 0; i < 150; ++i) {
            if (!db->replaceQueue(i % 2 ? first : second)) {
                ++writeFailures;
            }
        }
        writing = false;
    });
    int reads = 0, torn = 0, failed = 0;
    while (writing || reads == 0) {
        const auto jobs = db->queueJobs();
        ++reads;
        if (!jobs) {
            ++failed;
        } else if (*jobs != first && *jobs != second) {
            ++torn;
        }
    }
    writer.join();
    EXPECT_EQ(writeFailures, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST(OpsConcurrency, RacingWritersAreSerialised)
{
    auto db = memoryDatabase();
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const auto now = at("2024-05-01 10:00:00");
                // Every thread saves the same paths and the same stage key: an update-or-insert
                // that interleaved would insert twice and fail on the key.
                const bool ok
                    = db->appendJobEvent("T" + std::to_string(t), "state_change", std::nullopt, "waiting", now)
                      && db->markRecordingProcessed("/rec/" + std::to_string(i % 10), now)
                      && db->recordTerminalJob(TerminalJobRow{.jobID = "J" + std::to_string(i % 10), .recordedAt = now},
                                               200)
                      && db->markStageRunning("K", MeetingStage::transcript, QUuid::createUuid(), now);
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(text(*db, "SELECT COUNT(*) || ' ' || MIN(id) || ' ' || MAX(id) FROM job_event"), "800 1 800");
    EXPECT_EQ(text(*db, "SELECT group_concat(n, ' ') FROM (SELECT COUNT(*) AS n FROM job_event GROUP BY job_id)"),
              "200 200 200 200");
    EXPECT_EQ(db->processedRecordingCount(), 10);
    EXPECT_EQ(db->terminalJobs().value().size(), 10u);
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM stage_state"), 1);
}
