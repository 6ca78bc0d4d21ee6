#include "Protocol/Generation/MeetingTitleSuggestion.h"
#include "Protocol/Generation/ProtocolTemplateClassifier.h"

#include <gtest/gtest.h>

namespace {

using ProtocolTemplateClassifier::templateID;

TEST(ProtocolTemplateClassifier, ReadsLineStampsAndRefusesOnesThatOverflow)
{
    const struct {
        const char* line;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"[05:30] Ann: hi", 330},
        {"[01:02:03] text", 3723},
        {"[-1:30]", -30},
        {"[99:99]", 99 * 60 + 99},
        {"[1:2:3:4] x", std::nullopt},
        {"[12] x", std::nullopt},
        {"[:30] x", std::nullopt},
        {" [05:30] x", std::nullopt},
        {"[05:30 x", std::nullopt},
        {"[9223372036854775807:00]", std::nullopt},
        {"[153722867280912930:59]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ProtocolTemplateClassifier::seconds(c.line), c.seconds);
    }
}

TEST(ProtocolTemplateClassifier, ExcerptSkipsTheFirstMinuteOfLongerMeetingsAndEndsAfterEightMinutes)
{
    EXPECT_EQ(ProtocolTemplateClassifier::input("[00:59] A: early\n[02:59] B: late"), "[00:59] A: early\n[02:59] B: late");
    EXPECT_EQ(ProtocolTemplateClassifier::input("[00:59] A: early\n[01:00] B: kept\n[03:00] C: last"),
              "[01:00] B: kept\n[03:00] C: last");
    EXPECT_EQ(ProtocolTemplateClassifier::input("pre\n[00:10] A: x\nmore\n[08:00] B: y\n[08:01] C: z\nafter\n[02:00] D: w"),
              "[00:10] A: x\nmore\n[08:00] B: y")
        << "a stamp past 480 s ends the walk; the last stamp, not the largest, picks the start";
    EXPECT_EQ(ProtocolTemplateClassifier::input("no stamps at all"), "");
}

TEST(ProtocolTemplateClassifier, PromptListsCandidatesAndNamesGeneralAsFallback)
{
    ProtocolTemplate a;
    a.id = "standup";
    a.templateDescription = "Status round.";
    ProtocolTemplate b;
    b.id = "interview";
    b.templateDescription = "Hiring.";
    const std::string prompt = ProtocolTemplateClassifier::prompt({a, b});
    EXPECT_TRUE(prompt.starts_with("You classify meetings. Read the transcript excerpt below and decide which of\n"
                                   "these meeting types it is:\n\n- standup: Status round.\n- interview: Hiring.\n\nRules:\n"));
    EXPECT_TRUE(prompt.ends_with("- If the excerpt does not clearly match a specific type, answer general."));
}

TEST(ProtocolTemplateClassifier, AnswersAreCleanedIntoAllowedIdsOrRejected)
{
    const std::vector<std::string> allowed {"standup", "sales_call", "one_on_one"};
    const struct {
        std::string answer;
        std::optional<std::string> id;
    } cases[] = {
        {"  Standup.\n", "standup"},
        {"**Standup**.", "standup"},
        {"Sales call", "sales_call"},
        {"I think it is \"one_on_one\" here", "one_on_one"},
        {"standup\nbecause they report in turn", "standup"},
        {"1. standup", std::nullopt},
        {"</think>standup", std::nullopt},
        {"general", std::nullopt},
        {std::string(61, 'a'), std::nullopt},
        {"", std::nullopt},
        {"\u2022 Standup;", "standup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(templateID(c.answer, allowed), c.id);
    }
}

TEST(MeetingTitleSuggestion, InputStartsAtTheFirstProseLineAndKeeps1200Characters)
{
    EXPECT_EQ(MeetingTitleSuggestion::input("# Title\n**Date:** x\n---\n ==-= \n"), "");
    EXPECT_EQ(MeetingTitleSuggestion::input("# Title\n\n**Bold**\n---\nProse here.\n## Later\nmore"),
              "Prose here.\n## Later\nmore");
    EXPECT_EQ(MeetingTitleSuggestion::input("# T\n- - -\nafter"), "- - -\nafter") << "a spaced rule is content";
    const std::string longSummary = "# T\n" + std::string(5000, 'w');
    EXPECT_EQ(MeetingTitleSuggestion::input(longSummary), std::string(1200, 'w'));
}

TEST(MeetingTitleSuggestion, SystemTextIsThePromptLineFollowedByTheFixedRules)
{
    const std::string text = MeetingTitleSuggestion::systemText("English");
    const std::string head = "You name meetings. From the meeting summary below, write a title in English";
    ASSERT_TRUE(text.starts_with(head));
    EXPECT_EQ(text.size() - head.size(), 309u);
}

TEST(MeetingTitleSuggestion, RepliesAreCleanedOrRejected)
{
    const std::string words75 = std::string(40, 'a') + " " + std::string(34, 'b');
    const std::string early75 = std::string(15, 'a') + " " + std::string(59, 'b');
    const struct {
        std::string reply;
        std::optional<std::string> title;
    } cases[] = {
        {"TITLE: Budget review plan.", "Budget review plan"},
        {"\"Budget review\".", "Budget review\""},
        {"**\u0417\u0430\u0433\u043e\u043b\u043e\u0432\u043e\u043a:** Q3 roadmap", "Q3 roadmap"},
        {"Meeting Summary", std::nullopt},
        {"meeting protocol.", std::nullopt},
        {"Meeting", "Meeting"},
        {"Plan</think>Good title", std::nullopt},
        {"First line\nSecond line", "First line"},
        {"  Spaced \t  out   words ", "Spaced out words"},
        {words75, std::string(40, 'a')},
        {early75, (std::string(15, 'a') + " " + std::string(44, 'b'))},
        {std::string(101, 'x'), std::nullopt},
        {"\u00abQuoted\u00bb", "Quoted"},
        {"#", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(MeetingTitleSuggestion::sanitize(c.reply), c.title);
    }
}

}  // namespace
