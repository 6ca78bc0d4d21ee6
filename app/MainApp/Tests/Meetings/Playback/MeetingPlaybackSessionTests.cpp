#include "Meetings/Playback/MeetingPlaybackSession.h"

#include "Audio/Store/RecordingReader.h"
#include "FakePlaybackOutput.h"
#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

using namespace storetest;

namespace {

// Generous: a busy machine makes the session's worker late, never the answer different.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

struct SessionFixture : ::testing::Test {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();
    std::shared_ptr<FakeOutput::Shared> device = std::make_shared<FakeOutput::Shared>();
    std::mutex eventsMutex;
    std::vector<std::string> events;  // what reached the "main thread"

    fs::path tone(double seconds, int rate = 16000)
    {
        const fs::path plain = folder / ("tone" + std::to_string(int(seconds * 10)) + ".wav");
        EXPECT_EQ(shell("sox -q -n -r " + std::to_string(rate) + " -c 1 -b 16 " + quoted(plain) + " synth "
                        + std::to_string(seconds) + " sine 440"),
                  0);
        fs::path sealed = plain;
        sealed += ".sealed";
        EXPECT_TRUE(SealedRecordingWriter::seal(plain, sealed, key));
        return sealed;
    }

    std::shared_ptr<MeetingPlaybackSession> open(const fs::path& path)
    {
        MeetingPlaybackSession::Callbacks callbacks;
        callbacks.onEnded = [this](std::uint64_t g) { record("ended " + std::to_string(g)); };
        callbacks.onFailed = [this](std::uint64_t g, MeetingAudioSourceError e) {
            record("failed " + std::to_string(g) + (e.kind == MeetingAudioSourceError::Kind::reader ? " reader" : ""));
        };
        // Immediately, on whatever thread posts: enough to see what reaches the owner.
        callbacks.postToMain = [](std::function<void()> work) { work(); };
        auto reader = RecordingReader::open(path, key);
        EXPECT_TRUE(reader);
        auto session = MeetingPlaybackSession::open(
            std::move(*reader), [this](int, int) { return std::make_unique<FakeOutput>(device); }, std::move(callbacks));
        EXPECT_TRUE(session) << (session ? "" : session.error().userMessage());
        return session ? *session : nullptr;
    }

    void record(std::string event)
    {
        std::lock_guard lock(eventsMutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(eventsMutex);
        return events;
    }
    std::size_t scheduledCount()
    {
        std::lock_guard lock(device->mutex);
        return device->scheduled.size();
    }
    // The device has played the oldest buffer.
    void hearOne()
    {
        std::function<void()> playedBack;
        {
            std::lock_guard lock(device->mutex);
            ASSERT_FALSE(device->scheduled.empty());
            playedBack = std::move(device->scheduled.front().second);
            device->scheduled.pop_front();
        }
        playedBack();
    }
};

TEST(MeetingPlaybackSession, BlocksAreHalfASecond)
{
    EXPECT_EQ(MeetingPlaybackSession::blockFrames(48000), 24000u);
    EXPECT_EQ(MeetingPlaybackSession::blockFrames(16000), 8000u);
    EXPECT_EQ(MeetingPlaybackSession::blockFrames(1), 1u);
}

TEST_F(SessionFixture, KeepsThreeBlocksAheadUntilTheEnd)
{
    auto session = open(tone(2.2));
    ASSERT_TRUE(session);
    EXPECT_NEAR(session->duration(), 2.2, 1e-9);
    EXPECT_EQ(scheduledCount(), 3u);
    EXPECT_TRUE(device->running);
    EXPECT_FALSE(device->playing);

    session->play();
    // Each buffer heard reads exactly one more: 2.2 s is five blocks, the last one short.
    for (int heard = 0; heard < 5; ++heard) {
        hearOne();
        const std::size_t left = std::size_t(std::min(3, 4 - heard));
        ASSERT_TRUE(eventually([&] { return scheduledCount() == left; })) << heard;
    }
    EXPECT_EQ(device->scheduledFrames, 35200);
    ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
    EXPECT_EQ(seen(), std::vector<std::string> {"ended 0"});
}

TEST_F(SessionFixture, ShortRecordingIsScheduledWholeAtOpen)
{
    auto session = open(tone(0.7));
    ASSERT_TRUE(session);
    EXPECT_EQ(scheduledCount(), 2u);
    hearOne();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(seen().empty());
    hearOne();
    ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
    EXPECT_EQ(seen(), std::vector<std::string> {"ended 0"});
}

TEST_F(SessionFixture, SeeksStartNewGenerationsAndClamp)
{
    auto session = open(tone(3.0));
    ASSERT_TRUE(session);
    session->play();

    ASSERT_TRUE(session->seek(2.0));
    EXPECT_EQ(session->generation(), 1u);
    EXPECT_TRUE(device->playing);
    EXPECT_DOUBLE_EQ(session->positionSeconds(), 2.0);
    {
        std::lock_guard lock(device->mutex);
        device->heard = 8000;  // half a second after the jump
    }
    EXPECT_DOUBLE_EQ(session->positionSeconds(), 2.5);
    // The three blocks from the start were discarded by the seek; their late reports were
    // dropped, so the new schedule still holds its own two blocks (2.0 to 3.0 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(scheduledCount(), 2u);
    EXPECT_TRUE(seen().empty());

    // Past the end: clamped, nothing to play, the end is reported at once.
    ASSERT_TRUE(session->seek(99));
    EXPECT_EQ(session->generation(), 2u);
    EXPECT_FALSE(device->playing);
    EXPECT_EQ(scheduledCount(), 0u);
    EXPECT_EQ(seen(), std::vector<std::string> {"ended 2"});

    ASSERT_TRUE(session->seek(-4));
    EXPECT_DOUBLE_EQ(session->positionSeconds(), 0.0);
    EXPECT_EQ(scheduledCount(), 3u);

    {
        std::lock_guard lock(device->mutex);
        device->heard = 4000;
    }
    EXPECT_DOUBLE_EQ(session->positionSeconds(), 0.25);
    session->stop();
    EXPECT_TRUE(device->shutDown);
    EXPECT_DOUBLE_EQ(session->positionSeconds(), 0.25);  // the last position computed
    EXPECT_GT(session->generation(), 3u);
}

TEST_F(SessionFixture, RouteChangeOnlyWhilePlaying)
{
    auto session = open(tone(3.0));
    ASSERT_TRUE(session);
    session->handleRouteChange();
    EXPECT_EQ(session->generation(), 0u);

    session->play();
    {
        std::lock_guard lock(device->mutex);
        device->heard = 12000;
    }
    session->handleRouteChange();
    EXPECT_EQ(session->generation(), 1u);
    EXPECT_TRUE(device->playing);
    EXPECT_DOUBLE_EQ(session->positionSeconds(), 0.75);
}

TEST_F(SessionFixture, AReadFailureIsReportedWithItsGeneration)
{
    const fs::path sealed = tone(6.0);
    auto bytes = readBytes(sealed);
    bytes[bytes.size() - 3000] ^= 0x10;  // damage the last chunk only
    writeBytes(sealed, bytes);
    auto session = open(sealed);
    ASSERT_TRUE(session);
    session->play();
    for (int i = 0; i < 20 && seen().empty(); ++i) {
        if (scheduledCount() == 0) {
            break;
        }
        hearOne();
        eventually([&] { return scheduledCount() >= 1 || !seen().empty(); });
    }
    ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
    EXPECT_EQ(seen().front(), "failed 0 reader");
}

}  // namespace
