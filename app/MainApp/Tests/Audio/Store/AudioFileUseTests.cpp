#include "Audio/Store/AudioFileUse.h"
#include "Audio/Store/RecordingStore.h"

#include "StoreTestSupport.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace storetest;
using namespace std::chrono_literals;

namespace {

using Done = std::expected<int, RecordingStoreError>;

TEST(AudioFileUse, LeasesCountPerStandardisedPath)
{
    TemporaryFolder folder;
    const fs::path file = folder / "a.wav";
    {
        AudioFileUse::Lease first(file);
        AudioFileUse::Lease second(folder / "." / "a.wav");
        first.release();
        first.release();  // twice lowers the count once
        EXPECT_TRUE(AudioFileUse::isInUse(file));
        second.release();
        EXPECT_FALSE(AudioFileUse::isInUse(file));
    }
    {
        AudioFileUse::Lease dropped(file);  // released when it goes
    }
    EXPECT_FALSE(AudioFileUse::isInUse(file));
}

TEST(AudioFileUse, WatchersSeeEveryUseAndExpiryCountsFromTheLastOne)
{
    TemporaryFolder folder;
    const fs::path watched = folder / "fetched.wav";
    const fs::path unwatched = folder / "other.wav";
    int calls = 0;
    AudioFileUse::watch(watched, [&](AudioFileUse::Date) { ++calls; });
    { AudioFileUse::Lease lease(watched); }
    { AudioFileUse::Lease lease(unwatched); }
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(AudioFileUse::lastUse(watched));
    EXPECT_FALSE(AudioFileUse::lastUse(unwatched));

    const auto last = *AudioFileUse::lastUse(watched);
    const auto body = [] { return Done(1); };
    EXPECT_EQ(*AudioFileUse::ifExpired(watched, last + 21'599s, 21'600s, body), std::nullopt);
    EXPECT_EQ(*AudioFileUse::ifExpired(watched, last + 21'600s, 21'600s, body), 1);
    EXPECT_FALSE(AudioFileUse::lastUse(watched));  // forgotten with its watcher
    { AudioFileUse::Lease lease(watched); }
    EXPECT_EQ(calls, 2);
    // Never used: expired at once.
    EXPECT_EQ(*AudioFileUse::ifExpired(unwatched, AudioFileUse::Clock::now(), 21'600s, body), 1);
}

TEST(AudioFileUse, IfUnusedSkipsLeasedFilesAndAFailingBodyChangesNothing)
{
    TemporaryFolder folder;
    const fs::path file = folder / "w.wav";
    AudioFileUse::watch(file, [](AudioFileUse::Date) {});
    {
        AudioFileUse::Lease lease(file);
        bool ran = false;
        EXPECT_EQ(*AudioFileUse::ifUnused(file, [&] { ran = true; return Done(1); }), std::nullopt);
        EXPECT_FALSE(ran);
    }
    const auto failed = AudioFileUse::ifUnused(
        file, [] { return Done(std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::cancelled))); });
    EXPECT_FALSE(failed);
    EXPECT_TRUE(AudioFileUse::lastUse(file));  // kept after a failed body
    EXPECT_EQ(*AudioFileUse::ifUnused(file, [] { return Done(2); }), 2);
    EXPECT_FALSE(AudioFileUse::lastUse(file));
}

TEST(AudioFileUse, NoRemovalEverHappensUnderALiveLease)
{
    TemporaryFolder folder;
    const fs::path file = folder / "busy.wav";
    writeBytes(file, {1, 2, 3});
    std::atomic<bool> stop = false;
    std::atomic<int> violations = 0;
    std::atomic<int> removals = 0;

    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                {
                    AudioFileUse::Lease lease(file);
                    const bool there = fs::exists(file);
                    std::this_thread::yield();
                    if (there && !fs::exists(file)) ++violations;
                }
                std::this_thread::sleep_for(20us);  // let the removers in now and then
            }
        });
    }
    std::vector<std::thread> removers;
    for (int t = 0; t < 2; ++t) {
        removers.emplace_back([&, t] {
            // A busy machine may keep the readers' leases overlapping for a long stretch; the
            // removers go on until they have had some turns (or a generous time has passed).
            const auto giveUp = std::chrono::steady_clock::now() + 20s;
            for (int i = 0; i < 3000 || (removals < 20 && std::chrono::steady_clock::now() < giveUp); ++i) {
                if (!fs::exists(file)) writeBytes(file, {1});
                if (t == 0) {
                    if (auto removed = RecordingStore::removeObsolete(file); removed && *removed) ++removals;
                } else {
                    const auto removed = AudioFileUse::ifUnused(file, [&]() -> Done {
                        std::error_code ignored;
                        return fs::remove(file, ignored) ? 1 : 0;
                    });
                    if (removed && *removed) ++removals;
                }
            }
        });
    }
    for (auto& remover : removers) remover.join();
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(violations, 0);
    EXPECT_GT(removals, 0);  // the removers did get their turns
}

TEST(AudioFileUse, RemoveObsoleteAnswersWhetherItRemoved)
{
    TemporaryFolder folder;
    const fs::path file = folder / "old_app.wav";
    writeBytes(file, {1});
    {
        AudioFileUse::Lease lease(file);
        EXPECT_EQ(RecordingStore::removeObsolete(file), false);
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_EQ(RecordingStore::removeObsolete(file), true);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(RecordingStore::removeObsolete(file).error().isMissingFile());
}

}  // namespace
