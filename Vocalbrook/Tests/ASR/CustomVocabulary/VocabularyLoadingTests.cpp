#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcModels.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTypes.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace vocalbrook;
using vocalbrook::testing::ScopedLogCapture;
using vocalbrook::testing::TemporaryFolder;

namespace {

std::filesystem::path write(const TemporaryFolder& folder, const std::string& name, const std::string& contents)
{
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// A tokenizer over the pieces of "kubernetes": every split into two vocabulary pieces is a merge,
// ranked by the merged piece's id, as SentencePiece BPE vocabularies convert.
std::string tokenizerJson()
{
    const std::vector<std::string> pieces{"<unk>", "\u2581", "k", "u", "b", "e", "r", "n", "t", "s", "\u2581k",
                                          "ub", "er", "ne", "tes", "\u2581kub", "ernetes", "te", "erne", "\u2581kubernetes"};
    nlohmann::json vocab = nlohmann::json::object();
    for (std::size_t i = 0; i < pieces.size(); ++i) vocab[pieces[i]] = static_cast<int>(i);
    const nlohmann::json merges = {"\u2581 k", "u b", "e r", "n e", "t e", "te s", "\u2581k ub", "er ne", "erne tes",
                                   "\u2581kub ernetes"};
    return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
                          {"added_tokens", {{{"content", "<unk>"}, {"id", 0}}, {{"content", "k"}, {"id", 99}}}}}
        .dump();
}

}  // namespace

TEST(VocabularyTerms, ConstructionClampsAndLowercases)
{
    const struct {
        std::optional<float> given;
        std::optional<float> kept;
    } cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {std::nanf(""), 0.0f}, {0.4f, 0.4f}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        const CustomVocabularyTerm term("K\u00dcBE", std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.given);
        EXPECT_EQ(term.minSimilarity, c.kept);
        EXPECT_EQ(term.textLowercased, "k\u00fcbe");
    }
    const CustomVocabularyTerm term("Kube", 2.0f, std::vector<std::string>{"k8s"}, std::vector<int>{1}, std::vector<int>{2}, 0.5f);
    const nlohmann::json encoded = encodeCustomVocabularyTerm(term);
    EXPECT_FALSE(encoded.contains("textLowercased"));
    EXPECT_EQ(decodeCustomVocabularyTerm(encoded), term);
    EXPECT_EQ(encodeCustomVocabularyTerm(CustomVocabularyTerm("x")).dump(), R"({"text":"x"})");
}

TEST(VocabularyTerms, JsonDocumentsLoadSanitisedTerms)
{
    const TemporaryFolder folder;
    ScopedLogCapture logs;
    const auto file = write(folder, "vocab.json", R"({
        "alpha": 0.7, "minTermLength": 2,
        "terms": [
            {"text": "Caf\u00e9"},
            {"text": "R2-D2", "aliases": ["", "artoo"], "minSimilarity": 1.7},
            {"text": "\n"},
            {"text": "two\twords", "weight": null},
            {"text": " spaced out ", "aliases": [""]}
        ]})");
    const auto context = CustomVocabulary::loadVocabularyFile(file);
    ASSERT_TRUE(context) << context.error();
    ASSERT_EQ(context->terms.size(), 4u);
    EXPECT_EQ(context->terms[0].text, "Caf\u00e9");
    EXPECT_EQ(context->terms[1].aliases, std::vector<std::string>{"artoo"});
    EXPECT_EQ(context->terms[1].minSimilarity, 1.0f);
    EXPECT_EQ(context->terms[2].text, "twowords");
    EXPECT_EQ(context->terms[3].text, " spaced out ");
    EXPECT_EQ(context->terms[3].aliases, std::nullopt);
    EXPECT_FLOAT_EQ(context->alpha, 0.7f);
    EXPECT_EQ(context->minTermLength, 2);
    EXPECT_FLOAT_EQ(context->minCtcScore, -12.0f);
    EXPECT_FLOAT_EQ(context->minSimilarity, 0.52f);
    EXPECT_FLOAT_EQ(context->minCombinedConfidence, 0.54f);

    const auto warnings = logs.sink().messages("CustomVocabulary");
    const std::vector<std::string> expected{
        "Term 'Caf\u00e9': contains diacritics - consider adding ASCII alias",
        "Term 'R2-D2': contains numbers, contains unusual characters",
        "Term '\n': contains control characters",
        "Term '\n' is empty after sanitization, skipping",
        "Term 'two\twords': contains control characters",
    };
    EXPECT_EQ(warnings, expected);
}

