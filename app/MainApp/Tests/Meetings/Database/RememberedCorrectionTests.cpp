#include "FileDatabaseTest.h"

#include <gtest/gtest.h>

namespace {

using namespace meetingstest;
using Refusal = TerminologyPersistenceError::Kind;

TranscriptCorrectionRow correction(std::string id, std::string meetingID, TranscriptCorrectionOrigin origin,
                                   std::optional<std::string> entry = {}, std::optional<std::string> variant = {})
{
    TranscriptCorrectionRow row;
    row.id = std::move(id);
    row.meetingID = std::move(meetingID);
    row.turnIndex = 0;
    row.terminologyEntryID = std::move(entry);
    row.terminologyVariantID = std::move(variant);
    row.origin = origin;
    row.originalText = "cooper netties";
    row.replacementText = "Kubernetes";
    row.sourceUTF16Length = 14;
    row.correctedUTF16Length = 10;
    row.createdAt = at(4000);
    return row;
}

class RememberedCorrection : public FileDatabaseTest {
protected:
    void SetUp() override
    {
        FileDatabaseTest::SetUp();
        add(meeting("M1", "m1"), {turn("M1", 0, "Ann", "we run cooper netties"), turn("M1", 1, "Ben", "ok")});
        add(meeting("M2", "m2"), {turn("M2", 0, "Cy", "kubernetes again")});
        before = {"before", {turn("M1", 0, "Ann", "we run cooper netties"), turn("M1", 1, "Ben", "ok")}, {}, {}};
    }

    RememberTerminologyTranscriptRequest request(std::optional<std::string> replacing = {})
    {
        RememberTerminologyTranscriptRequest r;
        r.canonicalText = "Kubernetes";
        r.variants = {"cooper netties"};
        r.workspace = WorkspaceID::personal();
        r.slug = "m1";
        r.replacement = {"after",
                         {turn("M1", 0, "Ann", "we run Kubernetes"), turn("M1", 1, "Ben", "ok")},
                         {correction("C1", "M1", TranscriptCorrectionOrigin::manual)},
                         {}};
        r.rememberedCorrectionID = "C1";
        r.replacingTerminologyVariantID = std::move(replacing);
        r.entryID = "ENTRY";
        r.variantIDs = {"VARIANT"};
        return r;
    }
    RememberedTerminology remember(const RememberTerminologyTranscriptRequest& r, std::int64_t now = 5000)
    {
        auto result = database->rememberTerminologyAndReplaceTranscript(r, at(now));
        EXPECT_TRUE(result && *result) << (result ? "no meeting" : "");
        return result && *result ? **result : RememberedTerminology {};
    }
    void revert(const RememberedTerminologyOutcome& outcome, std::int64_t now = 6000)
    {
        const auto result = database->revertRememberedCorrection(outcome, "m1", before, at(now));
        ASSERT_TRUE(result && *result) << (result ? "no meeting" : "");
    }
    Table dictionary()
    {
        return query("SELECT e.id, e.is_enabled, e.updated_at, v.id, v.text FROM terminology_entry e "
                     "LEFT JOIN terminology_variant v ON v.entry_id = e.id ORDER BY e.rowid, v.rowid");
    }
    Table links() { return query("SELECT id, terminology_entry_id, terminology_variant_id FROM transcript_correction ORDER BY id"); }
    Table revision() { return query("SELECT transcript_revision, protocol_stale, transcript_md FROM meeting WHERE id = 'M1'"); }

