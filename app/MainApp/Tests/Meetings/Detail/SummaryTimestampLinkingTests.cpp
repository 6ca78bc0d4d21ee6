#include "Meetings/Detail/SummaryTimestampLinking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using SummaryTimestampLinks::linkify;
using SummaryTimestampLinks::secondsFromURL;

std::string linked(const std::string& inner, int seconds)
{
    return "[\\[" + inner + "\\]](tallyhollow://transcript?t=" + std::to_string(seconds) + ")";
}

TEST(SummaryTimestampLinks, WhichBracketsBecomeLinks)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"m:ss", "See [12:34] now.", "See " + linked("12:34", 754) + " now."},
        {"one-digit minutes", "[5:07]", linked("5:07", 307)},
        {"start", "[0:00]", linked("0:00", 0)},
        {"beyond the last turn", "[1:02:03]", "[1:02:03]"},
        {"exactly the last turn", "[1:00:00]", linked("1:00:00", 3600)},
        {"range with spaces", "[12:30 - 15:00]", linked("12:30 - 15:00", 750)},
        {"range without spaces", "[12:30-15:00]", linked("12:30-15:00", 750)},
        {"range, hyphens in a row", "[12:30--15:00]", linked("12:30--15:00", 750)},
        {"range with an en dash", "[12:30 \xE2\x80\x93 15:00]", "[12:30 \xE2\x80\x93 15:00]"},
        {"range of three", "[1:00-2:00-3:00]", "[1:00-2:00-3:00]"},
        {"space before", "[ 12:34]", "[ 12:34]"},
        {"space after", "[12:34 ]", "[12:34 ]"},
        {"seconds of one digit", "[1:5]", "[1:5]"},
        {"minutes of three digits", "[123:45]", "[123:45]"},
        {"sixty seconds", "[12:60]", "[12:60]"},
        {"fraction", "[12:34.5]", "[12:34.5]"},
        {"four parts", "[12:34:56:01]", "[12:34:56:01]"},
        {"empty part", "[12::34]", "[12::34]"},
        {"non-ASCII digits", "[\xD9\xA1\xD9\xA2:34]", "[\xD9\xA1\xD9\xA2:34]"},
        {"escaped bracket", "\\[12:34]", "\\[12:34]"},
        {"already a link", "[12:34](https://example.com)", "[12:34](https://example.com)"},
        {"no closing bracket", "a [12:34 and [5:07", "a [12:34 and [5:07"},
        {"inner opening bracket", "[x [5:07]", "[x [5:07]"},
        {"two stamps", "[0:10] and [0:20]", linked("0:10", 10) + " and " + linked("0:20", 20)},
        {"inline code", "Run `[0:10]` then [0:20]", "Run `[0:10]` then " + linked("0:20", 20)},
        {"double-backtick code", "``a ` [0:10]`` [0:20]", "``a ` [0:10]`` " + linked("0:20", 20)},
        {"fenced block", "```\n[0:10]\n```\n[0:20]", "```\n[0:10]\n```\n" + linked("0:20", 20)},
        {"unclosed fence", "~~~\n[0:10]", "~~~\n[0:10]"},
        {"lone backtick", "a ` [0:10]", "a ` " + linked("0:10", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linkify(c.text, 3600), c.expected);
    }
    EXPECT_EQ(linkify("[1:02:03]", 3723), linked("1:02:03", 3723));
    EXPECT_EQ(linkify("[75:30]", 5000), linked("75:30", 4530));
}

TEST(SummaryTimestampLinks, WithoutTurnsNothingIsLinked)
{
    for (const std::optional<double> last : {std::optional<double>(), std::optional(-1.0), std::optional(std::nan(""))}) {
        EXPECT_EQ(linkify("[0:00] [0:01]", last), "[0:00] [0:01]");
    }
}

TEST(SummaryTimestampLinks, ReadingTranscriptTimeURLs)
{
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"tallyhollow://transcript?t=754", 754.0},
        {"tallyhollow://transcript?t=12.5", 12.5},
        {"tallyhollow://transcript?t=0", 0.0},
        {"tallyhollow://transcript?x=1&t=30", 30.0},
        {"tallyhollow://transcript?t=30&t=40", 30.0},
        {"tallyhollow://transcript/?t=30", 30.0},
        {"tallyhollow://transcript?t=-1", std::nullopt},
        {"tallyhollow://transcript?t=abc", std::nullopt},
        {"tallyhollow://transcript?t=", std::nullopt},
        {"tallyhollow://transcript?t", std::nullopt},
        {"tallyhollow://transcript?t= 5", std::nullopt},
        {"tallyhollow://transcript?t=5s", std::nullopt},
        {"tallyhollow://transcript", std::nullopt},
        {"tallyhollow://transcript?u=5", std::nullopt},
        {"tallyhollow://Transcript?t=5", std::nullopt},
        {"Tallyhollow://transcript?t=5", std::nullopt},
        {"tallyhollow://transcripts?t=5", std::nullopt},
        {"https://transcript?t=5", std::nullopt},
    };
    for (const auto& [url, seconds] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(secondsFromURL(url), seconds);
    }
    // What linking writes, reading reads.
    EXPECT_EQ(secondsFromURL(SummaryTimestampLinks::url(754).value()), 754.0);
    EXPECT_EQ(SummaryTimestampLinks::url(-1), std::nullopt);
}

}  // namespace
