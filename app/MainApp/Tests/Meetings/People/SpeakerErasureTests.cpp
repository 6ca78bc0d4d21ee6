#include "PeopleTestSupport.h"

#include "Meetings/People/SpeakerErasure.h"

using namespace peopletest;

namespace {


class SpeakerErasureTest : public EncryptedDatabaseTest {
protected:
    void SetUp() override
    {
        EncryptedDatabaseTest::SetUp();
        // m1: Ann speaks, Speaker 1 and 2 are taken, the summary names Ann and Anna.
        auto m1 = meeting("M1", "m1");
        m1.protocolMD = "Ann agreed. Anna disagreed; Ann's plan stands.";
        add(m1, {turn("M1", 0, "Ann", "Hello, I am Ann"), turn("M1", 1, "Speaker 1", "Ann is right"),
                 turn("M1", 2, "Speaker 2", "Yes"), turn("M1", 3, "Ann", "Thanks")});
        // m2: Ann speaks; its summary does not name her.
        auto m2 = meeting("M2", "m2");
        m2.protocolMD = "Budget review.";
        add(m2, {turn("M2", 0, "Ann", "Numbers"), turn("M2", 1, "Anna", "More numbers")});
        // m3: Ann is only named in the summary.
        auto m3 = meeting("M3", "m3");
        m3.protocolMD = "Ann will follow up.";
        add(m3, {turn("M3", 0, "Bob", "Hi")});
        // w1: the same name in another workspace.
        auto w1 = meeting("W1", "w1");
        w1.workspaceID = "work";
        add(w1, {turn("W1", 0, "Ann", "Elsewhere")});
    }

