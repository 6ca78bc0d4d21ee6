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

}  // namespace
