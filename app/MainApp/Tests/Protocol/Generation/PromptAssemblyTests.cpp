#include "Protocol/Generation/ProtocolPrompt.h"
#include "Protocol/Generation/SummaryTimestampNormalizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

using namespace std::chrono;

// Local noon of a calendar day, so the date reads the same in every time zone the test runs in.
jsonenc::Timestamp localNoon(int year, int month, int day)
{
    std::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return jsonenc::Timestamp(milliseconds(std::int64_t(std::mktime(&local)) * 1000));
}

std::size_t count(const std::string& text, std::string_view needle)
{
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++found;
    }
    return found;
}

TEST(ProtocolPrompt, TemplateHasItsExactLengthAndEndsWithTheTranscriptLabel)
{
    EXPECT_EQ(ProtocolPrompt::templateText().size(), 2050u);
    EXPECT_TRUE(ProtocolPrompt::templateText().ends_with("---\nTranscript:"));
}

TEST(ProtocolPrompt, SpeakerNoteIsMadeOfItsThreeFixedPiecesAroundCountAndList)
{
    const std::string note = ProtocolPrompt::speakerNote({"A", "B", "C"});
    const std::string list = "  - A\n  - B\n  - C";
    const std::size_t head = note.find("exactly ") + 8;
    EXPECT_EQ(head, 127u);
    EXPECT_EQ(note.substr(head, 1), "3");
    const std::size_t listAt = note.find(list);
    ASSERT_NE(listAt, std::string::npos);
    EXPECT_EQ(listAt - head - 1, 44u) << "the text between the count and the list";
    EXPECT_EQ(note.size() - listAt - list.size(), 599u) << "the text after the list";
    EXPECT_TRUE(note.starts_with("\nSpeakers:\n"));
    EXPECT_TRUE(note.ends_with("attribute key statements to these speakers.\n"));
    EXPECT_EQ(ProtocolPrompt::speakerNote({}), "");
}

TEST(ProtocolPrompt, NoSpeakersLeaveTwoPlaceholderNamesAndAnEmptyLine)
{
    const std::string prompt = ProtocolPrompt::assemble("## Tasks", "German", localNoon(2024, 3, 5), {});
    EXPECT_NE(prompt.find("## Participants\n- [Name 1]\n- [Name 2]\n"), std::string::npos);
    EXPECT_NE(prompt.find("best you can recognize them.\n\nRules:"), std::string::npos);
    EXPECT_EQ(prompt.find("Speakers:"), std::string::npos);
    EXPECT_NE(prompt.find("summary in German."), std::string::npos);
    EXPECT_NE(prompt.find("\n\n## Tasks\n\nDo NOT include"), std::string::npos);
    EXPECT_EQ(prompt.find('{'), std::string::npos) << "every placeholder is filled";
}

TEST(ProtocolPrompt, SpeakersGoIntoNoteAndParticipantsAndTheDateIsWrittenTwice)
{
    const std::string prompt = ProtocolPrompt::assemble("## Tasks", "English", localNoon(2024, 3, 5), {"A", "B", "C"});
    EXPECT_EQ(count(prompt, "2024-03-05"), 2u);
    EXPECT_NE(prompt.find("- Meeting date: 2024-03-05. Put"), std::string::npos);
    EXPECT_NE(prompt.find("**Date:** 2024-03-05\n"), std::string::npos);
    EXPECT_NE(prompt.find("## Participants\n- A\n- B\n- C\n"), std::string::npos);
    EXPECT_NE(prompt.find("them.\n\nSpeakers:\n"), std::string::npos) << "a blank line before the note";
    EXPECT_NE(prompt.find("these speakers.\n\nRules:\n"), std::string::npos) << "and one after it";
    EXPECT_NE(prompt.find("exactly 3 speaker(s)"), std::string::npos);
}

TEST(ProtocolPrompt, PlaceholdersArrivingInAnEarlierSubstitutionAreFilledLater)
{
    const std::string prompt = ProtocolPrompt::assemble("On {DATE} in {LANGUAGE}", "French", localNoon(2024, 3, 5), {});
    EXPECT_NE(prompt.find("On 2024-03-05 in French"), std::string::npos);
}

TEST(ProtocolSpeakerRoster, KeepsSpeakersByShareAndNeedsHalfOfTheTurnsLabelled)
{
    const auto transcript = [](int labelled, int unlabelled) {
        std::string text;
        for (int i = 0; i < labelled; ++i) {
            text += "[00:0" + std::to_string(i % 10) + "] Ann: hello there\n";
        }
        for (int i = 0; i < unlabelled; ++i) {
            text += "[00:10] just words\n";
        }
        return text;
    };
    EXPECT_TRUE(ProtocolSpeakerRoster::speakers(transcript(3, 7)).empty());
    EXPECT_EQ(ProtocolSpeakerRoster::speakers(transcript(5, 5)), std::vector<std::string> {"Ann"});
    EXPECT_TRUE(ProtocolSpeakerRoster::speakers("").empty());

    // Equal totals keep the order of first appearance; under 1 % is dropped unless first.
    const std::string talk(199, 'x');
    EXPECT_EQ(ProtocolSpeakerRoster::speakers("[00:01] Bo: abc\n[00:02] Al: abc\n"),
              (std::vector<std::string> {"Bo", "Al"}));
    EXPECT_EQ(ProtocolSpeakerRoster::speakers("[00:01] Al: " + talk + "\n[00:02] Bo: y\n"),
              std::vector<std::string> {"Al"}) << "Bo has 0.5 %";
    EXPECT_EQ(ProtocolSpeakerRoster::speakers("[00:01] Al: " + std::string(99, 'x') + "\n[00:02] Bo: y\n"),
              (std::vector<std::string> {"Al", "Bo"})) << "exactly 1 % stays";
    // Characters are what people count: one accented letter of two code points is one.
    EXPECT_EQ(ProtocolSpeakerRoster::speakers("[00:01] Al: e\u0301e\u0301\n[00:02] Bo: abc\n"),
              (std::vector<std::string> {"Bo", "Al"}));
}

TEST(SummaryTimestampNormalizer, SplitsGroupsOfStampsAndLeavesEverythingElse)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Done [12:31, 14:02].", "Done [12:31], [14:02]."},
        {"[01:02:03,04:05]", "[01:02:03], [04:05]"},
        {"a [01:05, 02:10] b [03:00,\t04:00]", "a [01:05], [02:10] b [03:00], [04:00]"},
        {"[12:31]", "[12:31]"},
        {"[Name or open]", "[Name or open]"},
        {"[12:31, soon]", "[12:31, soon]"},
        {"[5:3, 6:04]", "[5:3, 6:04]"},
        {"[12:60, 1:00]", "[12:60, 1:00]"},
        {"no brackets", "no brackets"},
        {"open [12:31, 14:02", "open [12:31, 14:02"},
        {"[1:00,,2:00]", "[1:00], [2:00]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(SummaryTimestampNormalizer::normalize(c.in), c.out);
    }
}

}  // namespace
