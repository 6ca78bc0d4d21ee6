#include "Meetings/Operations/MeetingExporter.h"

#include "Audio/Store/RecordingStore.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class MeetingExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {4, 4, 4};
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
    }

    MeetingRow store(std::optional<std::string> summary, std::optional<std::string> transcript)
    {
        MeetingRow row;
        row.id = "ID-1";
        row.slug = "2026-03-04-standup";
        row.title = "Standup";
        row.protocolMD = std::move(summary);
        row.transcriptMD = std::move(transcript);
        row.protocolStale = true;
        EXPECT_TRUE(db->upsert(row, {}, {}, {}, {}, {}, std::nullopt));
        return row;
    }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;
};

TEST_F(MeetingExporterTest, WritesTheSummaryWithItsCommentAndTheTranscriptAsStored)
{
    store("# Standup\n", "[00:01] Me: hello\r\n[00:02] You: hi");
    OutputProvenance summary;
    summary.contentKind = OutputContentKind::summary;
    summary.appVersion = "1.2.0";
    summary.provider = "llama";
    summary.model = "org/model-7b";
    summary.execution = OutputExecution::local;
    summary.generatedAt = jsonenc::Timestamp {std::chrono::milliseconds(1'740'824'130'900)};
    summary.sourceTranscriptRevision = 2;
    ASSERT_TRUE(db->replaceOutputProvenance("ID-1", summary));
    OutputProvenance title;
    title.contentKind = OutputContentKind::suggestedTitle;
    title.titleSource = OutputTitleSource::aiSuggested;
    title.titleApplied = true;
    ASSERT_TRUE(db->replaceOutputProvenance("ID-1", title));

    const fs::path out = folder / "export" / "deeper";
    const auto written = MeetingExporter::exportMeeting("2026-03-04-standup", *db, out);
    ASSERT_TRUE(written) << written.error().userMessage();
    EXPECT_EQ(*written, (std::vector {out / "2026-03-04-standup.md", out / "2026-03-04-standup.txt"}));
    EXPECT_EQ(contents((*written)[0]),
              "# Standup\n\n<!-- tallyhollow-provenance:v1 {\"appVersion\":\"1.2.0\",\"contentKind\":\"summary\","
              "\"editedInTallyhollow\":false,\"execution\":\"local\",\"generatedAt\":\"2025-03-01T10:15:30Z\","
              "\"model\":\"org\\/model-7b\",\"provider\":\"llama\",\"schemaVersion\":1,\"sourceTranscriptRevision\":2,"
              "\"summaryStale\":true,\"titleApplied\":true,\"titleSource\":\"ai_suggested\"} -->\n");
    EXPECT_EQ(contents((*written)[1]), "[00:01] Me: hello\r\n[00:02] You: hi");
    for (const fs::path& file : *written) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U);
    }

    // Again into the same folder: the files are replaced.
    OutputProvenance bare;
    bare.contentKind = OutputContentKind::summary;
    ASSERT_TRUE(db->replaceOutputProvenance("ID-1", bare));
    ASSERT_TRUE(MeetingExporter::exportMeeting("2026-03-04-standup", *db, out));
    EXPECT_NE(contents((*written)[0]).find("\"model\":\"unknown\""), std::string::npos);
}

TEST_F(MeetingExporterTest, WhatThereIsToExport)
{
    const auto row = store("  \n\t", "text");
    const fs::path out = folder / "out";
    const auto onlyTranscript = MeetingExporter::exportRow(row, {}, out);
    ASSERT_TRUE(onlyTranscript);
    EXPECT_EQ(*onlyTranscript, std::vector {out / "2026-03-04-standup.txt"});

    MeetingRow empty = row;
    empty.transcriptMD.reset();
    const auto nothing = MeetingExporter::exportRow(empty, {}, folder / "none");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().userMessage(), "This meeting has no summary or transcript to export.");
    EXPECT_FALSE(fs::exists(folder / "none"));

    const auto comment = MeetingExporter::provenanceComment(row, std::nullopt, std::nullopt);
    EXPECT_EQ(*comment, "<!-- tallyhollow-provenance:v1 {\"appVersion\":\"unknown\",\"contentKind\":\"summary\","
                        "\"editedInTallyhollow\":false,\"execution\":\"unknown\",\"generatedAt\":\"unknown\","
                        "\"model\":\"unknown\",\"provider\":\"unknown\",\"schemaVersion\":1,"
                        "\"sourceTranscriptRevision\":\"unknown\",\"summaryStale\":true,\"titleApplied\":\"unknown\","
                        "\"titleSource\":\"unknown\"} -->");

    const RecordingStore recordings(folder / "Meetings", nullptr);
    EXPECT_EQ(MeetingExporter::exportAudio("2026-03-04-standup", *db, recordings, out).error().userMessage(),
              "This meeting has no recording to export.");
    EXPECT_EQ(MeetingExporter::exportMeeting("gone", *db, out).error().userMessage(),
              "This meeting is no longer in the library.");
    EXPECT_EQ(MeetingExporter::exportAudio("gone", *db, recordings, out).error().userMessage(),
              "This meeting is no longer in the library.");
}

}  // namespace
