// The Mandarin front end end to end, with a g2pW model made of a tiny graph whose scores favour
// the label whose index equals the target character's token id.
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinG2P.h"

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vocalbrook {
namespace {

MandarinPinyinDict testDictionary()
{
    std::unordered_map<std::uint32_t, std::vector<std::string>> singles{
        {U'你', {"nǐ"}},  {U'好', {"hǎo", "hào"}}, {U'世', {"shì"}}, {U'界', {"jiè"}}, {U'花', {"huā"}},
        {U'儿', {"ér"}}, {U'一', {"yī"}},         {U'个', {"gè"}},  {U'不', {"bù"}},  {U'是', {"shì"}},
        {U'十', {"shí"}}, {U'万', {"wàn"}},        {U'零', {"líng"}}, {U'嗯', {"ńg"}},  {U'行', {"xíng", "háng"}},
    };
    std::unordered_map<std::string, std::vector<std::string>> phrases{
        {"你好", {"nǐ", "hǎo"}}, {"世界", {"shì", "jiè"}}, {"一个人", {"yí", "gè", "rén"}},
    };
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

std::string phonemes(const MandarinG2P& g2p, std::string_view text)
{
    const auto result = g2p.phonemize(text);
    return result ? *result : "error: " + result.error().userMessage();
}

TEST(MandarinG2P, WritesBopomofoWithToneDigits)
{
    const MandarinG2P g2p(testDictionary(), MandarinCustomLexicon::empty());
    const std::pair<const char*, const char*> cases[] = {
        {"你好，世界", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4"},
        {"。", "."},
        {"abc", "abc"},
        {"你  好", "ㄋㄧ3 ㄏㄠ3"},  // one space, and no sandhi across it
        {"你\u3000好", "ㄋㄧ3 ㄏㄠ3"},
        {"你龘好", "ㄋㄧ3龘ㄏㄠ3"},  // no reading: the character itself
        {"花儿", "ㄏ穵ㄦ1"},
        {"一个", "ㄧ2ㄍㄜ4"},
        {"不是", "ㄅㄨ2ㄕ十4"},
        {"100010", "ㄕ十2万4ㄌ应2ㄧ4ㄕ十2"},  // 十万零一十
        {"「你」", "“ㄋㄧ3”"},
        {"行", "ㄒ应2"},  // a polyphone without a model: the first reading
        {"嗯你", "ㄋㄧ3"},  // an untranslatable syllable is dropped
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(phonemes(g2p, text), expected);
    }
}

TEST(MandarinG2P, FailsOnEmptyInputAndOnNoPhonemes)
{
    const MandarinG2P g2p(testDictionary(), MandarinCustomLexicon::empty());
    const std::pair<const char*, const char*> cases[] = {
        {"", "(empty input)"},
        {" \n\t ", "(empty input)"},
        {" 嗯 ", "Mandarin G2P produced no phonemes for input ' 嗯 '"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto result = g2p.phonemize(text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), DozuraZedError::inputProcessingFailed(message));
    }
}

TEST(MandarinG2P, CustomLexiconComesFirstAndJoinsSandhi)
{
    MandarinG2P g2p(testDictionary(), *MandarinCustomLexicon::parse("你 ni3\n注音 @ㄓㄨ4 @ㄧㄣ1\n世 shi4 @ㄦ"));
    EXPECT_EQ(phonemes(g2p, "你好"), "ㄋㄧ2ㄏㄠ3");  // the lexicon's syllable meets 好 in one sandhi run
    EXPECT_EQ(phonemes(g2p, "龘注音"), "龘ㄓㄨ4ㄧㄣ1");  // the uncovered run first, bopomofo as written
    EXPECT_EQ(phonemes(g2p, "世"), "ㄕ十4ㄦ");
    g2p.setCustomLexicon(MandarinCustomLexicon::empty());
    EXPECT_EQ(phonemes(g2p, "世界"), "ㄕ十4ㄐㄝ4");
}

TEST(MandarinG2P, SegmentsPhrasesRunsAndPolyphoneTargets)
{
    const MandarinG2P g2p(testDictionary(), MandarinCustomLexicon::empty());
    const auto result = g2p.segment({"一", "个", "人", "好", "a", "行"});
    using S = MandarinG2P::Segment;
    const std::vector<S> expected{MandarinG2P::Pinyin{{"yí", "gè", "rén"}, 3}, MandarinG2P::Pinyin{{"hǎo"}, 1},
                                  MandarinG2P::Literal{"a"}, MandarinG2P::Pinyin{{"xíng"}, 1}};
    EXPECT_EQ(result.segments, expected);
    EXPECT_EQ(result.targets, (std::vector<MandarinG2P::PolyphoneTarget>{{1, 3}, {3, 5}}));
    // At the last character no phrase is tried, and a phrase longer than the rest never.
    EXPECT_EQ(g2p.segment({"一", "个"}).segments,
              (std::vector<S>{MandarinG2P::Pinyin{{"yī"}, 1}, MandarinG2P::Pinyin{{"gè"}, 1}}));
}

TEST(MandarinG2P, RecognisesHanCharacters)
{
    const std::pair<const char*, bool> cases[] = {
        {"abc", false}, {"〇", true}, {"abc中", true}, {"", false}, {"ㄅ", false}, {"𠀀", true}, {"か", false},
    };
    for (const auto& [text, hanzi] : cases) EXPECT_EQ(MandarinG2P::looksLikeHanzi(text), hanzi) << text;
}

// logits[k] = −|k − input_ids[target_position]|: the label whose index is the token id wins.
constexpr std::string_view pickGraph = R"(
g2pw (int32[1,N] input_ids, int32[1,N] attention_mask, int32[1,N] token_type_ids, int32[1] target_position) => (float[1,K] logits)
<int64[1] axis0 = {0}, float[1,6] ks = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0}>
{
    flat = Squeeze(input_ids, axis0)
    position = Cast<to = 7>(target_position)
    picked = Gather(flat, position)
    pickedFloat = Cast<to = 1>(picked)
    difference = Sub(ks, pickedFloat)
    distance = Abs(difference)
    logits = Neg(distance)
}
)";

constexpr std::string_view pickDescription = R"({
  "inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1, -1]},
             {"name": "attention_mask", "dataType": "int32", "shape": [1, -1]},
             {"name": "token_type_ids", "dataType": "int32", "shape": [1, -1]},
             {"name": "target_position", "dataType": "int32", "shape": [1]}],
  "outputs": [{"name": "logits", "dataType": "float32"}]})";

