#include "Retention/RetentionSweeper.h"

#include "EventLoopWait.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// Records each wait and wakes it only when the test says so.
class HandSleeper final : public RetentionSleeper {
public:
    struct State {
        std::vector<std::chrono::seconds> asked;
        std::function<void()> pending;
        int cancels = 0;
    };
    explicit HandSleeper(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void sleep(std::chrono::seconds delay, std::function<void()> woke) override
    {
        m_state->asked.push_back(delay);
        m_state->pending = std::move(woke);
    }
    void cancel() override
    {
        ++m_state->cancels;
        m_state->pending = {};
    }

private:
    std::shared_ptr<State> m_state;
};

void wakeAll(HandSleeper::State& state)
{
    if (auto woke = std::exchange(state.pending, {})) {
        woke();
    }
}

RetentionRule counting(RetentionRuleID id, std::int64_t count, std::shared_ptr<std::vector<RetentionRuleID>> ran = {})
{
    return {id, [id, count, ran](jsonenc::Timestamp, const RetentionPolicy&) -> std::expected<std::int64_t, std::string> {
                if (ran) ran->push_back(id);
                return count;
            }};
}

std::vector<RetentionRuleID> allIDs()
{
    std::vector<RetentionRuleID> ids;
    for (const auto& text : EnumTexts<RetentionRuleID>::cases) ids.push_back(text.value);
    return ids;
}

TEST(RetentionRuleID, RawValuesAreTheCaseNamesExactly)
{
    EXPECT_EQ(fromRawValue<RetentionRuleID>("audio"), RetentionRuleID::audio);
    EXPECT_EQ(fromRawValue<RetentionRuleID>("Audio"), std::nullopt);
    EXPECT_EQ(rawValue(RetentionRuleID::orphanedVoiceConfirmations), "orphanedVoiceConfirmations");
    EXPECT_EQ(fromRawValue<RecordingsKeepMode>("byCount"), RecordingsKeepMode::byCount);
    EXPECT_EQ(fromRawValue<RecordingsKeepMode>("ByCount"), std::nullopt);
    EXPECT_EQ(fromRawValue<RecordingsKeepMode>(""), std::nullopt);
}

TEST(RetentionCutoff, DaysAreHeldBetweenOneAndNinety)
{
    const jsonenc::Timestamp now {std::chrono::milliseconds(1'800'000'000'000)};
    const struct {
        std::int64_t days;
        std::int64_t acts;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {7, 7}, {90, 90}, {91, 90}, {365, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(RetentionCutoff::before(now, c.days), now - std::chrono::seconds(c.acts * 86'400));
    }
}

TEST(RetentionSweeper, AFailingRuleIsRecordedAndTheOthersStillRun)
{
    auto ran = std::make_shared<std::vector<RetentionRuleID>>();
    std::vector<RetentionRule> rules;
    for (const RetentionRuleID id : allIDs()) {
        rules.push_back(counting(id, id == RetentionRuleID::audio ? 3 : 0, ran));
    }
    rules[2] = {rules[2].id, [ran, id = rules[2].id](jsonenc::Timestamp, const RetentionPolicy&)
                                 -> std::expected<std::int64_t, std::string> {
                    ran->push_back(id);
                    return std::unexpected("database is locked");
                }};
    const RetentionSweepReport report = RetentionSweeper::run(rules, {}, {});
    EXPECT_EQ(report.removed.size(), 9U);
    EXPECT_EQ(report.failed, (std::map<RetentionRuleID, std::string> {{rules[2].id, "database is locked"}}));
    EXPECT_EQ(*ran, allIDs());
}

TEST(RetentionSweeper, LogsCountsAboveZeroAndFailuresThenPublishesOnce)
{
    meetingstest::LogCapture log("com.tallyhollow.RetentionSweeper");
    auto sleeper = std::make_shared<HandSleeper::State>();
    std::vector<RetentionRule> rules {counting(RetentionRuleID::audio, 5), counting(RetentionRuleID::diagnosticLogs, 0),
                                      {RetentionRuleID::speakerProfiles,
                                       [](jsonenc::Timestamp, const RetentionPolicy&) -> std::expected<std::int64_t, std::string> {
                                           return std::unexpected("disk I/O error");
                                       }}};
    RetentionSweeper sweeper([] { return RetentionPolicy {}; }, rules, {}, std::make_unique<HandSleeper>(sleeper));
    int published = 0;
    QObject::connect(&sweeper, &RetentionSweeper::lastReportChanged, [&published] { ++published; });
    for (int round = 0; round < 2; ++round) {
        bool done = false;
        [](RetentionSweeper& s, bool& d) -> QCoro::Task<void> {
            co_await s.sweepNow();
            d = true;
        }(sweeper, done);
        ASSERT_TRUE(waitUntil([&done] { return done; }));
    }
    EXPECT_EQ(published, 1);  // the second report equals the first
    EXPECT_EQ(log.lines(), (std::vector<std::string> {"Retention removed 5 from audio",
                                                      "Retention rule speakerProfiles failed: disk I/O error",
                                                      "Retention removed 5 from audio",
                                                      "Retention rule speakerProfiles failed: disk I/O error"}));
}

TEST(RetentionSweeper, WaitsThirtySecondsThenSixHoursAfterEachSweepAndRestartsReplaceTheSchedule)
{
    auto sleeper = std::make_shared<HandSleeper::State>();
    auto ran = std::make_shared<std::vector<RetentionRuleID>>();
    int policyReads = 0;
    RetentionSweeper sweeper(
        [&policyReads] {
            ++policyReads;
            return RetentionPolicy {};
        },
        {counting(RetentionRuleID::audio, 0, ran)}, {}, std::make_unique<HandSleeper>(sleeper));

    sweeper.startPeriodicSweeps();
    sweeper.startPeriodicSweeps();  // within the first 30 s: one schedule, one sweep
    EXPECT_EQ(sleeper->asked, (std::vector<std::chrono::seconds> {30s, 30s}));
    EXPECT_TRUE(ran->empty());

    wakeAll(*sleeper);
    ASSERT_TRUE(waitUntil([&] { return sweeper.lastReport().has_value(); }));
    EXPECT_EQ(ran->size(), 1U);
    EXPECT_EQ(sleeper->asked, (std::vector<std::chrono::seconds> {30s, 30s, 21'600s}));

    wakeAll(*sleeper);
    ASSERT_TRUE(waitUntil([&] { return ran->size() == 2 && sleeper->asked.size() == 4; }));
    EXPECT_EQ(sleeper->asked.back(), 21'600s);
    EXPECT_EQ(policyReads, 2);  // read afresh at every sweep

    sweeper.stopPeriodicSweeps();
    wakeAll(*sleeper);
    EXPECT_EQ(ran->size(), 2U);
}

TEST(RetentionSweeper, EveryRuleOfOneSweepSeesTheSameDateAndPolicy)
{
    auto seen = std::make_shared<std::vector<std::pair<jsonenc::Timestamp, int>>>();
    std::vector<RetentionRule> rules;
    for (const RetentionRuleID id : allIDs()) {
        rules.push_back({id, [seen](jsonenc::Timestamp now, const RetentionPolicy& policy) -> std::expected<std::int64_t, std::string> {
                             seen->emplace_back(now, policy.audioDays);
                             return 0;
                         }});
    }
    const jsonenc::Timestamp date {std::chrono::milliseconds(1'790'000'000'000)};
    int audioDays = 30;
    RetentionSweeper sweeper(
        [&audioDays] {
            RetentionPolicy policy;
            policy.audioDays = audioDays;
            return policy;
        },
        rules, [date] { return date; }, std::make_unique<HandSleeper>(std::make_shared<HandSleeper::State>()));
    for (const int days : {30, 7}) {
        audioDays = days;
        seen->clear();
        bool done = false;
        [](RetentionSweeper& s, bool& d) -> QCoro::Task<void> {
            co_await s.sweepNow();
            d = true;
        }(sweeper, done);
        ASSERT_TRUE(waitUntil([&done] { return done; }));
        ASSERT_EQ(seen->size(), 10U);
        for (const auto& [now, days_] : *seen) {
            EXPECT_EQ(now, date);
            EXPECT_EQ(days_, days);
        }
        EXPECT_EQ(sweeper.lastReport()->removed.size(), 10U);
    }
}

}  // namespace
