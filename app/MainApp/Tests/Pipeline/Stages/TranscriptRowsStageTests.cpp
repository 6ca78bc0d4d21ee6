#include "StageTestFixture.h"

#include "Cleanup/TerminologyTranscriptProcessor.h"
#include "Cleanup/TranscriptTurnRenderer.h"
#include "Meetings/Database/TranscriptTurnParser.h"

namespace {

jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

class TranscriptRowsStageTest : public PipelineStagesTest {
protected:
    // A finished job whose meeting holds the two recognised turns.
    PipelineJob finished(PipelineQueue& queue, const std::string& title)
    {
        auto j = job(title);
        j.mixPath = stored(title, ArtifactKind::mix, bursts(4, {{0.5, 1.5}, {2.0, 3.5}}));
        EXPECT_TRUE(queue.enqueue(j));
        finish(queue);
        return j;
    }

    MeetingRow meetingOf(const PipelineJob& j) { return meetings->meetingBySlug(targetSlug(j)).value().value(); }

    // "1.0" of the first turn changed to "one" by hand; the first speaker renamed as given.
    void correctByHand(const MeetingRow& meeting, const std::string& speaker = "")
    {
        auto turns = meetings->turns(meeting.id).value();
        ASSERT_FALSE(turns.empty());
        ASSERT_EQ(turns[0].text.substr(9, 3), "1.0");
        turns[0].text.replace(9, 3, "one");
        turns[0].speaker = speaker;
        TranscriptCorrectionRow manual;
        manual.id = jsonenc::formatUuid(QUuid::createUuid());
        manual.meetingID = meeting.id;
        manual.turnIndex = turns[0].idx;
        manual.origin = TranscriptCorrectionOrigin::manual;
        manual.originalText = "1.0";
        manual.replacementText = "one";
        manual.sourceUTF16Start = 9;
        manual.sourceUTF16Length = 3;
        manual.correctedUTF16Start = 9;
        manual.correctedUTF16Length = 3;
        manual.createdAt = now();
        ASSERT_TRUE(meetings->replaceTranscript(meeting.slug, TranscriptTurnRenderer::render(turns), turns, {manual},
                                                std::nullopt, true, now()));
    }
};

}  // namespace

TEST_F(TranscriptRowsStageTest, TheDictionaryCorrectsTheFinalTranscriptAndRecordsEachReplacement)
{
    ASSERT_TRUE(meetings->createOrMergeTerminologyEntry("tone", {"sound"}, WorkspaceID::personal(), true, now()));
    ASSERT_TRUE(meetings->createOrMergeTerminologyEntry("paused", {"seconds"}, WorkspaceID::personal(), false, now()));
    PipelineQueue queue(config());
    const auto j = finished(queue, "Dictionary");

    const auto meeting = meetingOf(j);
    EXPECT_EQ(meeting.transcriptMD, "[00:00] tone of 1.0 seconds\n[00:02] tone of 1.5 seconds");
    const auto turns = meetings->turns(meeting.id).value();
    ASSERT_EQ(turns.size(), 2U);
    EXPECT_EQ(turns[0].rawText, "sound of 1.0 seconds");
    EXPECT_EQ(turns[0].text, "tone of 1.0 seconds");
    const auto corrections = meetings->corrections(meeting.id).value();
    ASSERT_EQ(corrections.size(), 2U);
    for (const auto& correction : corrections) {
        EXPECT_EQ(correction.origin, TranscriptCorrectionOrigin::terminology);
        EXPECT_EQ(correction.originalText, "sound");
        EXPECT_EQ(correction.replacementText, "tone");
    }
}

TEST_F(TranscriptRowsStageTest, WithoutAMatchingTermTheTextStaysAndItsTurnsAreKept)
{
    PipelineQueue queue(config());
    const JobContext context = JobContext::from(job("Unmatched"));
    struct Case {
        std::string name;
        std::string text;
        std::size_t turns;
    };
    const std::vector<Case> cases {
        {"lines in the turn format", "[00:00] Ann: hello there\n[00:04] Bob: hi", 2},
    };
    ASSERT_TRUE(meetings->createOrMergeTerminologyEntry("Kubernetes", {"cooper netties"}, WorkspaceID::personal(), true,
                                                        now()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PipelineStages::applyTranscriptTerminology(queue, c.text, context), c.text);
        const auto* results = queue.results(context.jobID);
        ASSERT_TRUE(results && results->terminologyTranscript);
        EXPECT_EQ(results->terminologyTranscript->turns.size(), c.turns);
    }

    // A dictionary that cannot be read leaves the text alone and forgets the earlier result.
    const meetingstest::LogCapture log("com.tallyhollow.PipelineQueue");
    ASSERT_TRUE(meetings->queue().write([](Connection& c) { return c.execute("DROP TABLE terminology_variant"); }));
    EXPECT_EQ(PipelineStages::applyTranscriptTerminology(queue, "[00:00] Ann: hello", context), "[00:00] Ann: hello");
    EXPECT_FALSE(queue.results(context.jobID)->terminologyTranscript);
    EXPECT_EQ(log.count("Terminology lookup failed: "), 1U);
}

