#include "Vocalbrook/TTS/SSML/SSMLProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vocalbrook {
namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(SSMLProcessorTest, ReplacesRecognisedElementsAndKeepsTheRest)
{
    const TextCase cases[] = {
        {"a & b > c", "a & b > c"},
        {"<speak>Hi <sub alias=\"there\">x</sub></speak>", "<speak>Hi there</speak>"},
        {"<sub alias=\"World Wide Web\">WWW</sub> pages", "World Wide Web pages"},
        {"<SAY-AS INTERPRET-AS='cardinal'>42</SAY-AS>", "forty-two"},
        {"<say-as interpret-as=\"date\" format=\"dmy\">25/12/2023</say-as>", "twenty-fifth December twenty twenty-three"},
        {"<say-as interpret-as=\"cardinal\">3.5</say-as> cups", "three point five cups"},
        {"<say-as interpret-as=\"nonsense\"> 7 </say-as>", " 7 "},
        {"<break time=\"1s\"/> and <prosody rate=\"slow\">slow</prosody>", "<break time=\"1s\"/> and <prosody rate=\"slow\">slow</prosody>"},
        {"<sub  other=\"1\"\nalias='Doctor'>Dr</sub>", "Doctor"},
        {"<sub alias=\"\">gone</sub>!", "!"},
        {"<sub alias=\"a\">x</SUB>", "a"},
        {"<sub alias=\"a\">x</say-as>", "<sub alias=\"a\">x</say-as>"},
        {"&lt;sub alias=\"a\"&gt;x", "&lt;sub alias=\"a\"&gt;x"},
    };
    for (const auto& c : cases) {
        const auto result = SSMLProcessor::process(c.input);
        EXPECT_EQ(result.text, c.expected) << c.input;
        EXPECT_TRUE(result.phoneticOverrides.empty()) << c.input;
    }
}

// Markup that is not recognised stays exactly as written; nothing crashes.
TEST(SSMLProcessorTest, MalformedMarkupStaysAsWritten)
{
    const TextCase cases[] = {
        {"<phoneme ph=\"x\">word", "<phoneme ph=\"x\">word"},
        {"<phoneme ph=\"x\"/>", "<phoneme ph=\"x\"/>"},
        {"<sub>WWW</sub>", "<sub>WWW</sub>"},
        {"<phoneme alphabet=\"ipa\">word</phoneme>", "<phoneme alphabet=\"ipa\">word</phoneme>"},
        {"<sub alias=\"a>b</sub>", "<sub alias=\"a>b</sub>"},
        {"<say-as interpret-as=\"characters\"><sub alias=\"b\">a</sub></say-as>",
         "<say-as interpret-as=\"characters\">b</say-as>"},
        {"<sub alias=\"x\">a<b</sub>", "<sub alias=\"x\">a<b</sub>"},
        {"<<<>>></", "<<<>>></"},
        {"<sub alias=\"x\">", "<sub alias=\"x\">"},
        {"\xFF<sub alias=\"a\">b</sub>\xFE<", "\xFF" "a\xFE<"},
        {"<sub alias=\"\xC3\">b</sub>", "\xC3"},
    };
    for (const auto& c : cases) {
        const auto result = SSMLProcessor::process(c.input);
        EXPECT_EQ(result.text, c.expected) << c.input;
        EXPECT_TRUE(result.phoneticOverrides.empty()) << c.input;
    }
}

// Either quote may open or close a value; neither may stand inside one.
TEST(SSMLProcessorTest, AttributeQuotesMayBeMixed)
{
    EXPECT_EQ(SSMLProcessor::process("<sub alias=\"Doctor'>Dr</sub>").text, "Doctor");
    EXPECT_EQ(SSMLProcessor::process("<sub alias='it\"s'>x</sub>").text, "it");
    EXPECT_EQ(SSMLProcessor::process("<sub alias=\"it's\">x</sub>").text, "it");
}

