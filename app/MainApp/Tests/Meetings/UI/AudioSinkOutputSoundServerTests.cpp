#include "Meetings/Playback/AudioSinkOutput.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// An output that has just run dry is deleted at once, again and again: the sound server's late
// answers about the ended stream must not reach a deleted sink. The short waits after the end vary
// where the deletion falls.
TEST(AudioSinkOutputOnTheSoundServer, AnOutputDeletedRightAfterItRanDryLeavesNothingBehind)
{
    const std::int64_t frames = 9600;  // 200 ms, more than the server buffers before it plays
    PlanarAudioBuffer silence;
    silence.channels.assign(2, std::vector<float>(std::size_t(frames), 0.0f));
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        auto output = std::make_unique<AudioSinkOutput>(48000, 2);
        bool heard = false;
        output->schedule(silence, [&heard] { heard = true; });
        ASSERT_TRUE(output->start());
        output->play();
        ASSERT_TRUE(output->isPlaying());
        // Heard means the stream ran dry. Only the deletion after that is checked here: the
        // output's count of heard frames can stall on a busy server, and 200 ms of audio has long
        // played after ten seconds.
        (void)QTest::qWaitFor([&] { return heard; }, 10000);
        if (round % 3 != 0) {
            QTest::qWait(round % 3 * 5);
        }
        output.reset();
    }
}

// After a run dry the sound server waits for a full buffer before it plays again: a short last
// block scheduled then must still be played to its end, or playback never ends.
TEST(AudioSinkOutputOnTheSoundServer, AShortBlockAfterARunDryIsPlayedToItsEnd)
{
    const auto block = [](std::int64_t frames) {
        PlanarAudioBuffer buffer;
        buffer.channels.assign(2, std::vector<float>(std::size_t(frames), 0.1f));
        return buffer;
    };
    AudioSinkOutput output(48000, 2);
    bool first = false;
    output.schedule(block(9600), [&first] { first = true; });
    ASSERT_TRUE(output.start());
    output.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, 30000));
    // Long enough for the stream to run dry, however late the timer fires.
    QTest::qWait(300);
    bool last = false;
    output.schedule(block(960), [&last] { last = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return last; }, 30000));
    // What was played is the audio, not the silence that carried it out.
    const auto played = output.playedFrames();
    ASSERT_TRUE(played.has_value());
    EXPECT_GE(*played, 9600 + 960);
    EXPECT_LE(*played, 9600 + 960 + 4800);
    output.shutdown();
}

}  // namespace
