#include "MeetingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using meetingstest::at;
using meetingstest::rows;

OutputProvenance fullRecord()
{
    OutputProvenance record;
    record.contentKind = OutputContentKind::suggestedTitle;
    record.schemaVersion = 1;
    record.appVersion = "2.4";
    record.provider = "openAICompatible";
    record.model = "llama3.1";
    record.execution = OutputExecution::external;
    record.generatedAt = at(1'741'356'309);
    record.sourceTranscriptRevision = 3;
    record.titleSource = OutputTitleSource::aiSuggested;
    record.titleApplied = false;
    record.previousTitleSource = OutputTitleSource::manual;
    return record;
}

TEST(OutputProvenanceCodec, WritesSortedCompactDocuments)
{
    OutputProvenance minimal;
    minimal.contentKind = OutputContentKind::summary;
    EXPECT_EQ(OutputProvenanceCodec::encode(minimal).value(), R"({"contentKind":"summary","schemaVersion":1})");
    EXPECT_EQ(OutputProvenanceCodec::encode(fullRecord()).value(),
              R"({"appVersion":"2.4","contentKind":"suggested_title","execution":"external",)"
              R"("generatedAt":"2025-03-07T14:05:09Z","model":"llama3.1","previousTitleSource":"manual",)"
              R"("provider":"openAICompatible","schemaVersion":1,"sourceTranscriptRevision":3,)"
              R"("titleApplied":false,"titleSource":"ai_suggested"})");
    EXPECT_EQ(OutputProvenanceCodec::decode(OutputProvenanceCodec::encode(fullRecord()).value()).value(), fullRecord());

    OutputProvenance fractional = fullRecord();
    fractional.generatedAt = *fractional.generatedAt + std::chrono::milliseconds(250);
    const auto readBack = OutputProvenanceCodec::decode(OutputProvenanceCodec::encode(fractional).value()).value();
    EXPECT_EQ(readBack.generatedAt, fullRecord().generatedAt) << "whole seconds only";
}

TEST(OutputProvenanceCodec, ReadsLeniently)
{
    struct Case {
        const char* name;
        const char* document;
        bool readable;
    };
    const Case cases[] = {
        {"extra keys are ignored", R"({"contentKind":"transcript","schemaVersion":1,"extra":[1]})", true},
        {"null optional keys", R"({"contentKind":"transcript","schemaVersion":1,"model":null,"titleApplied":null})",
         true},
        {"another schema version", R"({"contentKind":"transcript","schemaVersion":2})", true},
        {"escaped slashes", R"({"contentKind":"transcript","schemaVersion":1,"model":"a\/b"})", true},
        {"unknown execution", R"({"contentKind":"transcript","schemaVersion":1,"execution":"cloud"})", false},
        {"string schema version", R"({"contentKind":"transcript","schemaVersion":"1"})", false},
        {"missing schema version", R"({"contentKind":"transcript"})", false},
        {"missing content kind", R"({"schemaVersion":1})", false},
        {"unknown title source", R"({"contentKind":"transcript","schemaVersion":1,"titleSource":"robot"})", false},
        {"fractional seconds",
         R"({"contentKind":"transcript","schemaVersion":1,"generatedAt":"2025-03-07T14:05:09.5Z"})", false},
        {"titleApplied as a number", R"({"contentKind":"transcript","schemaVersion":1,"titleApplied":1})", false},
        {"not JSON", "{", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = OutputProvenanceCodec::decode(c.document);
        EXPECT_EQ(decoded.has_value(), c.readable);
    }
    EXPECT_EQ(OutputProvenanceCodec::decode(R"({"contentKind":"summary","schemaVersion":2})")->schemaVersion, 2);
    EXPECT_EQ(OutputProvenanceCodec::decode(R"({"contentKind":"summary","schemaVersion":1,"model":"a\/b"})")->model,
              "a/b");
}

class ProvenanceRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        database = meetingstest::memoryDatabase();
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->upsert(meetingstest::meeting("M1", "m1"), {}, {}, {}, {}, {}, std::nullopt));
    }
    OutputProvenance record(OutputContentKind kind, const char* model)
    {
        OutputProvenance value;
        value.contentKind = kind;
        value.model = model;
        return value;
    }
    std::shared_ptr<MeetingsDatabase> database;
};

