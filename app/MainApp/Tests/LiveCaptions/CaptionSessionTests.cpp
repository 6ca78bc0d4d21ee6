// The English and multilingual caption sessions over scripted recognisers and voice activity:
// which events come out, with which audio.
#include "LiveCaptions/EouStreamingCaptionSession.h"
#include "LiveCaptions/NemotronStreamingCaptionSession.h"
#include "LiveCaptionsFakes.h"
#include "LiveCaptionsTestSupport.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <deque>
#include <map>

using Event = StreamingTranscriber::Event;
using livecaptionstest::monoBuffer;
using namespace livecaptionstest;

namespace {

// Buffer n holds the value n in every sample, so a final's audio shows which buffers it spans.
audiotap::LiveAudioBuffer numbered(int n, std::size_t samples = 16000)
{
    return monoBuffer(samples, float(n));
}

std::vector<float> distinctValues(const std::vector<float>& audio)
{
    std::vector<float> values;
    for (float v : audio) {
        if (values.empty() || values.back() != v) values.push_back(v);
    }
    return values;
}

class EouSessionTest : public ::testing::Test {
protected:
    void ingest(audiotap::LiveAudioBuffer buffer) { QCoro::waitFor(session.ingest(std::move(buffer))); }
    void flush() { QCoro::waitFor(session.flush()); }

    std::shared_ptr<ScriptedEou> asr = std::make_shared<ScriptedEou>();
    std::vector<Event> events;
    EouStreamingCaptionSession session{asr, "mic", [this](Event event) { events.push_back(std::move(event)); }};
};

}  // namespace

TEST_F(EouSessionTest, OnlyMonoSixteenKilohertzIsTakenOrCounted)
{
    ingest(monoBuffer(4800, 0.1f, 48000));
    ingest(monoBuffer(1600, 0.1f, 16000, 2));
    EXPECT_EQ(asr->appended, 0u);
    EXPECT_EQ(session.ingestedSamples(), 0);
    EXPECT_TRUE(events.empty());
    ingest(monoBuffer(1600));
    EXPECT_EQ(session.ingestedSamples(), 1600);
}

TEST(UtteranceRingBuffer, KeepsTheLastThirtySecondsAddressedByStreamTime)
{
    UtteranceRingBuffer ring;
    std::vector<float> second(16000);
    for (int s = 0; s < 32; ++s) {
        std::fill(second.begin(), second.end(), float(s));
        ring.append(second);
    }
    EXPECT_EQ(ring.samples.size(), 480000u);
    EXPECT_EQ(ring.totalAppended, 512000);
    const auto all = ring.extract(0, 32000);
    EXPECT_EQ(all.size(), 480000u);
    EXPECT_EQ(all.front(), 2.0f);  // the first two seconds are gone
    EXPECT_EQ(ring.extract(31000, 31500), std::vector<float>(8000, 31.0f));
    EXPECT_TRUE(ring.extract(5000, 4000).empty());
    EXPECT_TRUE(ring.extract(40000, 50000).empty());
}

TEST_F(EouSessionTest, EachUtteranceIsFinalizedWithItsOwnAudio)
{
    // Three utterances in one recording; the recogniser starts a new transcript after each.
    asr->steps = {
        {{{false, "hello"}}, {}},
        {{{true, "hello there"}}, {2000}},
        {{{false, "second"}}, {}},
        {{{true, "second one"}}, {4000}},
        {{{false, "third"}, {true, "third time"}}, {6000}},
    };
    for (int n = 0; n < 5; ++n) ingest(numbered(n, 16000));  // 1 s each: buffer n spans n … n+1 s
    ASSERT_EQ(events.size(), 6u);
    std::vector<std::pair<Event::Kind, std::string>> seen;
    for (const auto& e : events) seen.emplace_back(e.kind, e.text);
    EXPECT_EQ(seen, (std::vector<std::pair<Event::Kind, std::string>>{{Event::Kind::partial, "hello"},
                                                                     {Event::Kind::finalized, "hello there"},
                                                                     {Event::Kind::partial, "second"},
                                                                     {Event::Kind::finalized, "second one"},
                                                                     {Event::Kind::partial, "third"},
                                                                     {Event::Kind::finalized, "third time"}}));
    EXPECT_EQ(distinctValues(events[1].audio), (std::vector<float>{0, 1}));
    EXPECT_EQ(distinctValues(events[3].audio), (std::vector<float>{2, 3}));
    EXPECT_EQ(events[3].audio.size(), 32000u);
    // The third end time lies beyond what was ingested: the audio stops at the stream's end.
    EXPECT_EQ(distinctValues(events[5].audio), (std::vector<float>{4}));
    EXPECT_TRUE(session.lastFinalizedPrefix().empty());
}

TEST_F(EouSessionTest, TwoEndsInOneCallEachTakeTheirOwnEndTime)
{
    asr->steps = {{}, {{{true, "first"}, {true, "second"}}, {1000, 2000}}};
    ingest(numbered(0));
    ingest(numbered(1));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(distinctValues(events[0].audio), (std::vector<float>{0}));
    EXPECT_EQ(distinctValues(events[1].audio), (std::vector<float>{1}));
}

