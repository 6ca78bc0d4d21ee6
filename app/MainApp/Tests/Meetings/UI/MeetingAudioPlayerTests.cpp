#include "Meetings/UI/MeetingAudioPlayer.h"

#include "FakePlaybackOutput.h"
#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace storetest;

namespace {

using State = MeetingAudioPlayer::State;

struct PlayerFixture : ::testing::Test {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();
    std::shared_ptr<FakeOutput::Shared> device;  // of the latest session
    int opened = 0;
    MeetingAudioPlayer player {std::make_shared<InMemoryVaultKeyProvider>(key), [this](int, int) {
                                   ++opened;
                                   device = std::make_shared<FakeOutput::Shared>();
                                   return std::make_unique<FakeOutput>(device);
                               }};

    fs::path tone(const std::string& name, double seconds)
    {
        const fs::path plain = folder / (name + ".wav");
        EXPECT_EQ(shell("sox -q -n -r 16000 -c 1 -b 16 " + quoted(plain) + " synth " + std::to_string(seconds)
                        + " sine 440"),
                  0);
        fs::path sealed = plain;
        sealed += ".sealed";
        EXPECT_TRUE(SealedRecordingWriter::seal(plain, sealed, key));
        return sealed;
    }
    void heard(std::int64_t frames)
    {
        std::lock_guard lock(device->mutex);
        device->heard = frames;
    }
    // Plays every scheduled buffer, letting the session refill, until nothing is left.
    void playOut()
    {
        for (int i = 0; i < 100; ++i) {
            std::function<void()> playedBack;
            {
                std::lock_guard lock(device->mutex);
                if (device->scheduled.empty()) {
                    break;
                }
                playedBack = std::move(device->scheduled.front().second);
                device->scheduled.pop_front();
            }
            playedBack();
            QTest::qWait(5);
        }
    }
};

TEST_F(PlayerFixture, PauseKeepsThePlaceAndResumeOpensANewSession)
{
    const fs::path a = tone("a", 3.0);
    player.toggle(a, "a");
    EXPECT_EQ(player.state(), State::playing);
    EXPECT_EQ(player.recordID(), "a");
    EXPECT_DOUBLE_EQ(player.duration(), 3.0);
    EXPECT_TRUE(device->playing);

    heard(20'000);
    player.toggle(a, "a");
    EXPECT_EQ(player.state(), State::paused);
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.25);
    EXPECT_DOUBLE_EQ(player.duration(), 3.0);
    EXPECT_TRUE(device->shutDown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !AudioFileUse::isInUse(a); }, 10000));  // pausing closed the recording

    player.toggle(a, "a");
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(player.state(), State::playing);
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.25);
    heard(4000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.currentTime() > 1.25; }, 10000));
    EXPECT_DOUBLE_EQ(player.currentTime(), 1.5);
}

TEST_F(PlayerFixture, AnotherMeetingReplacesTheFirstAndItsLateReportsAreIgnored)
{
    const fs::path a = tone("a", 0.6);
    const fs::path b = tone("b", 3.0);
    player.toggle(a, "a");
    const auto first = device;
    player.toggle(b, "b");
    EXPECT_EQ(player.state(), State::playing);
    EXPECT_EQ(player.recordID(), "b");
    // The first session's buffers were discarded; whatever they report changes nothing.
    QTest::qWait(30);
    EXPECT_EQ(player.state(), State::playing);
    EXPECT_EQ(player.recordID(), "b");
}

TEST_F(PlayerFixture, TheEndAndFailuresReturnToIdle)
{
    const fs::path a = tone("a", 0.7);
    player.toggle(a, "a");
    playOut();
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.state() == State::idle; }, 10000));
    EXPECT_DOUBLE_EQ(player.currentTime(), 0.0);
    EXPECT_DOUBLE_EQ(player.duration(), 0.0);

    // A seek past the end: idle shortly after, through the session's end report.
    const fs::path b = tone("b", 2.0);
    player.seek(50, b, "b");
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.state() == State::idle; }, 10000));

    // Nothing to open: stays idle, holds nothing.
    player.toggle(folder / "missing.wav", "c");
    EXPECT_EQ(player.state(), State::idle);
    EXPECT_EQ(player.duration(), 0.0);

    // A read failure while streaming ends playback.
    const fs::path broken = tone("broken", 6.0);
    auto bytes = readBytes(broken);
    bytes[bytes.size() - 3000] ^= 0x10;
    writeBytes(broken, bytes);
    player.toggle(broken, "broken");
    EXPECT_EQ(player.state(), State::playing);
    playOut();
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.state() == State::idle; }, 10000));
}

TEST_F(PlayerFixture, SeekOnAPausedMeetingPlaysFromThere)
{
    const fs::path a = tone("a", 4.0);
    player.toggle(a, "a");
    player.toggle(a, "a");
    ASSERT_EQ(player.state(), State::paused);
    QSignalSpy states(&player, &MeetingAudioPlayer::stateChanged);
    player.seek(2.0, a, "a");
    EXPECT_EQ(player.state(), State::playing);
    EXPECT_DOUBLE_EQ(player.currentTime(), 2.0);
    EXPECT_EQ(opened, 2);
    player.stop();
    EXPECT_EQ(player.state(), State::idle);
    EXPECT_GE(states.count(), 2);
}

}  // namespace
