// English captions end to end on the speech package's end-of-utterance recogniser over its tiny
// test model set (noise bursts read as words, silence after them as an end of utterance): audio
// in 20 ms buffers into the microphone sink from a capture thread, captions out of the state.
#include "LiveCaptions/LiveTranscriptionController.h"
#include "LiveCaptionsFakes.h"
#include "LiveCaptionsTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace livecaptionstest;

namespace {

// Noise bursts ("speech") and digital silence, in seconds.
std::vector<float> burstsAndSilences(const std::vector<std::pair<bool, double>>& parts)
{
    std::mt19937 generator(3);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> samples;
    for (const auto& [loud, seconds] : parts) {
        const auto count = std::size_t(seconds * 16000.0);
        for (std::size_t i = 0; i < count; ++i) samples.push_back(loud ? noise(generator) : 0.0f);
    }
    return samples;
}

// The models root the recogniser downloads into, already holding the tiny 320 ms set.
fs::path modelsRoot(const QTemporaryDir& folder)
{
    const fs::path root = fs::path(folder.path().toStdString());
    fs::create_directories(root / "parakeet-eou-streaming");
    fs::copy(fs::path(VOCALBROOK_STREAMING_GRAPHS) / "eou" / "320ms", root / "parakeet-eou-streaming" / "320ms",
             fs::copy_options::recursive);
    return root;
}

}  // namespace

TEST(EnglishCaptionsOnTheRealRecogniser, EveryUtteranceIsItsOwnLineAndStopFlushesTheTail)
{
    QTemporaryDir folder;
    const fs::path root = modelsRoot(folder);
    LiveCaptionsState state("Me", "Remote");
    auto matcher = std::make_shared<NamingMatcher>();
    LiveTranscriptionController::Parts parts;
    parts.vad = std::make_shared<SilentVAD>();
    parts.captions = &state;
    parts.speakerMatcher = matcher;
    parts.engineLanguage = "en";
    parts.verboseDiagnostics = [] { return false; };
    parts.eouSessionFactory = [root] { return std::make_shared<VocalbrookEouRecognizer>(root); };
    auto controller = LiveTranscriptionController::make(std::move(parts));
    QCoro::waitFor(controller->prepare());
    ASSERT_EQ(state.activeBackend(), "Parakeet EOU \u00b7 EN");
    QCoro::waitFor(controller->prepareForNextRecording());

    QSignalSpy partials(&state, &LiveCaptionsState::hypothesisMicChanged);
    std::vector<std::string> finals;
    QObject::connect(&state, &LiveCaptionsState::recentFinalsChanged, [&] {
        if (!state.recentFinals().empty()) finals.push_back(state.recentFinals().back().speaker);
    });
    // Three utterances, each followed by more than the debounce of silence, then a fourth that
    // the recording's end cuts off.
    const auto audio = burstsAndSilences({{false, 0.5}, {true, 1.7}, {false, 1.9}, {true, 0.9}, {false, 2.68},
                                          {true, 0.72}, {false, 2.2}, {true, 0.8}});
    const auto sink = controller->micSink();
    std::thread capture([&] {
        for (std::size_t at = 0; at < audio.size(); at += 320) {
            const std::size_t end = std::min(audio.size(), at + 320);
            sink(audiotap::LiveAudioBuffer{std::vector<float>(audio.begin() + std::ptrdiff_t(at), audio.begin() + std::ptrdiff_t(end)),
                                           1, 16000, 0});
        }
    });
    capture.join();
    ASSERT_TRUE(waitUntil([&] { return matcher->matchedSamples.size() == 3; }, std::chrono::seconds(60)));
    EXPECT_GT(partials.count(), 0);
    // Each line carries its own utterance's audio: no more than the speech and the silence after it.
    for (const std::size_t samples : matcher->matchedSamples) {
        EXPECT_GT(samples, 8000u);
        EXPECT_LT(samples, std::size_t(4.6 * 16000));
    }
    QCoro::waitFor(controller->flush());
    ASSERT_TRUE(waitUntil([&] { return matcher->matchedSamples.size() == 4; }));
    EXPECT_EQ(finals, (std::vector<std::string>{"Me", "Me", "Me", "Me"}));

    // The next recording starts clean: nothing shown, the recogniser's transcript empty again.
    QCoro::waitFor(controller->prepareForNextRecording());
    EXPECT_FALSE(state.hasContent());
    const auto quiet = burstsAndSilences({{false, 1.0}});
    for (std::size_t at = 0; at < quiet.size(); at += 320) sink(audiotap::LiveAudioBuffer{std::vector<float>(320, 0.0f), 1, 16000, 0});
    QCoro::waitFor(controller->flush());
    EXPECT_EQ(matcher->matchedSamples.size(), 4u);
}