TEST_F(EouSessionTest, WithoutEndTimesAnUtteranceEndsWhereTheIngestedAudioDoes)
{
    asr->steps = {{}, {{{true, " words "}}, {}}};
    ingest(numbered(0, 8000));
    ingest(numbered(1, 8000));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "words");
    EXPECT_EQ(events[0].audio.size(), 16000u);
}

TEST_F(EouSessionTest, AWhitespaceUtteranceEmitsNothingButMovesTheStart)
{
    asr->steps = {{{{true, "   "}}, {1000}}, {{{true, "later"}}, {2000}}};
    ingest(numbered(0));
    ingest(numbered(1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(distinctValues(events[0].audio), (std::vector<float>{1}));
}

TEST_F(EouSessionTest, FlushFinalizesTheTailDropsFinishCallbacksAndStartsClean)
{
    asr->steps = {{{{false, "tail words"}}, {}}};
    asr->finishText = "tail words end";
    asr->callbacksDuringFinish = {"raised while finishing"};
    ingest(numbered(7));
    flush();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Event::Kind::finalized);
    EXPECT_EQ(events[1].text, "tail words end");
    EXPECT_EQ(events[1].audio.size(), 16000u);
    EXPECT_EQ(asr->resets, 1);
    EXPECT_EQ(session.ingestedSamples(), 0);

    // Nothing ingested since: the recogniser is left alone, and the dropped callback never shows.
    flush();
    EXPECT_EQ(asr->finishCalls, 1);
    ingest(numbered(8));
    EXPECT_EQ(events.size(), 2u);
}

namespace {

class NemotronSessionTest : public ::testing::Test {
protected:
    void ingestChunks(int count) { QCoro::waitFor(session.ingest(monoBuffer(std::size_t(count) * 4096, 0.5f))); }
    std::vector<Event> finals() const
    {
        std::vector<Event> result;
        for (const auto& e : events) {
            if (e.kind == Event::Kind::finalized) result.push_back(e);
        }
        return result;
    }

    std::shared_ptr<ScriptedNemotron> manager = std::make_shared<ScriptedNemotron>();
    std::shared_ptr<ScriptedBoundaries> detector = std::make_shared<ScriptedBoundaries>();
    std::vector<Event> events;
    NemotronStreamingCaptionSession session{manager, detector, "app", [this](Event e) { events.push_back(std::move(e)); }};
};

}  // namespace

TEST_F(NemotronSessionTest, TwelveSecondsOfSpeechAreCutEveryTwentyChunks)
{
    detector->events = {{0, Kind::speechStart}, {47, Kind::speechEnd}};
    ingestChunks(48);  // 12.3 s
    const auto got = finals();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].audio.size(), 81920u);
    EXPECT_EQ(got[1].audio.size(), 81920u);
    EXPECT_EQ(got[2].audio.size(), 7u * 4096u);  // the rest; the chunk carrying the end is left out
    EXPECT_FALSE(session.isSpeaking());
}

TEST_F(NemotronSessionTest, AnUtteranceUnderOneSecondGivesNoFinal)
{
    detector->events = {{0, Kind::speechStart}, {3, Kind::speechEnd}};
    ingestChunks(4);  // speech of 3 chunks
    EXPECT_TRUE(finals().empty());
    EXPECT_EQ(manager->finishes, 1);
}

TEST_F(NemotronSessionTest, PartialsAreTrimmedAndNeverRepeated)
{
    detector->events = {{0, Kind::speechStart}};
    manager->transcript = "  words ";
    ingestChunks(3);
    manager->transcript = " \n";
    ingestChunks(1);
    manager->transcript = "words more";
    ingestChunks(1);
    std::vector<std::string> partials;
    for (const auto& e : events) partials.push_back(e.text);
    EXPECT_EQ(partials, (std::vector<std::string>{"words", "words more"}));
}

TEST_F(NemotronSessionTest, AnIncompleteChunkWaitsAndFlushCommitsThenForgetsEverything)
{
    QCoro::waitFor(session.ingest(monoBuffer(4095)));
    EXPECT_TRUE(manager->chunkSizes.empty());
    QCoro::waitFor(session.ingest(monoBuffer(1)));
    EXPECT_EQ(manager->chunkSizes, (std::vector<std::size_t>{4096}));

    detector->events = {{1, Kind::speechStart}};
    ingestChunks(5);
    QCoro::waitFor(session.ingest(monoBuffer(100)));
    QCoro::waitFor(session.flush());
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].audio.size(), 5u * 4096u);
    EXPECT_EQ(detector->resets, 1);
    EXPECT_EQ(manager->resets, 1);
    EXPECT_EQ(session.pendingInputSamples(), 0u);
    EXPECT_FALSE(session.isSpeaking());
}
