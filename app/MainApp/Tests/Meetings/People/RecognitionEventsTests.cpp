#include "PeopleTestSupport.h"

#include "Meetings/People/RecognitionEvents.h"

#include <limits>

using namespace peopletest;

namespace {


RecognitionEvent event(std::string label, jsonenc::Timestamp ts,
                       std::optional<std::vector<TopCandidate>> candidates = std::nullopt)
{
    return RecognitionEvent {ts,
                             "0f8fad5b-d9cb-469f-a165-70867728950e",
                             "Weekly",
                             RecognitionTrack::app,
                             std::move(label),
                             "Ann",
                             std::nullopt,
                             RecognitionAction::skipped,
                             std::move(candidates)};
}

using RecognitionEventsTest = EncryptedDatabaseTest;

}  // namespace

TEST_F(RecognitionEventsTest, StoredAsTheLogReadsThem)
{
    const std::vector<RecognitionEvent> batch {
        event("S1", at(1'700'000'100), std::vector<TopCandidate> {{"Ann", 0.5F, 0.1F}, {"Bob", 0.75F, std::nullopt}}),
        event("S2", at(1'700'000'000)),  // older than the first, inserted after it
    };
    ASSERT_TRUE(people::appendRecognitionEvents(*database, batch, work));
    ASSERT_TRUE(people::appendRecognitionEvents(*database, {event("other", at(1'700'000'100))}, personal));
    EXPECT_EQ(query("SELECT job_id, track, action, top_candidates, occurred_at FROM recognition_event WHERE label = 'S1'"),
              (Table {{"0F8FAD5B-D9CB-469F-A165-70867728950E", "app", "skipped",
                       R"([{"centroid":0.1,"name":"Ann","sample":0.5},{"name":"Bob","sample":0.75}])",
                       "2023-11-14 22:15:00.000"}}));

    auto expected = batch;
    for (auto& e : expected) {
        e.jobID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    }
    EXPECT_EQ(people::recognitionEvents(*database, at(1'700'000'000), work), expected);  // insertion order
    EXPECT_EQ(people::recognitionEvents(*database, at(1'700'000'000) + 1ms, work),
              (std::vector<RecognitionEvent> {expected[0]}));

    sql("UPDATE recognition_event SET job_id = 'not-a-uuid' WHERE label = 'S2'");
    EXPECT_EQ(people::recognitionEvents(*database, at(0), work)->size(), 1U);
    sql("UPDATE recognition_event SET action = 'guessed' WHERE label = 'S1'");
    EXPECT_FALSE(people::recognitionEvents(*database, at(0), work));
}

TEST_F(RecognitionEventsTest, ABatchIsStoredWholeOrNotAtAll)
{
    const std::vector<RecognitionEvent> batch {
        event("S1", at(1'700'000'000)),
        event("S2", at(1'700'000'000), std::vector<TopCandidate> {{"Ann", std::numeric_limits<float>::infinity(), {}}}),
    };
    EXPECT_FALSE(people::appendRecognitionEvents(*database, batch, work));
    EXPECT_EQ(query("SELECT count(*) FROM recognition_event"), (Table {{"0"}}));
}

TEST_F(RecognitionEventsTest, EachWorkspaceKeepsItsNewestTwentyThousand)
{
    ASSERT_TRUE(people::appendRecognitionEvents(*database, {event("w1", at(1)), event("w2", at(2))}, work));
    std::vector<RecognitionEvent> many;
    for (int i = 0; i < 20'001; ++i) {
        many.push_back(event("p" + std::to_string(i), at(1'700'000'000)));
    }
    ASSERT_TRUE(people::appendRecognitionEvents(*database, many, personal));
    EXPECT_EQ(query("SELECT count(*), sum(label = 'p0') FROM recognition_event WHERE workspace_id = 'personal'"),
              (Table {{"20000", "0"}}));
    // A quiet workspace keeps its history however many rows the busy one added in between.
    ASSERT_TRUE(people::appendRecognitionEvents(*database, {event("w3", at(3))}, work));
    EXPECT_EQ(query("SELECT count(*) FROM recognition_event WHERE workspace_id = 'work'"), (Table {{"3"}}));

    // An empty batch trims nothing, even over the bound.
    sql("INSERT INTO recognition_event (job_id, meeting_title, track, label, action, occurred_at, workspace_id) "
        "VALUES ('0F8FAD5B-D9CB-469F-A165-70867728950E', 't', 'app', 'extra', 'skipped', '2024-01-01 00:00:00.000', "
        "'personal')");
    ASSERT_TRUE(people::appendRecognitionEvents(*database, {}, personal));
    EXPECT_EQ(query("SELECT count(*) FROM recognition_event WHERE workspace_id = 'personal'"), (Table {{"20001"}}));
}
