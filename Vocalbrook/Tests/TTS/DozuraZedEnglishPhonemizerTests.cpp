#include "Vocalbrook/TTS/DozuraZed/G2P/English/DozuraZedEnglishPhonemizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vocalbrook {
namespace {

using Phonemizer = DozuraZedEnglishPhonemizer;
using Pieces = std::vector<std::string>;

// A small lexicon: pieces are joined without separator, so "h", "ɛ", "l", "oʊ" reads "hɛloʊ".
Phonemizer makePhonemizer(std::unordered_map<std::string, std::string> custom = {}, Phonemizer::Table caseSensitive = {
                              {"A", {"eɪ"}}, {"I", {"aɪ"}}, {"U", {"ju"}}, {"S", {"ɛs"}}, {"N", {"ɛn"}}, {"B", {"bi"}},
                              {"C", {"si"}}, {"NASA", {"n", "æ", "s", "ə"}}, {"Hollow", {}}})
{
    Phonemizer::Table lower{
        {"hello", {"h", "ɛ", "l", "oʊ"}}, {"world", {"w", "ɜ", "ɹ", "l", "d"}}, {"cat", {"k", "æ", "t"}},
        {"bus", {"b", "ʌ", "s"}}, {"dog", {"d", "ɔ", "ɡ"}}, {"well", {"w", "ɛ", "l"}}, {"known", {"n", "oʊ", "n"}},
        {"won't", {"w", "oʊ", "n", "t"}}, {"'em", {"ə", "m"}}, {"us", {"ʌ", "s"}}, {"ai", {"aɪ"}}, {"hollow", {"h", "ɑ", "l", "oʊ"}},
        {"empty", {}},
    };
    return Phonemizer(std::move(lower), std::move(caseSensitive), std::move(custom), {",", ".", "!"});
}

// Records each word the fallback is asked for and answers from a table.
struct RecordingFallback {
    std::unordered_map<std::string, Pieces> answers;
    std::vector<std::string> asked;

    Phonemizer::Fallback function()
    {
        return [this](const std::string& word) -> std::expected<std::optional<Pieces>, DozuraZedError> {
            asked.push_back(word);
            if (word == "boom") return std::unexpected(DozuraZedError::predictionFailed("g2p", "exploded"));
            if (const auto it = answers.find(word); it != answers.end()) return it->second;
            return std::nullopt;
        };
    }
};

TEST(DozuraZedEnglishPhonemizerTest, ReadsWordsAndPunctuation)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Hello, world!", "hɛloʊ, wɜɹld!"},
        {", hello", ", hɛloʊ"},
        {"hello \u2014 world", "hɛloʊ wɜɹld"},
        {"won\u2019t", "woʊnt"},
        {"won't", "woʊnt"},
        {"'em", "əm"},
        {"AI US", "eɪ aɪ ju ɛs"},
        {"NASA", "næsə"},
        {"ABC", "eɪ bi si"},
        {"ABCABC", ""},
        {"well-known", "wɛl noʊn"},
        {"cat's bus's", "kæts bʌsᵻz"},
        {"dog's", "dɔɡz"},
        {"well-known's", "wɛl noʊnz"},
    };
    for (const auto& c : cases) {
        RecordingFallback fallback;
        const auto result = makePhonemizer().phonemize(c.text, fallback.function());
        if (std::string(c.expected).empty()) {
            EXPECT_FALSE(result) << c.text;
        } else {
            ASSERT_TRUE(result) << c.text << ": " << result.error().userMessage();
            EXPECT_EQ(*result, c.expected) << c.text;
        }
    }
}

TEST(DozuraZedEnglishPhonemizerTest, CustomLexiconAndLetterNameOverridesComeFirst)
{
    RecordingFallback fallback;
    EXPECT_EQ(makePhonemizer({{"hello", "HEY"}, {"world", "WORLD"}}).phonemize("hello World", fallback.function()), "HEY WORLD");
    // Without the letters, "AI" falls through to the word table.
    EXPECT_EQ(makePhonemizer({}, {}).phonemize("AI", fallback.function()), "aɪ");
    // An empty entry in the first table found means no pronunciation; later tables are not tried.
    EXPECT_FALSE(makePhonemizer().phonemize("Hollow", fallback.function()));
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"hollow"}));
}

TEST(DozuraZedEnglishPhonemizerTest, FallbackIsAskedOnlyForWholeUnknownWords)
{
    RecordingFallback fallback;
    fallback.answers = {{"zorb", {"z", "ɔ", "ɹ", "b"}}, {"zorb's", {"z", "ɔ", "ɹ", "b", "z"}}, {"wellzorp", {"w", "z"}}};
    const auto phonemizer = makePhonemizer();
    EXPECT_EQ(phonemizer.phonemize("zorb", fallback.function()), "zɔɹb");
    // A possessive stem never reaches the fallback: the whole word goes, apostrophe kept.
    EXPECT_EQ(phonemizer.phonemize("zorb's", fallback.function()), "zɔɹbz");
    // A compound with an unknown part goes whole, without its hyphens.
    EXPECT_EQ(phonemizer.phonemize("well-zorp", fallback.function()), "wz");
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"zorb", "zorb's", "zorp", "wellzorp"}));

    // Nothing from the fallback: the word is left out, and a text of nothing fails.
    RecordingFallback silent;
    EXPECT_EQ(phonemizer.phonemize("hello qqq", silent.function()), "hɛloʊ");
    const auto nothing = phonemizer.phonemize("qqq", silent.function());
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), DozuraZedError::inputProcessingFailed("produced no phonemes for input 'qqq'"));
}

TEST(DozuraZedEnglishPhonemizerTest, ErrorsEndTheCall)
{
    RecordingFallback fallback;
    const auto phonemizer = makePhonemizer();
    const auto failed = phonemizer.phonemize("hello boom world", fallback.function());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), DozuraZedError::predictionFailed("g2p", "exploded"));
    for (const char* blank : {"", "   ", "\n\t"}) {
        const auto empty = phonemizer.phonemize(blank, fallback.function());
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error(), DozuraZedError::inputProcessingFailed("(empty input)"));
    }
}

TEST(DozuraZedEnglishPhonemizerTest, SplitsWordsAndNormalisesKeys)
{
    EXPECT_EQ(Phonemizer::splitWords("don't 'tis 'x' rock-n-roll, hi!"),
              (std::vector<std::string>{"don't", "'tis", "'", "x", "'", "rock-n-roll", ",", "hi", "!"}));
    EXPECT_EQ(Phonemizer::splitWords("dogs' toys"), (std::vector<std::string>{"dogs", "'", "toys"}));
    EXPECT_EQ(Phonemizer::normalizeKey("Rock-N-Roll's!"), "rocknroll's");
    EXPECT_EQ(Phonemizer::normalizeApostrophes("it\u2019s \u2018x\u02BC"), "it's 'x'");
    EXPECT_EQ(Phonemizer::normalizeApostrophes("plain"), "plain");
}

}  // namespace
}  // namespace vocalbrook
