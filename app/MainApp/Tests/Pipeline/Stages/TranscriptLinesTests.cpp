#include "Pipeline/Stages/PipelineStageTypes.h"

#include "Meetings/Database/TranscriptTurnParser.h"

#include <gtest/gtest.h>

namespace {

TimestampedSegment segment(double start, std::string speaker, std::string text)
{
    TimestampedSegment result;
    result.start = start;
    result.end = start + 1;
    result.text = std::move(text);
    result.speaker = std::move(speaker);
    return result;
}

}  // namespace

TEST(TranscriptLines, StampsTruncateToWholeSecondsAndGrowAnHourField)
{
    const std::vector<std::pair<double, std::string>> cases {
        {59.9, "[00:59] hi"},      {605.0, "[10:05] hi"},      {3599.99, "[59:59] hi"},
        {3600.0, "[1:00:00] hi"},  {3725.4, "[1:02:05] hi"},   {36000.0, "[10:00:00] hi"},
    };
    for (const auto& [start, expected] : cases) {
        EXPECT_EQ(TranscriptLines::line(segment(start, "", "hi")), expected) << start;
    }
}

TEST(TranscriptLines, SpeakerPartOnlyWhenNamedAndLinesJoinWithoutTrailingBreak)
{
    const std::vector<TimestampedSegment> segments {segment(5, "Remote", "hello"), segment(6, "", "there")};
    EXPECT_EQ(TranscriptLines::render(segments), "[00:05] Remote: hello\n[00:06] there");
    EXPECT_EQ(TranscriptLines::render({}), "");
}

TEST(TranscriptLines, NamesThatWouldBreakALineReadBackAsTheSameTurn)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"Ann\nLee", "Ann Lee"},
        {"Ann\r\nLee", "Ann Lee"},
        {"Dr: Who", "Dr:Who"},
        {"Plain", "Plain"},
    };
    for (const auto& [name, written] : cases) {
        const auto text = TranscriptLines::line(segment(12, name, "said something: twice"));
        const auto turns = TranscriptTurnParser::parse(text);
        ASSERT_EQ(turns.size(), 1U) << text;
        EXPECT_EQ(turns[0].speaker, written);
        EXPECT_EQ(turns[0].text, "said something: twice");
    }
}

TEST(TranscriptLines, ContextNamesTheJobTheWayLogsAndFoldersDo)
{
    auto job = PipelineJob::make("Weekly", "Zoom", {});
    job.id = QUuid("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}");
    const auto context = JobContext::from(job);
    EXPECT_EQ(context.shortID, "0a1b2c3d");
    EXPECT_EQ(context.workspace, WorkspaceID::personal());
    EXPECT_EQ(TranscriptLines::workFolderName(job.id), "pipeline_0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(userMessage(PipelineError::missingMixPath), "Single-source job missing mixPath");
    EXPECT_EQ(userMessage(PipelineError::noMixAudioForDiarization), "No mix audio available for diarization");
}