TEST_F(ProvenanceRows, ReplacingOneKindLeavesTheOthers)
{
    ASSERT_TRUE(database->replaceOutputProvenance("M1", record(OutputContentKind::transcript, "asr")));
    ASSERT_TRUE(database->replaceOutputProvenance("M1", record(OutputContentKind::summary, "first")));
    ASSERT_TRUE(database->replaceOutputProvenance("M1", record(OutputContentKind::summary, "second")));
    const auto stored = database->outputProvenance("M1");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ(stored->at(OutputContentKind::transcript).model, "asr");
    EXPECT_EQ(stored->at(OutputContentKind::summary).model, "second");
    EXPECT_TRUE(database->outputProvenance("nobody")->empty());

    const auto orphan = database->replaceOutputProvenance("nobody", record(OutputContentKind::summary, "x"));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().database.kind, DatabaseError::Kind::constraint) << "the meeting must exist";
}

TEST_F(ProvenanceRows, AKindMismatchDamagesTheWholeRead)
{
    ASSERT_TRUE(database->replaceOutputProvenance("M1", record(OutputContentKind::summary, "ok")));
    meetingstest::exec(*database, "INSERT INTO meeting_output_provenance VALUES "
                                  "('M1', 'transcript', '{\"contentKind\":\"summary\",\"schemaVersion\":1}')");
    const auto stored = database->outputProvenance("M1");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, MeetingsDatabaseError::Kind::invalidProvenance);
}

TEST_F(ProvenanceRows, TitleRewritesStartFromTheStoredRecord)
{
    const auto restore = [&] {
        return database->queue().write(
            [](Connection& connection) { return MeetingsDatabase::restoreTitleProvenance(connection, "M1"); });
    };
    // Without a stored record: a blank one with the initial source.
    ASSERT_TRUE(restore());
    OutputProvenance expected;
    expected.contentKind = OutputContentKind::suggestedTitle;
    expected.titleSource = OutputTitleSource::initial;
    expected.titleApplied = true;
    EXPECT_EQ(database->outputProvenance("M1")->at(OutputContentKind::suggestedTitle), expected);

    // After a record whose previous source is manual: manual comes back, the rest is kept.
    ASSERT_TRUE(database->replaceOutputProvenance("M1", fullRecord()));
    ASSERT_TRUE(restore());
    expected = fullRecord();
    expected.titleSource = OutputTitleSource::manual;
    expected.titleApplied = true;
    expected.previousTitleSource.reset();
    EXPECT_EQ(database->outputProvenance("M1")->at(OutputContentKind::suggestedTitle), expected);

    // A damaged title record reads as none and is replaced by a fresh one.
    meetingstest::exec(*database, "UPDATE meeting_output_provenance SET payload_json = 'garbage'");
    ASSERT_TRUE(restore());
    EXPECT_EQ(database->outputProvenance("M1")->at(OutputContentKind::suggestedTitle).titleSource,
              OutputTitleSource::initial);

    const auto wrongKind = database->queue().write([&](Connection& connection) {
        return MeetingsDatabase::rewriteTitleProvenance(connection, "M1", record(OutputContentKind::summary, "x"),
                                                        OutputTitleSource::manual, true, std::nullopt);
    });
    ASSERT_FALSE(wrongKind);
    EXPECT_EQ(wrongKind.error().kind, MeetingsDatabaseError::Kind::invalidProvenance);
}

TEST_F(ProvenanceRows, DeletingTheMeetingRemovesItsRecords)
{
    ASSERT_TRUE(database->replaceOutputProvenance("M1", record(OutputContentKind::summary, "x")));
    meetingstest::exec(*database, "DELETE FROM meeting WHERE id = 'M1'");
    EXPECT_EQ(rows(*database, "SELECT COUNT(*) FROM meeting_output_provenance"), meetingstest::Table({{"0"}}));
}

}  // namespace