TEST(VocabularyTerms, BrokenDocumentsFail)
{
    const TemporaryFolder folder;
    const struct {
        std::string contents;
        CustomVocabularyError::Kind kind;
    } cases[] = {{R"({"alpha": 1})", CustomVocabularyError::Kind::decodingFailed},
                 {R"({"terms": [{"weight": 1}]})", CustomVocabularyError::Kind::decodingFailed},
                 {R"({"terms": [{"text": 5}]})", CustomVocabularyError::Kind::decodingFailed},
                 {R"({"terms": "x"})", CustomVocabularyError::Kind::decodingFailed},
                 {"{ not json", CustomVocabularyError::Kind::decodingFailed}};
    for (const auto& c : cases) {
        const auto result = CustomVocabulary::loadVocabularyFile(write(folder, "bad.json", c.contents));
        ASSERT_FALSE(result) << c.contents;
        EXPECT_EQ(result.error().kind, c.kind);
    }
    EXPECT_EQ(CustomVocabulary::loadVocabularyFile(folder / "missing.txt").error().kind,
              CustomVocabularyError::Kind::readFailed);
    const auto empty = CustomVocabulary::load(write(folder, "empty.json", R"({"terms": []})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, CustomVocabularyContext{});
}

TEST(VocabularyTerms, PlainTextListsAndFormatChoice)
{
    const TemporaryFolder folder;
    const auto file = write(folder, "vocab.txt",
                            "# comment\r\n\r\n  Kubernetes : k8s, kube, , cube  \rPostgres:\n:orphan\u2028"
                            "Grafana\x0b\x0cLoki: a:b\xc2\x85" "Tempo");
    const auto context = CustomVocabulary::loadVocabularyFile(file);
    ASSERT_TRUE(context) << context.error();
    const std::vector<CustomVocabularyTerm> expected{
        {"Kubernetes", 10.0f, std::vector<std::string>{"k8s", "kube", "cube"}},
        {"Postgres", 10.0f},
        {"Grafana", 10.0f},
        {"Loki", 10.0f, std::vector<std::string>{"a:b"}},
        {"Tempo", 10.0f},
    };
    EXPECT_EQ(context->terms, expected);
    EXPECT_EQ(context->minTermLength, 3);

    // A byte-order mark in front is not "{": the file is read as a list.
    const auto bom = CustomVocabulary::loadVocabularyFile(write(folder, "bom.json", "\xef\xbb\xbf{\"terms\": []}"));
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->terms.size(), 1u);
    EXPECT_TRUE(CustomVocabulary::loadVocabularyFile(write(folder, "blank.txt", " \n\t\r\n"))->terms.empty());
    EXPECT_EQ(CustomVocabulary::loadFromSimpleFormat(write(folder, "latin1.txt", "caf\xe9")).error().kind,
              CustomVocabularyError::Kind::decodingFailed);
}

TEST(Tokenizers, BpeEncodingMergesByRank)
{
    auto tokenizer = BpeTokenizer::parse(tokenizerJson());
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    const BpeTokenizer& bpe = **tokenizer;
    EXPECT_EQ(bpe.encode("Kubernetes", false, true), std::vector<int>{19});
    EXPECT_EQ(bpe.encode("KUBERNETES", true, true), std::vector<int>{19});
    EXPECT_EQ(bpe.encode("\uff2b\uff35\uff22ernetes", false, true), std::vector<int>{19});  // full-width letters
    EXPECT_EQ(bpe.encode("kubernetes", false, false), (std::vector<int>{99, 11, 16}));  // "k" from the added tokens
    EXPECT_EQ(bpe.encode("", false, false), std::vector<int>{});
    EXPECT_EQ(bpe.encode("", false, true), std::vector<int>{1});
    EXPECT_EQ(bpe.encode("z", false, false), std::vector<int>{0});
    EXPECT_EQ(bpe.encode("k\tk", false, false), (std::vector<int>{99, 0, 99}));  // a tab is no boundary
    EXPECT_EQ(bpe.encode("k k", false, false), (std::vector<int>{99, 10}));

    const CtcTokenizer ctc(*tokenizer);
    EXPECT_EQ(ctc.encodeVariants("kubernetes"), (std::vector<std::vector<int>>{{19}, {99, 11, 16}}));
    EXPECT_EQ(ctc.encodeVariants("").size(), 2u);
}

TEST(Tokenizers, LoadingErrors)
{
    const auto kind = [](std::string_view json) { return BpeTokenizer::parse(json).error(); };
    EXPECT_EQ(kind("[]").userMessage(), "Invalid JSON: Root is not a dictionary");
    EXPECT_EQ(kind("{}").userMessage(), "Missing required field: model");
    EXPECT_EQ(kind(R"({"model": {}})").userMessage(), "Missing required field: model.type");
    EXPECT_EQ(kind(R"({"model": {"type": "bpe"}})").userMessage(),
              "Unsupported tokenizer type: bpe. Only 'BPE' is supported.");
    EXPECT_EQ(kind(R"({"model": {"type": "BPE"}})").userMessage(), "Missing required field: model.vocab");
    EXPECT_EQ(kind(R"({"model": {"type": "BPE", "vocab": {}, "merges": [["a", "b"]]}})").userMessage(),
              "Missing required field: model.merges");
    EXPECT_EQ(kind("{").kind, BpeTokenizer::Error::Kind::parseFailed);

    // Malformed merges are dropped and the rest move up a rank; no "<unk>" anywhere gives id 0.
    const auto dropped = BpeTokenizer::parse(
        R"({"model": {"type": "BPE", "vocab": {"a": 1, "b": 2, "ab": 3, "bc": 4, "c": 5}, "merges": ["a", "b ", "  b c", "a b"]}})");
    ASSERT_TRUE(dropped);
    EXPECT_EQ((*dropped)->merges().size(), 2u);
    EXPECT_EQ((*dropped)->encode("abc"), (std::vector<int>{1, 4}));
    EXPECT_EQ((*dropped)->encode("x"), std::vector<int>{0});

    const TemporaryFolder folder;
    const auto missing = CtcTokenizer::load(folder.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().userMessage(), "tokenizer.json not found at " + folder.path().string());
    write(folder, "tokenizer.json", R"({"model": {"type": "Unigram"}})");
    EXPECT_EQ(CtcTokenizer::load(folder.path()).error().userMessage(),
              "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: Unigram. Only 'BPE' is supported.");
    write(folder, "tokenizer.json", tokenizerJson());
    ASSERT_TRUE(CtcTokenizer::load(folder.path()));
}

TEST(CtcModelFiles, VariantsAndVocabulary)
{
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_EQ(ctcModelVariantFromRawValue("CTC110M"), std::nullopt);
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).filename(), "parakeet-ctc-0.6b-coreml");
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).parent_path().filename(), "Models");

    const TemporaryFolder folder;
    EXPECT_EQ(CtcModels::loadVocabulary(folder.path()).error().kind, AsrModelsError::Kind::modelNotFound);
    ScopedLogCapture logs;
    write(folder, "vocab.json", R"({"0": "<unk>", "+7": "seven", "8x": "skipped", "-2": "negative"})");
    const auto vocabulary = CtcModels::loadVocabulary(folder.path());
    ASSERT_TRUE(vocabulary);
    EXPECT_EQ(*vocabulary, (std::map<int, std::string>{{-2, "negative"}, {0, "<unk>"}, {7, "seven"}}));
    write(folder, "vocab.json", R"({"0": 1})");
    EXPECT_TRUE(CtcModels::loadVocabulary(folder.path())->empty());
    write(folder, "vocab.json", "{}");
    EXPECT_TRUE(CtcModels::loadVocabulary(folder.path())->empty());
    EXPECT_TRUE(logs.sink().contains("CtcModels", "Loaded CTC vocabulary with 0 tokens from "
                                                      + (folder / "vocab.json").string()));

    // The folder alone: the mel model is looked for first.
    const auto direct = CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc110m);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().userMessage(),
              "ASR model 'MelSpectrogram' not found at: " + (folder / "MelSpectrogram.mlmodelc").string());

    EXPECT_FALSE(CtcModels::modelsExist(folder.path()));
    std::filesystem::create_directory(folder / "MelSpectrogram.mlmodelc");
    std::filesystem::create_directory(folder / "AudioEncoder.mlmodelc");
    EXPECT_TRUE(CtcModels::modelsExist(folder.path()));
    // Present files are trusted without any hub call, stale or not.
    EXPECT_EQ(CtcModels::download(folder.path(), CtcModelVariant::ctc110m, false), folder.path());
}