    TranscriptReplacementPayload before;
};

TEST_P(RememberedCorrection, NewTermIsCreatedLinkedUndoneAndRedoneUnderItsIDs)
{
    const auto remembered = remember(request());
    EXPECT_TRUE(remembered.outcome.created);
    EXPECT_TRUE(remembered.outcome.changedDictionary());
    EXPECT_EQ(remembered.revision, (TranscriptRevisionState {1, 0, true}));
    EXPECT_EQ(dictionary(), Table({{"ENTRY", "1", "1970-01-01 01:23:20.000", "VARIANT", "cooper netties"}}));
    EXPECT_EQ(links(), Table({{"C1", "ENTRY", "VARIANT"}}));
    EXPECT_EQ(query("SELECT content FROM meeting_search WHERE meeting_search MATCH 'kubernetes' AND meeting_id = 'M1'"),
              Table({{"we run Kubernetes"}}))
        << "search rows follow the transcript";

    revert(remembered.outcome);
    EXPECT_TRUE(dictionary().empty());
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(revision(), Table({{"2", "1", "before"}})) << "undo raises the revision again";

    EXPECT_EQ(remember(request()).outcome, remembered.outcome) << "redo re-creates the same rows";
    EXPECT_EQ(links(), Table({{"C1", "ENTRY", "VARIANT"}}));
}

TEST_P(RememberedCorrection, KnownSpellingChangesNothingButStillLinks)
{
    const auto existing = database->createOrMergeTerminologyEntry("Kubernetes", {"Cooper Netties"},
                                                                  WorkspaceID::personal(), true, at(1000)).value();
    const auto remembered = remember(request());
    EXPECT_FALSE(remembered.outcome.changedDictionary());
    EXPECT_EQ(remembered.entry, existing);
    EXPECT_EQ(links(), Table({{"C1", existing.entry.id, existing.entry.variants[0].id}}));
    EXPECT_EQ(remembered.revision.transcriptRevision, 1);
}

TEST_P(RememberedCorrection, PausedTermIsResumedAndPausedAgainOnUndo)
{
    const auto existing = database->createOrMergeTerminologyEntry("Kubernetes", {"kube"}, WorkspaceID::personal(),
                                                                  false, at(1000)).value();
    const auto remembered = remember(request());
    EXPECT_TRUE(remembered.outcome.reenabled);
    EXPECT_EQ(remembered.outcome.insertedVariantIDs, (std::vector<std::string> {"VARIANT"}));
    revert(remembered.outcome);
    EXPECT_EQ(dictionary(), Table({{existing.entry.id, "0", "1970-01-01 01:23:20.000", existing.entry.variants[0].id,
                                    "kube"}}))
        << "paused again; updated_at stays as the remembering wrote it";
}

TEST_P(RememberedCorrection, TakeOverIsUndoneWithTheFormerEntryAndOtherMeetingsLinks)
{
    const auto owner = database->createOrMergeTerminologyEntry("Cooper", {"cooper netties"}, WorkspaceID::personal(),
                                                               true, at(1000)).value();
    const std::string variantID = owner.entry.variants[0].id;
    sql("INSERT INTO transcript_correction VALUES ('K2', 'M2', 0, '" + owner.entry.id + "', '" + variantID
        + "', 'terminology', 'cooper netties', 'Cooper', 0, 1, 0, 1, '2024-01-01 00:00:00.000')");
    const Table dictionaryBefore = dictionary();

    const auto remembered = remember(request(variantID));
    ASSERT_TRUE(remembered.outcome.taken);
    EXPECT_TRUE(remembered.outcome.taken->entry);
    EXPECT_EQ(dictionary(), Table({{"ENTRY", "1", "1970-01-01 01:23:20.000", "VARIANT", "cooper netties"}}));
    EXPECT_EQ(links(), Table({{"C1", "ENTRY", "VARIANT"}, {"K2", "NULL", "NULL"}}));

    revert(remembered.outcome);
    EXPECT_EQ(dictionary(), dictionaryBefore);
    EXPECT_EQ(links(), Table({{"K2", owner.entry.id, variantID}}));
}

TEST_P(RememberedCorrection, RefusalsWriteNothing)
{
    database->createOrMergeTerminologyEntry("Docker", {"dokker"}, WorkspaceID::personal(), true, at(1000)).value();
    struct Case {
        const char* name;
        std::function<void(RememberTerminologyTranscriptRequest&)> change;
        MeetingsDatabaseError::Kind kind;
        Refusal refusal;
    };
    const Case cases[] = {
        {"no variants", [](auto& r) { r.variants.clear(); }, MeetingsDatabaseError::Kind::terminologyRefused,
         Refusal::invalidRememberedCorrection},
        {"correction missing", [](auto& r) { r.rememberedCorrectionID = "NOPE"; },
         MeetingsDatabaseError::Kind::terminologyRefused, Refusal::invalidRememberedCorrection},
        {"made by the dictionary",
         [](auto& r) { r.replacement.corrections[0].origin = TranscriptCorrectionOrigin::terminology; },
         MeetingsDatabaseError::Kind::terminologyRefused, Refusal::invalidRememberedCorrection},
        {"already linked", [](auto& r) { r.replacement.corrections[0].terminologyEntryID = "X"; },
         MeetingsDatabaseError::Kind::terminologyRefused, Refusal::invalidRememberedCorrection},
        {"spelling of another term", [](auto& r) { r.variants = {"Dokker"}; },
         MeetingsDatabaseError::Kind::terminologyRefused, Refusal::variantConflict},
        {"turn of another meeting", [](auto& r) { r.replacement.turns[1].meetingID = "M2"; },
         MeetingsDatabaseError::Kind::malformedTranscript, Refusal::duplicateVariant},
    };
    const Table dictionaryBefore = dictionary();
    const Table revisionBefore = revision();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request();
        c.change(r);
        const auto refused = database->rememberTerminologyAndReplaceTranscript(r, at(5000));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, c.kind) << refused.error();
        if (c.kind == MeetingsDatabaseError::Kind::terminologyRefused) {
            EXPECT_EQ(refused.error().terminologyRefusal.kind, c.refusal);
        }
        EXPECT_EQ(dictionary(), dictionaryBefore);
        EXPECT_EQ(revision(), revisionBefore);
    }
    auto unknown = request();
    unknown.slug = "nope";
    EXPECT_EQ(database->rememberTerminologyAndReplaceTranscript(unknown, at(5000)).value(), std::nullopt);
    EXPECT_EQ(database->revertRememberedCorrection({}, "nope", before, at(5000)).value(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Storage, RememberedCorrection, ::testing::Values(Storage::plaintext, Storage::encrypted),
                         storageName);

}  // namespace
