#include "PeopleTestSupport.h"

#include <bit>
#include <limits>
#include <regex>

using namespace peopletest;

namespace {


SpeakerProfileWriteContext context(jsonenc::Timestamp now, std::map<std::string, SpeakerAuthorityRecord> authorities = {},
                                   std::optional<PersonDeletionReason> reason = std::nullopt)
{
    return SpeakerProfileWriteContext {std::move(authorities), reason, {}, now, std::nullopt};
}

class SpeakerProfilesTest : public EncryptedDatabaseTest {
protected:
    // A person of the older 32-hex form, as the migration made them.
    void backfilledPerson(const std::string& id, const std::string& workspace = "personal")
    {
        sql("INSERT INTO person (id, workspace_id, created_at, basis_type, basis_recorded_at) VALUES ('" + id +
            "', '" + workspace + "', '2024-01-01 00:00:00.000', 'pre-attestation-backfill', '2024-01-01 00:00:00.000')");
    }
    std::vector<StoredSpeaker> load(const WorkspaceID& workspace = personal)
    {
        auto read = people::loadSpeakerProfiles(*database, workspace);
        EXPECT_TRUE(read) << (read ? "" : read.error().detail);
        return read ? *read : std::vector<StoredSpeaker> {};
    }
    void replace(const std::vector<StoredSpeaker>& speakers, const SpeakerProfileWriteContext& writeContext,
                 const WorkspaceID& workspace = personal)
    {
        const auto written = people::replaceSpeakerProfiles(*database, speakers, workspace, writeContext);
        ASSERT_TRUE(written) << written.error().detail;
    }
    Table persons() { return query("SELECT id, workspace_id, deleted_at, deleted_reason, merged_into FROM person ORDER BY id"); }
};

}  // namespace