    void savedVoices(const WorkspaceID& workspace, std::vector<std::string> names)
    {
        std::vector<StoredSpeaker> speakers;
        for (auto& name : names) {
            auto speaker = voice(std::move(name));
            speaker.isSynthetic = true;
            speakers.push_back(std::move(speaker));
        }
        ASSERT_TRUE(people::replaceSpeakerProfiles(*database, speakers, workspace,
                                                   SpeakerProfileWriteContext {{}, {}, {}, at(1'600'000'000), {}}));
    }
};

}  // namespace

TEST_F(SpeakerErasureTest, ForgettingRelabelsTheWorkspaceAndRemovesWhatNamesThePerson)
{
    savedVoices(personal, {"Ann", "Anna"});
    savedVoices(work, {"Ann"});
    sql("INSERT INTO recognition_event (job_id, meeting_title, track, label, auto_name, user_name, action, "
        "top_candidates, occurred_at, workspace_id) VALUES "
        "('J', 't', 'app', 'a', 'Ann', NULL, 'skipped', NULL, '2024-01-01 00:00:00.000', 'personal'), "
        "('J', 't', 'app', 'b', NULL, 'Ann', 'added', NULL, '2024-01-01 00:00:00.000', 'personal'), "
        "('J', 't', 'app', 'c', 'Bob', 'Bob', 'accepted', '[{\"name\":\"Ann\",\"sample\":0.3}]', "
        "'2024-01-01 00:00:00.000', 'personal'), "
        "('J', 't', 'app', 'd', 'Anna', 'Anna', 'accepted', '[{\"name\":\"Anna\",\"sample\":0.3}]', "
        "'2024-01-01 00:00:00.000', 'personal'), "
        "('J', 't', 'app', 'e', 'Ann', 'Ann', 'accepted', NULL, '2024-01-01 00:00:00.000', 'work')");
    sql("INSERT INTO speaker_profile_repair (id, meeting_id, payload_json, status, created_at, updated_at) VALUES "
        "('r1', 'M2', '{\"mapping\":{\"S1\":\"Ann\"}}', 'pending', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000'), "
        "('r2', 'M2', '{\"attestations\":{\"Ann\":{}}}', 'failed', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000'), "
        "('r3', 'M2', '{\"mapping\":{\"S1\":\"Anna\"}}', 'pending', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000'), "
        "('r4', 'W1', '{\"mapping\":{\"S1\":\"Ann\"}}', 'pending', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");
    ASSERT_TRUE(database->saveSpeakerReview(
        "M1",
        std::vector<SpeakerReviewRecord> {{"S1", TranscriptSourceTrack::single, "Ann", "Ann", {}, 0},
                                          {"S2", TranscriptSourceTrack::single, "Bob", "Ann", {}, 0}},
        at(1'700'000'000)));
    const Table revisionsBefore = query("SELECT slug, transcript_revision FROM meeting ORDER BY slug");

    const auto plan = people::speakerErasurePlan(*database, "Ann", personal);
    ASSERT_TRUE(plan);
    EXPECT_EQ(*plan, (SpeakerErasurePlan {"Ann", personal, {"m1", "m2"}, 1, {}}));

    const auto outcome = people::forgetSpeaker(*database, "Ann", personal, at(1'700'001'000));
    ASSERT_TRUE(outcome) << outcome.error().userMessage();
    EXPECT_EQ(*outcome, (SpeakerErasureOutcome {{"m1", "m2"}, 2, 3, 1, 3, 2, true}));

    EXPECT_EQ(query("SELECT speaker, text FROM transcript_turn WHERE meeting_id = 'M1' ORDER BY idx"),
              (Table {{"Speaker 3", "Hello, I am Ann"}, {"Speaker 1", "Ann is right"}, {"Speaker 2", "Yes"},
                      {"Speaker 3", "Thanks"}}));
    EXPECT_EQ(query("SELECT speaker FROM transcript_turn WHERE meeting_id = 'M2' ORDER BY idx"),
              (Table {{"Speaker 1"}, {"Anna"}}));
    EXPECT_EQ(query("SELECT slug, protocol_md, protocol_stale FROM meeting WHERE workspace_id = 'personal' ORDER BY slug"),
              (Table {{"m1", "Speaker 3 agreed. Anna disagreed; Speaker 3's plan stands.", "1"},
                      {"m2", "Budget review.", "1"},
                      {"m3", "Ann will follow up.", "0"}}));
    EXPECT_EQ(query("SELECT transcript_md FROM meeting WHERE slug = 'm2'"),
              (Table {{"[00:00] Speaker 1: Numbers\n[00:10] Anna: More numbers"}}));
    const Table revisionsAfter = query("SELECT slug, transcript_revision FROM meeting ORDER BY slug");
    for (std::size_t i = 0; i < revisionsAfter.size(); ++i) {
        const bool rewritten = revisionsAfter[i][0] == "m1" || revisionsAfter[i][0] == "m2";
        EXPECT_EQ(std::stoll(revisionsAfter[i][1]), std::stoll(revisionsBefore[i][1]) + (rewritten ? 1 : 0))
            << revisionsAfter[i][0];
    }
    EXPECT_EQ(query("SELECT label FROM recognition_event ORDER BY label"), (Table {{"d"}, {"e"}}));
    EXPECT_EQ(query("SELECT id FROM speaker_profile_repair ORDER BY id"), (Table {{"r3"}, {"r4"}}));
    EXPECT_EQ(query("SELECT label, confirmed_name, suggested_name FROM speaker_review_record ORDER BY label"),
              (Table {{"S1", "Speaker 3", "NULL"}, {"S2", "Bob", "NULL"}}));
    EXPECT_EQ(query("SELECT workspace_id, name FROM speaker_profile ORDER BY workspace_id, name"),
              (Table {{"personal", "Anna"}, {"work", "Ann"}}));
    EXPECT_EQ(query("SELECT count(*) FROM person WHERE deleted_reason = 'forgotten' AND deleted_at = "
                    "'2023-11-14 22:30:00.000'"),
              (Table {{"1"}}));
    EXPECT_EQ(query("SELECT speaker FROM transcript_turn WHERE meeting_id = 'W1'"), (Table {{"Ann"}}));
}

TEST_F(SpeakerErasureTest, APendingNamingSessionRefusesAndNothingChanges)
{
    savedVoices(personal, {"Ann"});
    sql("INSERT INTO naming_session (slug, payload, updated_at, review_state, created_at) VALUES "
        "('m1', '{\"names\":[\"Ann\"]}', '2024-01-01 00:00:00.000', 'awaiting', '2024-01-01 00:00:00.000'), "
        "('m3', '{\"draftNames\":{\"S1\":\"Ann\"}}', '2024-01-01 00:00:00.000', 'optional', '2024-01-01 00:00:00.000'), "
        "('w1', '{\"names\":[\"Ann\"]}', '2024-01-01 00:00:00.000', 'awaiting', '2024-01-01 00:00:00.000')");
    const Table before = query("SELECT slug, transcript_md, protocol_md, transcript_revision FROM meeting ORDER BY slug");
    const auto outcome = people::forgetSpeaker(*database, "Ann", personal, at(1'700'001'000));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), SpeakerErasureError::namingInProgress({"m1", "m3"}));
    EXPECT_EQ(outcome.error().userMessage(),
              "Finish naming speakers for 2 meeting(s) first. Otherwise saving that dialog would bring this voice back.");
    EXPECT_EQ(query("SELECT slug, transcript_md, protocol_md, transcript_revision FROM meeting ORDER BY slug"), before);
    EXPECT_EQ(people::speakerProfileCount(*database, personal), 1);
}

TEST_F(SpeakerErasureTest, ANameNobodyBearsChangesNothing)
{
    const auto plan = people::speakerErasurePlan(*database, "Zed", personal);
    EXPECT_EQ(plan, (SpeakerErasurePlan {"Zed", personal, {}, 0, {}}));
    EXPECT_EQ(people::forgetSpeaker(*database, "Zed", personal, at(1'700'001'000)), SpeakerErasureOutcome {});
}

TEST(WholeNameReplacement, OnlyWholeWordsMatch)
{
    struct Case {
        const char* text;
        const char* name;
        const char* expected;
        std::int64_t replaced;
    };
    const Case cases[] = {
        {"Ann and Anna met Joanne.", "Ann", "S and Anna met Joanne.", 1},
        {"(Ann),Ann.", "Ann", "(S),S.", 2},
        {"Zoë and Zoëlle", "Zoë", "S and Zoëlle", 1},
        {"AnnAnn", "Ann", "AnnAnn", 0},
        {"Team Lead #2 said", "Team Lead #2", "S said", 1},
        {"Ann\u0301 is not Ann", "Ann", "Ann\u0301 is not S", 1},  // a combining mark continues the word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = people::replaceWholeName(c.text, c.name, "S");
        EXPECT_EQ(result.text, c.expected);
        EXPECT_EQ(result.replaced, c.replaced);
    }
}