constexpr std::string_view catalogText = "好 ㄏㄠˇ\n好 ㄏㄠˋ\n行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n长 ㄏㄤˊ\n长 ㄒㄧㄥˊ\n";

class MandarinG2pw : public ::testing::Test {
protected:
    std::shared_ptr<MandarinG2pwModel> model(std::string_view graph, std::string_view description,
                                             std::unordered_map<std::string, std::int32_t> extraVocab = {})
    {
        const auto folder = testing::writeCompiledModel(m_folder.path(), "g2pw" + std::to_string(m_count++) + ".mlmodelc",
                                                        graph, description);
        auto loaded = MLModel::load(folder, MLModelConfiguration{MLComputeUnits::cpuOnly});
        EXPECT_TRUE(loaded);
        // Labels sorted: ㄏㄠˇ 0, ㄏㄠˋ 1, ㄏㄤˊ 2, ㄒㄧㄥˊ 3; a character's id picks the nearest.
        std::unordered_map<std::string, std::int32_t> vocab{{"[PAD]", 10}, {"[UNK]", 11}, {"[CLS]", 12}, {"[SEP]", 13},
                                                           {"好", 1}, {"行", 2}, {"世", 7}};
        for (auto& [token, id] : extraVocab) vocab[token] = id;
        return std::make_shared<MandarinG2pwModel>(*loaded, *MandarinBertTokenizer::make(vocab),
                                                   *MandarinPolyphoneCatalog::parse(catalogText), 512);
    }