TEST(SSMLProcessorTest, ManyOpenTagsAreLeftAsTheyAre)
{
    std::string text;
    for (int i = 0; i < 10'000; ++i) text += "<phoneme ph='x'><sub alias=\"y\">";
    text += "end";
    const auto result = SSMLProcessor::process(text);
    EXPECT_EQ(result.text, text);
    EXPECT_TRUE(result.phoneticOverrides.empty());
}

TEST(SSMLProcessorTest, PhonemeGivesAnOverrideForItsWord)
{
    const auto result = SSMLProcessor::process("I say <phoneme alphabet=\"x-sampa\" ph=\"t ə m ɑ\">tomato</phoneme>.");
    EXPECT_EQ(result.text, "I say tomato.");
    ASSERT_EQ(result.phoneticOverrides.size(), 1U);
    const auto& entry = result.phoneticOverrides.front();
    EXPECT_EQ(entry.wordIndex, 2);
    EXPECT_EQ(entry.tokens, (std::vector<std::string>{"t", "ə", "m", "ɑ"}));
    EXPECT_EQ(entry.scalarTokens, (std::vector<std::string>{"t", " ", "ə", " ", "m", " ", "ɑ"}));
    EXPECT_EQ(entry.raw, "t ə m ɑ");
    EXPECT_EQ(entry.word, "tomato");
}

TEST(SSMLProcessorTest, PhonemeTokensAndWord)
{
    struct Case {
        const char* ph;
        const char* content;
        std::vector<std::string> tokens;
        std::size_t scalarCount;
        const char* word;
    };
    const Case cases[] = {
        {"", "x", {""}, 0, "x"},
        {"  a  b ", "x", {"a", "b"}, 7, "x"},
        {"\tab\t", "x", {"ab"}, 4, "x"},
        {"a\tb", "x", {"a\tb"}, 3, "x"},
        {"ab", " \u00A0word\t", {"ab"}, 2, "word"},
        {"ab", "\nword\n", {"ab"}, 2, "\nword\n"},
    };
    for (const auto& c : cases) {
        const std::string input = std::string("<phoneme ph=\"") + c.ph + "\">" + c.content + "</phoneme>";
        const auto result = SSMLProcessor::process(input);
        ASSERT_EQ(result.phoneticOverrides.size(), 1U) << input;
        const auto& entry = result.phoneticOverrides.front();
        EXPECT_EQ(entry.tokens, c.tokens) << input;
        EXPECT_EQ(entry.scalarTokens.size(), c.scalarCount) << input;
        EXPECT_EQ(entry.raw, c.ph) << input;
        EXPECT_EQ(entry.word, c.word) << input;
        EXPECT_EQ(result.text, c.content) << input;
    }
}

// The index counts the words of the returned text before the element; an unfinished word glued
// to the element does not count.
TEST(SSMLProcessorTest, WordIndexCountsWordsOfTheReturnedText)
{
    struct Case {
        const char* input;
        const char* text;
        std::vector<int> indices;
    };
    const Case cases[] = {
        {"wo<phoneme ph=\"a\">rd</phoneme>", "word", {0}},
        {"don't <phoneme ph=\"a\">go</phoneme>", "don't go", {1}},
        {"<sub alias=\"World Wide Web\">WWW</sub> <phoneme ph=\"a\">site</phoneme>", "World Wide Web site", {3}},
        {"<say-as interpret-as=\"cardinal\">21</say-as> <phoneme ph=\"a\">guns</phoneme>", "twenty-one guns", {2}},
        {"<phoneme ph=\"b\">two</phoneme> and <phoneme ph=\"a\">one</phoneme>", "two and one", {0, 2}},
        {"😀 <phoneme ph=\"a\">x</phoneme>", "😀 x", {1}},
        {"<phoneme ph=\"a\">x</phoneme><phoneme ph=\"b\">y</phoneme>", "xy", {0, 0}},
        {"\xFF <phoneme ph=\"a\">x</phoneme>\xFE\xFF <phoneme ph=\"b\">y</phoneme>", "\xFF x\xFE\xFF y", {0, 1}},
        {"e<phoneme ph=\"a\">\u0301x</phoneme> <phoneme ph=\"b\">y</phoneme>", "e\u0301x y", {0, 1}},
    };
    for (const auto& c : cases) {
        const auto result = SSMLProcessor::process(c.input);
        EXPECT_EQ(result.text, c.text) << c.input;
        std::vector<int> indices;
        for (const auto& entry : result.phoneticOverrides) indices.push_back(entry.wordIndex);
        EXPECT_EQ(indices, c.indices) << c.input;
    }
    // Equal indices keep the order of handling, last element first.
    const auto glued = SSMLProcessor::process("<phoneme ph=\"a\">x</phoneme><phoneme ph=\"b\">y</phoneme>");
    ASSERT_EQ(glued.phoneticOverrides.size(), 2U);
    EXPECT_EQ(glued.phoneticOverrides[0].raw, "b");
    EXPECT_EQ(glued.phoneticOverrides[1].raw, "a");
}

TEST(SSMLProcessorTest, WordsBeforeCountsOnlyFinishedWords)
{
    EXPECT_EQ(SSMLProcessor::wordsBefore("Hello "), 1);
    EXPECT_EQ(SSMLProcessor::wordsBefore("Hello"), 0);
    EXPECT_EQ(SSMLProcessor::wordsBefore("  a, b\u2032c 3 "), 3);
}

TEST(SSMLTagParserTest, ElementsComeLastFirstWithTheirSpans)
{
    const std::string text = "<say-as interpret-as=\"date\">1/2/2000</say-as> <sub alias=\"s\">x</sub> <phoneme ph=\"p\">y</phoneme>";
    const auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 3U);
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Phoneme>(tags[0].type));
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Sub>(tags[1].type));
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::SayAs>(tags[2].type));
    EXPECT_EQ(text.substr(tags[1].begin, tags[1].end - tags[1].begin), "<sub alias=\"s\">x</sub>");
    EXPECT_EQ(tags[2].begin, 0U);
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[0].type), (SSMLParsedTag::Phoneme{"ipa", "p", "y"}));
    EXPECT_EQ(std::get<SSMLParsedTag::SayAs>(tags[2].type), (SSMLParsedTag::SayAs{"date", std::nullopt, "1/2/2000"}));
}

}  // namespace
}  // namespace vocalbrook
