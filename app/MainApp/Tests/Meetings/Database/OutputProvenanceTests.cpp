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

TEST(OutputExportMetadata, UnrecordedValuesAreUnknownAndKindDecidesEditedAndStale)
{
    MeetingRow row = meetingstest::meeting("M1", "s");
    row.protocolStale = true;
    const auto bare = OutputExportMetadata::make(row, OutputContentKind::summary, std::nullopt, std::nullopt);
    EXPECT_EQ(OutputProvenanceCodec::encodeExport(bare).value(),
              R"({"appVersion":"unknown","contentKind":"summary","editedInTallyhollow":false,"execution":"unknown",)"
              R"("generatedAt":"unknown","model":"unknown","provider":"unknown","schemaVersion":1,)"
              R"("sourceTranscriptRevision":"unknown","summaryStale":true,"titleApplied":"unknown","titleSource":"unknown"})");

    // The given kind and version win over the record's own; title fields come from the title record.
    OutputProvenance other = fullRecord();
    other.schemaVersion = 4;
    OutputProvenance title;
    title.contentKind = OutputContentKind::suggestedTitle;
    title.titleSource = OutputTitleSource::manual;
    const auto full = OutputExportMetadata::make(row, OutputContentKind::summary, other, title);
    EXPECT_EQ(full.contentKind, OutputContentKind::summary);
    EXPECT_EQ(full.schemaVersion, 1);
    EXPECT_EQ(full.generatedAt, OutputKnownValue<std::string>::known("2025-03-07T14:05:09Z"));
    EXPECT_EQ(full.sourceTranscriptRevision, OutputKnownValue<std::int64_t>::known(3));
    EXPECT_EQ(full.titleSource, OutputKnownValue<OutputTitleSource>::known(OutputTitleSource::manual));
    EXPECT_EQ(full.titleApplied, OutputKnownValue<bool>::unknown());
    EXPECT_EQ(OutputProvenanceCodec::decodeExport(OutputProvenanceCodec::encodeExport(full).value()).value(), full);

    const struct {
        std::int64_t revision;
        OutputContentKind kind;
        OutputKnownValue<bool> edited;
        OutputKnownValue<bool> stale;
    } kinds[] = {
        {0, OutputContentKind::transcript, OutputKnownValue<bool>::known(false), OutputKnownValue<bool>::unknown()},
        {3, OutputContentKind::transcript, OutputKnownValue<bool>::known(true), OutputKnownValue<bool>::unknown()},
        {3, OutputContentKind::suggestedTitle, OutputKnownValue<bool>::unknown(), OutputKnownValue<bool>::unknown()},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.revision);
        row.transcriptRevision = k.revision;
        const auto metadata = OutputExportMetadata::make(row, k.kind, std::nullopt, std::nullopt);
        EXPECT_EQ(metadata.editedInTallyhollow, k.edited);
        EXPECT_EQ(metadata.summaryStale, k.stale);
    }
}

TEST(OutputExportMetadata, TheDocumentCannotEndTheCommentItTravelsIn)
{
    OutputExportMetadata metadata;
    metadata.model = OutputKnownValue<std::string>::known("evil/x --> <script>");
    metadata.provider = OutputKnownValue<std::string>::known("unknown");
    const std::string document = OutputProvenanceCodec::encodeExport(metadata).value();
    EXPECT_EQ(document.find('>'), std::string::npos) << document;
    EXPECT_NE(document.find(R"("model":"evil\/x --\u003e <script\u003e")"), std::string::npos) << document;
    const auto read = OutputProvenanceCodec::decodeExport(document).value();
    EXPECT_EQ(read.model, metadata.model);
    EXPECT_EQ(read.provider, OutputKnownValue<std::string>::unknown()) << "a known \"unknown\" reads back as unknown";

    auto missing = nlohmann::json::parse(document);
    missing.erase("titleApplied");
    EXPECT_FALSE(OutputProvenanceCodec::decodeExport(missing.dump()));
}

}  // namespace