TEST_F(SpeakerProfilesTest, WrittenVoicesReadBackWholeWithTheirNewPersons)
{
    const Embedding awkward {0.1F, -0.0F, std::numeric_limits<float>::denorm_min(), 1.0F / 3.0F,
                             std::numeric_limits<float>::max()};
    auto bea = voice("Bea");
    bea.embeddings = {awkward, {}, {2, 3}};
    bea.centroid = Embedding {};  // empty, not absent
    bea.centroidSampleCount = 2;
    bea.lastUsed = at(1'700'000'000) + 123ms;
    bea.useCount = 9;
    bea.legacyBaseline = SpeakerVoiceBaseline {{{1, 2}}, Embedding {1, 2}, 1, at(1'600'000'000), 4};
    bea.confirmations = {{"m2|S1", "m2", "S1", awkward, 12.5, at(1'700'000'000)},
                         {"loose", std::nullopt, "S9", {}, 0.25, at(1'690'000'000)}};
    auto ann = voice("Ann");
    ann.isSynthetic = true;
    ann.embeddings = {{1}};

    const auto attested = attestation(at(1'650'000'000) + 5ms);
    replace({bea, ann}, context(at(1'700'000'500), {{"Bea", attested}}));

    const auto read = load();
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0].name, "Ann");  // by name
    auto expectedBea = bea;
    expectedBea.personID = read[1].personID;
    EXPECT_EQ(read[1], expectedBea);
    ASSERT_TRUE(read[1].centroid);
    EXPECT_TRUE(read[1].centroid->empty());
    const auto bits = [](const Embedding& values) {
        std::vector<std::uint32_t> result;
        for (const float value : values) {
            result.push_back(std::bit_cast<std::uint32_t>(value));
        }
        return result;
    };
    EXPECT_EQ(bits(read[1].embeddings[0]), bits(awkward));
    EXPECT_EQ(bits(read[1].confirmations[0].embedding), bits(awkward));

    const std::regex lowerUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    ASSERT_TRUE(read[0].personID && read[1].personID);
    EXPECT_TRUE(std::regex_match(*read[0].personID, lowerUuid)) << *read[0].personID;
    EXPECT_TRUE(std::regex_match(*read[1].personID, lowerUuid)) << *read[1].personID;
    const char* columns = "SELECT workspace_id, created_at, basis_type, basis_recorded_at, basis_evidence, "
                          "consent_text_version, attestation_text, created_app_version, last_used_at, deleted_at "
                          "FROM person WHERE id = ?";
    EXPECT_EQ(query(columns, {*read[1].personID}),
              (Table {{"personal", "2023-11-14 22:21:40.000", "operator-attestation", "2022-04-15 05:20:00.005",
                       "signed form", "4", attested.attestationText, "2.4", "2023-11-14 22:13:20.123", "NULL"}}));
    EXPECT_EQ(query(columns, {*read[0].personID}),
              (Table {{"personal", "2023-11-14 22:21:40.000", "synthetic-debug", "2023-11-14 22:21:40.000", "NULL", "0",
                       "NULL", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(people::speakerProfileCount(*database, personal), 2);
    EXPECT_EQ(people::speakerProfileCount(*database, work), 0);
}

TEST_F(SpeakerProfilesTest, AVoiceWithoutABasisOrWithATombstoneIsLeftOut)
{
    backfilledPerson("0123456789abcdef0123456789abcdef");
    sql("UPDATE person SET deleted_at = '2024-02-01 00:00:00.000', deleted_reason = 'forgotten'");
    const auto now = at(1'700'000'000);
    auto synth = voice("Synth");
    synth.isSynthetic = true;
    struct Case {
        const char* name;
        StoredSpeaker speaker;
        std::map<std::string, SpeakerAuthorityRecord> authorities;
        const char* logged;
    };
    const Case cases[] = {
        {"new voice without attestation", voice("Cy"), {}, "profile_write_refused attested=false"},
        {"tombstoned person, even when attested", voice("Cy", "0123456789abcdef0123456789abcdef"),
         {{"Cy", attestation(now)}}, "profile_write_refused attested=true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogCapture log("com.tallyhollow.SpeakerProfiles");
        replace({c.speaker, synth}, context(now, c.authorities));
        EXPECT_EQ(log.lines(), (std::vector<std::string> {c.logged}));
        ASSERT_EQ(load().size(), 1U);
        EXPECT_EQ(load()[0].name, "Synth");
    }
    // The tombstone is still one, with its first time and reason.
    EXPECT_EQ(query("SELECT deleted_at, deleted_reason FROM person WHERE id = '0123456789abcdef0123456789abcdef'"),
              (Table {{"2024-02-01 00:00:00.000", "forgotten"}}));

    // A person id that matches no row gets a freshly minted person when there is a basis.
    replace({voice("Cy", "gone"), synth}, context(now, {{"Cy", attestation(now)}}));
    EXPECT_NE(load()[0].personID, "gone");
}

TEST_F(SpeakerProfilesTest, StoredRowsReadLeniently)
{
    backfilledPerson("0123456789abcdef0123456789abcdef");
    sql("INSERT INTO speaker_profile (workspace_id, name, person_id, centroid) VALUES ('personal', 'Ann', "
        "'0123456789abcdef0123456789abcdef', zeroblob(1023))");
    sql("INSERT INTO speaker_recent_sample VALUES ('personal', 'Ann', 5, X'0000A040'), "
        "('personal', 'Ann', 0, X'0000803F'), ('personal', 'Ann', 2, zeroblob(3))");
    sql("INSERT INTO speaker_profile (workspace_id, name, person_id, legacy_baseline_json) VALUES ('personal', "
        "'Bob', '0123456789abcdef0123456789abcdef', '{\"embeddings\":[]}')");
    const LogCapture log("com.tallyhollow.SpeakerProfiles");
    const auto read = load();
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0].centroid, Embedding {});
    EXPECT_EQ(read[0].embeddings, (std::vector<Embedding> {{1.0F}, {}, {5.0F}}));
    EXPECT_EQ(read[0].personID, "0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(read[1].legacyBaseline);
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_TRUE(log.lines()[0].starts_with("speaker_baseline_decode_failed name=<private> error="));
}

TEST_F(SpeakerProfilesTest, ABaselineThatCannotBeWrittenIsDroppedAndTheVoiceKept)
{
    auto ann = voice("Ann");
    ann.isSynthetic = true;
    ann.legacyBaseline = SpeakerVoiceBaseline {{{std::numeric_limits<float>::infinity()}}, std::nullopt, 0,
                                               std::nullopt, 0};
    const LogCapture log("com.tallyhollow.SpeakerProfiles");
    replace({ann}, context(at(1'700'000'000)));
    EXPECT_EQ(query("SELECT name, legacy_baseline_json FROM speaker_profile"), (Table {{"Ann", "NULL"}}));
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_TRUE(log.lines()[0].starts_with("speaker_baseline_encode_failed name=<private> error="));
}

TEST_F(SpeakerProfilesTest, PersonsFollowTheirVoicesAndBecomeTombstones)
{
    const auto now = at(1'700'000'000);
    auto ann = voice("Ann");
    ann.isSynthetic = true;
    ann.lastUsed = now;
    auto ben = voice("Ben");
    ben.isSynthetic = true;
    replace({ann}, context(now), work);
    replace({ben}, context(now));
    const std::string annPerson = *load(work)[0].personID;
    const std::string benPerson = *load()[0].personID;

    // Ann's voice is written into personal: her person moves with it, and a voice without a last
    // use clears the person's.
    ann.personID = annPerson;
    ann.lastUsed.reset();
    replace({load()[0], ann}, context(now + 1s));
    EXPECT_EQ(query("SELECT workspace_id, last_used_at, deleted_at FROM person WHERE id = ?", {annPerson}),
              (Table {{"personal", "NULL", "NULL"}}));

    // Work's empty list does not tombstone Ann, whose voice now lives in personal.
    replace({}, context(now + 2s), work);
    EXPECT_EQ(query("SELECT count(*) FROM person WHERE deleted_at IS NULL"), (Table {{"2"}}));

    // Ben merged into Ann: tombstoned once, reason "merged", merged_into Ann.
    auto merge = context(now + 3s);
    merge.mergedInto = {{benPerson, annPerson}, {annPerson, benPerson}};  // a live person is left alone
    replace({load()[0]}, merge);
    EXPECT_EQ(query("SELECT id, deleted_at, deleted_reason, merged_into FROM person ORDER BY deleted_at IS NULL"),
              (Table {{benPerson, "2023-11-14 22:13:23.000", "merged", annPerson}, {annPerson, "NULL", "NULL", "NULL"}}));

    // No reason in the context stores "forgotten"; a second tombstoning keeps the first time.
    replace({}, context(now + 4s));
    replace({}, context(now + 5s, {}, PersonDeletionReason::expired));
    EXPECT_EQ(query("SELECT deleted_at, deleted_reason FROM person WHERE id = ?", {annPerson}),
              (Table {{"2023-11-14 22:13:24.000", "forgotten"}}));
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(query("SELECT count(*) FROM speaker_recent_sample"), (Table {{"0"}}));
}

TEST_F(SpeakerProfilesTest, TombstoningCountsOnlyWhatItMarked)
{
    backfilledPerson("aa");
    backfilledPerson("bb");
    sql("UPDATE person SET deleted_at = '2024-01-02 00:00:00.000', deleted_reason = 'forgotten' WHERE id = 'bb'");
    auto merge = context(at(1'700'000'000), {}, PersonDeletionReason::meetingDeleted);
    merge.mergedInto = {{"bb", "aa"}};
    const auto marked = database->queue().write(
        [&](Connection& connection) { return people::tombstoneUnreferencedPersons(merge, connection); });
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(persons(), (Table {{"aa", "personal", "2023-11-14 22:13:20.000", "meeting-deleted", "NULL"},
                                 {"bb", "personal", "2024-01-02 00:00:00.000", "merged", "aa"}}));
}

TEST_F(SpeakerProfilesTest, AFailedWriteLeavesVoicesAndPersonsAsTheyWere)
{
    auto ann = voice("Ann");
    ann.isSynthetic = true;
    replace({ann}, context(at(1'700'000'000)));
    const auto voicesBefore = load();
    const auto personsBefore = persons();
    auto dup = voice("Bo");
    dup.isSynthetic = true;
    const auto written =
        people::replaceSpeakerProfiles(*database, {dup, dup}, personal, context(at(1'700'000'100)));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, DatabaseError::Kind::constraint);
    EXPECT_EQ(load(), voicesBefore);
    EXPECT_EQ(persons(), personsBefore);
}

TEST_F(SpeakerProfilesTest, AMutationEndsAsAWholeWriteWouldWhateverItChanged)
{
    // Only the voices a mutation changes are rewritten: renamed, dropped, changed and added
    // voices must read back exactly as the changed list, the untouched one as it was.
    std::vector<StoredSpeaker> speakers;
    for (const char* name : {"Ann", "Ben", "Cy", "Dee"}) {
        auto speaker = voice(name);
        speaker.isSynthetic = true;
        speaker.embeddings = {{1, 2}, {3, 4}};
        speaker.confirmations = {{std::string(name) + "|S1", "m1", "S1", {1, 2}, 4, at(1'700'000'000)},
                                 {std::string(name) + "|S2", "m2", "S2", {3, 4}, 4, at(1'700'000'001)}};
        speakers.push_back(std::move(speaker));
    }
    replace(speakers, context(at(1'700'000'000)));
    const auto stored = load();
    const auto annPerson = stored[0].personID;

    auto expected = stored;
    expected[0].name = "Ana";                            // renamed: keeps its person
    expected[1].confirmations.pop_back();                // changed
    expected[1].embeddings.pop_back();
    expected.erase(expected.begin() + 2);                // Cy dropped; Dee untouched
    auto eve = voice("Eve");
    eve.isSynthetic = true;
    expected.push_back(eve);                             // added
    const auto mutated = people::mutateSpeakerProfiles(*database, personal, context(at(1'700'000'100)),
                                                       [&](std::vector<StoredSpeaker>& list) { list = expected; });
    ASSERT_TRUE(mutated) << mutated.error().detail;

    const auto read = load();
    ASSERT_EQ(read.size(), 4U);
    expected.back().personID = read[3].personID;  // minted for Eve
    std::ranges::sort(expected, {}, &StoredSpeaker::name);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read[0].personID, annPerson);
    EXPECT_EQ(query("SELECT count(*) FROM speaker_confirmation WHERE name = 'Cy'"), (Table {{"0"}}));
    EXPECT_EQ(query("SELECT count(*) FROM person WHERE deleted_at IS NOT NULL"), (Table {{"1"}}));  // Cy's
}

TEST_F(SpeakerProfilesTest, TheStoreOfAWorkspaceSeesOnlyItsOwnVoices)
{
    WorkspaceScopedProfileStore personalStore(database, personal);
    WorkspaceScopedProfileStore workStore(database, work);
    EXPECT_TRUE(workStore.isPersistent());
    auto ann = voice("Ann");
    ann.isSynthetic = true;
    auto ben = voice("Ben");
    ben.isSynthetic = true;
    ASSERT_TRUE(personalStore.replaceSpeakerProfiles({ann}, context(at(1'700'000'000))));
    ASSERT_TRUE(workStore.replaceSpeakerProfiles({ben}, context(at(1'700'000'000))));
    EXPECT_EQ(personalStore.loadSpeakerProfiles()->at(0).name, "Ann");
    EXPECT_EQ(workStore.loadSpeakerProfiles()->size(), 1U);

    const auto count = workStore.mutate(context(at(1'700'000'100)), [&](std::vector<StoredSpeaker>& speakers) {
        speakers.push_back(ann);
        return speakers.size();
    });
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(workStore.loadSpeakerProfiles()->size(), 2U);
    EXPECT_EQ(personalStore.loadSpeakerProfiles()->size(), 1U);
}

TEST_F(SpeakerProfilesTest, ExpiryRemovesIdleVoicesInEveryWorkspace)
{
    const auto cutoff = at(1'700'000'000);
    const auto dated = [](std::string name, std::optional<jsonenc::Timestamp> lastUsed) {
        auto speaker = voice(std::move(name));
        speaker.isSynthetic = true;
        speaker.lastUsed = lastUsed;
        return speaker;
    };
    replace({dated("At cut-off", cutoff), dated("Idle", cutoff - 1s), dated("Kept", cutoff + 1s)}, context(cutoff));
    replace({dated("Idle", std::nullopt), dated("Recent", cutoff + 10s)}, context(cutoff), work);
    // A third workspace where nothing expires holds a voice a rewrite would drop (no person):
    // it must not be rewritten.
    sql("INSERT INTO workspace VALUES ('quiet', 'Quiet', 'teal', 2, '2024-01-01 00:00:00.000', "
        "'2024-01-01 00:00:00.000')");
    backfilledPerson("cc", "quiet");
    sql("INSERT INTO speaker_profile (workspace_id, name, person_id, last_used) VALUES ('quiet', 'Old friend', 'cc', "
        "'2030-01-01 00:00:00.000')");
    sql("UPDATE person SET deleted_at = '2024-01-01 00:00:00.000' WHERE id = 'cc'");

    const auto removed = people::expireSpeakerProfiles(*database, cutoff, cutoff + 1h);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, (std::vector<std::string> {"Idle"}));
    std::vector<std::string> left;
    for (const WorkspaceID& workspace : {personal, work, WorkspaceID {"quiet"}}) {
        for (const auto& speaker : load(workspace)) {
            left.push_back(speaker.name);
        }
    }
    EXPECT_EQ(left, (std::vector<std::string> {"At cut-off", "Kept", "Recent", "Old friend"}));
    EXPECT_EQ(query("SELECT count(*) FROM person WHERE deleted_reason = 'expired' AND deleted_at = ?",
                    {std::string("2023-11-14 23:13:20.000")}),
              (Table {{"2"}}));
}