TEST_F(TranscriptRowsStageTest, ARebuiltTranscriptKeepsWhatAPersonCorrected)
{
    PipelineQueue queue(config());
    struct Case {
        std::string name;
        bool manualCorrection;
        bool dictionary;
        std::function<std::string(const std::string& stored)> newText;
        std::vector<std::string> expectedTexts;
        std::vector<std::string> expectedSpeakers;
        std::vector<TranscriptCorrectionOrigin> expectedOrigins;
    };
    const auto renamed = [](const std::string&) {
        return std::string("[00:00] Ann: sound of 1.0 seconds\n[00:02] Bob: sound of 1.5 seconds");
    };
    const std::vector<Case> cases {
        {"a hand correction keeps the stored rows when the text changed", true, false,
         [](const std::string&) { return std::string("[00:00] Ann: other words"); },
         {"sound of one seconds", "sound of 1.5 seconds"}, {"", ""}, {TranscriptCorrectionOrigin::manual}},
        {"renamed speakers keep the stored texts", false, false, renamed,
         {"sound of 1.0 seconds", "sound of 1.5 seconds"}, {"Ann", "Bob"}, {}},
        {"the dictionary's rows take the hand correction along", true, true, renamed,
         {"tone of one seconds", "tone of 1.5 seconds"}, {"Ann", "Bob"},
         {TranscriptCorrectionOrigin::manual, TranscriptCorrectionOrigin::terminology,
          TranscriptCorrectionOrigin::terminology}},
        {"a new text without rows of its own", false, false,
         [](const std::string&) { return std::string("[00:00] Ann: other words"); }, {"other words"}, {"Ann"}, {}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        const auto j = finished(queue, "Rebuild " + std::to_string(index));
        auto meeting = meetingOf(j);
        if (c.manualCorrection) {
            correctByHand(meeting);
            meeting = meetingOf(j);
        }
        std::string text = c.newText(meeting.transcriptMD.value_or(""));
        // Only the revision check of a later summary is under test elsewhere.
        queue.updateResults(j.id, [](PipelineJobResults& r) { r.protocolSourceRevision.reset(); });
        if (c.dictionary) {
            // "tone" replaces "sound" in the new text, in the turn of the hand correction too.
            const std::vector<TerminologyEntry> entries {{"E1", "tone", {{"V1", "sound"}}}};
            auto processed = std::make_shared<const TerminologyProcessedTranscript>(
                TerminologyTranscriptProcessor::apply(text, entries));
            text = processed->transcript;
            queue.updateResults(j.id, [&](PipelineJobResults& r) { r.terminologyTranscript = processed; });
        } else {
            queue.updateResults(j.id, [](PipelineJobResults& r) { r.terminologyTranscript.reset(); });
        }
        const auto canonical = rows.canonicalTranscript(queue, j.id, text, meeting.id, meeting, *meetings);
        ASSERT_TRUE(canonical);
        std::vector<std::string> texts;
        std::vector<std::string> speakers;
        for (const auto& turn : canonical->turns) {
            texts.push_back(turn.text);
            speakers.push_back(turn.speaker);
        }
        EXPECT_EQ(texts, c.expectedTexts);
        EXPECT_EQ(speakers, c.expectedSpeakers);
        std::vector<TranscriptCorrectionOrigin> origins;
        for (const auto& correction : canonical->corrections) {
            origins.push_back(correction.origin);
        }
        std::ranges::sort(origins);
        auto expectedOrigins = c.expectedOrigins;
        std::ranges::sort(expectedOrigins);
        EXPECT_EQ(origins, expectedOrigins);
    }
}

TEST_F(TranscriptRowsStageTest, ASpeakerNameReadsBackAsTheSameTurn)
{
    PipelineQueue queue(config());
    const auto j = finished(queue, "Names");
    // A hand correction keeps the stored turns, and with them the name a person typed.
    correctByHand(meetingOf(j), "Dr: Who\nthe second");
    const auto meeting = meetingOf(j);
    queue.updateResults(j.id, [](PipelineJobResults& r) { r.protocolSourceRevision.reset(); });

    const auto canonical = rows.canonicalTranscript(queue, j.id, "[00:00] other words", meeting.id, meeting, *meetings);
    ASSERT_TRUE(canonical);
    const auto parsed = TranscriptTurnParser::parse(canonical->transcript);
    ASSERT_EQ(parsed.size(), 2U) << canonical->transcript;
    EXPECT_EQ(parsed[0].speaker, "Dr:Who the second");
    EXPECT_EQ(parsed[0].text, "sound of one seconds");
}

TEST_F(TranscriptRowsStageTest, ASummaryOfAnOlderTranscriptIsNotStored)
{
    struct Case {
        std::string name;
        bool reviseBeforeWriting;
        std::string expectedSummary;
    };
    const std::vector<Case> cases {
        {"the transcript stayed as summarised", false, "second"},
        {"a person revised the transcript meanwhile", true, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string summary = "first";
        auto c2 = config();
        c2.protocolGeneratorFactory = [&summary](std::optional<std::string>) -> std::shared_ptr<ProtocolGenerating> {
            auto generator = std::make_shared<ScriptedGenerator>();
            generator->summary = summary;
            return generator;
        };
        PipelineQueue queue(c2);
        const auto j = finished(queue, "Stale " + c.name);
        ASSERT_EQ(meetingOf(j).protocolMD, "first");

        summary = "second";
        auto again = queue.generateProtocol(j.id, *meetingOf(j).transcriptMD, j.meetingTitle);
        QCoro::waitFor(again);
        if (c.reviseBeforeWriting) {
            const auto meeting = meetingOf(j);
            ASSERT_TRUE(meetings->replaceTranscript(meeting.slug, "[00:00] revised", meetings->turns(meeting.id).value(),
                                                    {}, std::nullopt, true, now()));
        }
        rows.writeMeetingRow(queue, *queue.job(j.id));
        EXPECT_EQ(meetingOf(j).protocolMD, c.expectedSummary);
    }
}