    testing::TemporaryFolder m_folder;
    int m_count = 0;
};

TEST_F(MandarinG2pw, DecidesEachTargetAmongItsCandidates)
{
    const auto g2pw = model(pickGraph, pickDescription, {{"长", 5}});
    EXPECT_TRUE(g2pw->disambiguate({"好"}, {})->empty());
    const auto labels = g2pw->disambiguate({"世", "好", "行", "你", "长"}, {1, 2, 3, 4, -1, 9});
    ASSERT_TRUE(labels) << labels.error().userMessage();
    // 你 is not in the catalogue; -1 and 9 lie outside. 长 (id 5) scores 3 above 2: ㄒㄧㄥˊ.
    EXPECT_EQ(*labels, (std::map<std::int64_t, std::string>{{1, "ㄏㄠˋ"}, {2, "ㄏㄤˊ"}, {4, "ㄒㄧㄥˊ"}}));

    // 长 with id 0: its candidates score −2 (label 2) and −3 (label 3).
    const auto tie = model(pickGraph, pickDescription, {{"长", 0}});
    EXPECT_EQ(tie->disambiguate({"长"}, {0})->at(0), "ㄏㄤˊ");

    std::vector<std::string> seven(700, "好");
    const auto cut = g2pw->disambiguate(seven, {0, 600});
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, (std::map<std::int64_t, std::string>{{0, "ㄏㄠˋ"}}));  // 600 lies past the encoder's 510
}

TEST_F(MandarinG2pw, EqualScoresGiveTheFirstCandidate)
{
    // Every label scores the same: the first candidate of the line order stands.
    constexpr std::string_view flatGraph = R"(
g2pw (int32[1,N] input_ids, int32[1,N] attention_mask, int32[1,N] token_type_ids, int32[1] target_position) => (float[1,4] logits)
<float[1,4] zeros = {0.0, 0.0, 0.0, 0.0}>
{
    logits = Identity(zeros)
}
)";
    const auto g2pw = model(flatGraph, pickDescription);
    EXPECT_EQ(g2pw->disambiguate({"长"}, {0})->at(0), "ㄏㄤˊ");
    EXPECT_EQ(g2pw->disambiguate({"行"}, {0})->at(0), "ㄒㄧㄥˊ");
}

TEST_F(MandarinG2pw, TheFrontEndUsesTheChoiceAndFallsBackWhenTheModelFails)
{
    const auto good = model(pickGraph, pickDescription);
    const MandarinG2P withModel(testDictionary(), std::nullopt, good);
    EXPECT_EQ(phonemes(withModel, "世好"), "ㄕ十4ㄏㄠ4");
    EXPECT_EQ(phonemes(withModel, "你好"), "ㄋㄧ2ㄏㄠ3");  // inside a phrase: no model run

    constexpr std::string_view wrongOutput = R"({
  "inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1, -1]},
             {"name": "attention_mask", "dataType": "int32", "shape": [1, -1]},
             {"name": "token_type_ids", "dataType": "int32", "shape": [1, -1]},
             {"name": "target_position", "dataType": "int32", "shape": [1]}],
  "outputs": [{"name": "scores", "dataType": "float32"}],
  "graphNames": {"scores": "logits"}})";
    const auto broken = model(pickGraph, wrongOutput);
    const auto direct = broken->disambiguate({"好"}, {0});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().userMessage(), "g2pW model output 'logits' is missing");

    testing::ScopedLogCapture logs;
    const MandarinG2P fallback(testDictionary(), std::nullopt, broken);
    EXPECT_EQ(phonemes(fallback, "世好"), "ㄕ十4ㄏㄠ3");
    EXPECT_TRUE(logs.sink().contains("MandarinG2P", "g2pW disambiguation failed (g2pW model output 'logits' is missing) — "
                                                    "falling back to dict pick"));

    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = withModel.phonemize("世好", stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, DozuraZedError::Kind::cancelled);
}

}  // namespace
}  // namespace vocalbrook
