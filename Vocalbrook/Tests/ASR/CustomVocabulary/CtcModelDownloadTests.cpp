// The CTC keyword models assembled from stand-ins of their two public exports, fetched through
// the model hub from nginx on loopback.
#include "Support/NginxHubFixture.h"

#include <TestFixtures.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcKeywordSpotter.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcModels.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTypes.h>
#include <Vocalbrook/Shared/Download/ModelAssembly.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>
#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

using namespace vocalbrook;
namespace fs = std::filesystem;
using hubtest::readFile;

namespace {

// <folder>/<owner>/<name>/<path as published>, and <folder>/reference.json: the term, its
// SentencePiece ids and a tone for each, and sentences with their SentencePiece ids.
const fs::path& ctcReleases()
{
    static const hubtest::TestFolder folder;
    static const bool made = [] {
        const auto result = vocalbrook::testing::runCommand(
            {vocalbrook::testing::python3, std::string(VOCALBROOK_CTC_RELEASES_SCRIPT), folder.path().string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.exitCode == 0;
    }();
    (void)made;
    return folder.path();
}

const nlohmann::json& reference()
{
    static const nlohmann::json document = nlohmann::json::parse(readFile(ctcReleases() / "reference.json"));
    return document;
}

std::vector<int> referenceIds(const nlohmann::json& ids) { return ids.get<std::vector<int>>(); }

// The term's tokens as tones one after another, each lighting the band its token follows.
std::vector<float> termAudio()
{
    constexpr int rate = CtcKeywordSpotter::sampleRate;
    std::vector<float> audio(static_cast<std::size_t>(rate * 4 / 10), 0.0f);
    for (const auto& tone : reference()["tones"]) {
        const double frequency = tone.get<double>();
        for (int i = 0; i < rate * 28 / 100; ++i) {
            audio.push_back(0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate)));
        }
        audio.insert(audio.end(), static_cast<std::size_t>(rate * 12 / 100), 0.0f);
    }
    audio.insert(audio.end(), static_cast<std::size_t>(rate * 4 / 10), 0.0f);
    return audio;
}

void publish(const fs::path& www, CtcModelVariant variant)
{
    const auto set = publicModelSet(ctcModelRepo(variant));
    ASSERT_TRUE(set);
    for (const PublicSource& source : set->sources) {
        std::map<std::string, std::string> files;
        for (const std::string& path : source.files) files[path] = readFile(ctcReleases() / source.repository / path);
        hubtest::publishRepository(www, source.repository, source.revision, files);
    }
}

class CtcModelDownload : public hubtest::NginxHubTest {
protected:
    fs::path target(CtcModelVariant variant = CtcModelVariant::ctc110m) const
    {
        return models.path() / std::string(repo::folderName(ctcModelRepo(variant)));
    }
};

}  // namespace

TEST_F(CtcModelDownload, BothPublicExportsAssembleLoadAndSpotTheTerm)
{
    for (const CtcModelVariant variant : allCtcModelVariants) {
        SCOPED_TRACE(std::string(rawValue(variant)));
        publish(www.path(), variant);
        const auto downloaded = CtcModels::download(target(variant), variant);
        ASSERT_TRUE(downloaded) << downloaded.error();
        EXPECT_TRUE(CtcModels::modelsExist(target(variant)));

        // The vocabulary without the blank: its size is the blank id.
        const auto vocabulary = nlohmann::json::parse(readFile(target(variant) / "vocab.json"));
        EXPECT_EQ(vocabulary.size(), 1024u);
        EXPECT_EQ(vocabulary.value("0", ""), "<unk>");
        EXPECT_FALSE(vocabulary.contains("1024"));

        // The derived tokenizer splits text as SentencePiece does with the model the pieces came from.
        const auto tokenizer = CtcTokenizer::load(target(variant));
        ASSERT_TRUE(tokenizer);
        for (const auto& sentence : reference()["sentences"]) {
            EXPECT_EQ((*tokenizer)->encode(sentence["text"].get<std::string>()), referenceIds(sentence["ids"]))
                << sentence["text"];
        }

        const auto loaded = CtcModels::load(target(variant), variant);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->vocabulary.size(), 1024u);
        const CtcKeywordSpotter spotter(*loaded, static_cast<int>(loaded->vocabulary.size()));
        CustomVocabularyContext context;
        const std::string term = reference()["term"];
        context.terms = {CustomVocabularyTerm(term, std::nullopt, std::nullopt, std::nullopt,
                                              (*tokenizer)->encode(term)),
                         CustomVocabularyTerm("warranty", std::nullopt, std::nullopt, std::nullopt,
                                              (*tokenizer)->encode("warranty"))};
        EXPECT_EQ(context.terms[0].ctcTokenIds, referenceIds(reference()["ids"]));
        const std::vector<float> audio = termAudio();
        const auto spotted = spotter.spotKeywordsWithLogProbs(audio, context, -5.0f);
        ASSERT_TRUE(spotted) << spotted.error();
        // The encoder gives 188 frames for the whole 15 s window; those of its unwritten tail are dropped.
        EXPECT_EQ(spotted->totalFrames, static_cast<int>(std::ceil(static_cast<double>(audio.size()) * 188.0 / 240000.0)));
        ASSERT_EQ(spotted->detections.size(), 1u);
        const auto& detection = spotted->detections[0];
        EXPECT_EQ(detection.term.text, term);
        EXPECT_GT(detection.score, -1.0f);
        EXPECT_NEAR(detection.startTime, 0.4, 0.2);
        EXPECT_NEAR(detection.endTime, 2.68, 0.2);

        // Present now: a second download asks the hub for nothing.
        const std::size_t requests = fileRequests().size();
        ASSERT_TRUE(CtcModels::download(target(variant), variant));
        EXPECT_EQ(fileRequests().size(), requests);
    }
    // The 0.6B graph finds its weights beside it under the name it records.
    EXPECT_TRUE(fs::exists(target(CtcModelVariant::ctc06b) / "AudioEncoder.mlmodelc" / "model_int8.onnx_data"));
}

TEST_F(CtcModelDownload, TheFramesFirstExportSeesItsFeaturesTurnedAndMaskedAtTheLength)
{
    publish(www.path(), CtcModelVariant::ctc06b);
    const auto loaded = CtcModels::downloadAndLoad(target(CtcModelVariant::ctc06b), CtcModelVariant::ctc06b);
    ASSERT_TRUE(loaded) << loaded.error();
    // Band 12 rising over time, every other band zero: the first token of the term follows band 12.
    auto features = MLMultiArray::make({1, 80, 64}, MLMultiArrayDataType::float32);
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    ASSERT_TRUE(features && length);
    for (std::int64_t t = 0; t < 64; ++t) (*features)->setValue(12 * 64 + t, static_cast<double>(t));
    (*length)->setValue(0, 40.0);
    const auto output = loaded->encoder->prediction(MLDictionaryFeatureProvider(
        {{"melspectrogram_features", MLFeatureValue::fromMultiArray(*features)},
         {"mel_length", MLFeatureValue::fromMultiArray(*length)}}));
    ASSERT_TRUE(output) << output.error().userMessage();
    const auto value = (*output)->featureValue("ctc_head_output");
    ASSERT_TRUE(value && value->multiArrayValue());
    const MLMultiArray& logits = *value->multiArrayValue();
    ASSERT_EQ(logits.shape(), (std::vector<std::int64_t>{1, 8, 1025}));
    const int token = referenceIds(reference()["ids"]).front();
    for (std::int64_t frame = 0; frame < 8; ++frame) {
        // Every eighth frame is kept; frames from the 40th on are outside the mask.
        const double expected = frame * 8 < 40 ? 8.0 * static_cast<double>(frame * 8) : 0.0;
        EXPECT_FLOAT_EQ(static_cast<float>(logits[frame * 1025 + token]), static_cast<float>(expected)) << frame;
        EXPECT_FLOAT_EQ(static_cast<float>(logits[frame * 1025 + 1024]), 0.0f);
    }
}

TEST_F(CtcModelDownload, DownloadsOnceThenLoadsDirectly)
{
    publish(www.path(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(CtcModels::download(target(), CtcModelVariant::ctc110m));
    const std::size_t requests = fileRequests().size();
    EXPECT_EQ(fileRequests("model.int8.onnx").size(), 1u);
    ASSERT_TRUE(CtcModels::download(target(), CtcModelVariant::ctc110m));
    EXPECT_EQ(fileRequests().size(), requests);
    EXPECT_TRUE(logs.contains("CTC models already present at: " + target().string()));

    const auto direct = CtcModels::loadDirect(target(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_TRUE(logs.contains("Successfully loaded CTC models directly (1024 vocab tokens)"));

    // A direct load with the encoder gone names the encoder.
    fs::remove_all(target() / "AudioEncoder.mlmodelc");
    EXPECT_EQ(CtcModels::loadDirect(target(), CtcModelVariant::ctc110m).error().userMessage(),
              "ASR model 'AudioEncoder' not found at: " + (target() / "AudioEncoder.mlmodelc").string());
}

TEST_F(CtcModelDownload, OfflineLoadRefusesWithoutARequest)
{
    publish(www.path(), CtcModelVariant::ctc06b);
    ModelHub::setOfflineMode(true);
    const auto loaded = CtcModels::load(target(CtcModelVariant::ctc06b), CtcModelVariant::ctc06b);
    ModelHub::setOfflineMode(false);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AsrModelsError::Kind::hubFailed);
    EXPECT_EQ(fileRequests().size(), 0u);
}

TEST_F(CtcModelDownload, ACorruptCacheIsPurgedAndFetchedAgain)
{
    const struct {
        CtcModelVariant variant;
        std::string damaged;  // below the repository folder
        std::string published;  // what it must hold again
    } cases[] = {
        {CtcModelVariant::ctc110m, "AudioEncoder.mlmodelc/model.onnx",
         "csukuangfj/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8/model.int8.onnx"},
        {CtcModelVariant::ctc06b, "sources/ctc/onnx/model_int8.onnx_data",
         "onnx-community/parakeet-ctc-0.6b-ONNX/onnx/model_int8.onnx_data"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.damaged);
        publish(www.path(), entry.variant);
        ASSERT_TRUE(CtcModels::download(target(entry.variant), entry.variant));
        hubtest::writeFile(target(entry.variant) / entry.damaged, "not a graph");
        const std::size_t requests = fileRequests().size();

        const auto loaded = CtcModels::load(target(entry.variant), entry.variant);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_GT(fileRequests().size(), requests);
        EXPECT_EQ(readFile(target(entry.variant) / entry.damaged), readFile(ctcReleases() / entry.published));
    }
}

TEST_F(CtcModelDownload, VocabularyFilesGetCtcTokenIdsFromTheDefaultCache)
{
    publish(www.path(), CtcModelVariant::ctc110m);
    environment.set("XDG_DATA_HOME", models.path().string());
    const fs::path list = models.path() / "terms.txt";
    hubtest::writeFile(list, "Kubernetes: kube\n");
    const auto loaded = CustomVocabulary::loadWithCtcTokens(list.string(), CtcModelVariant::ctc110m);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->vocab.terms.size(), 1u);
    EXPECT_EQ(loaded->vocab.terms[0].ctcTokenIds, referenceIds(reference()["ids"]));
    EXPECT_EQ(loaded->vocab.terms[0].tokenIds, std::nullopt);
    EXPECT_EQ(loaded->vocab.terms[0].aliases, std::vector<std::string>{"kube"});
    EXPECT_EQ(loaded->models.vocabulary.size(), 1024u);

    // The models come first: a missing vocabulary file fails only after them.
    const auto missing = CustomVocabulary::loadWithCtcTokens((models.path() / "none.txt").string(), CtcModelVariant::ctc110m);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CustomVocabularyError::Kind::readFailed);
}

TEST_F(CtcModelDownload, AReleaseWithoutEveryPieceOrTheNamesIsRefused)
{
    const fs::path release = ctcReleases() / "csukuangfj/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8";
    const auto set = publicModelSet(Repo::parakeetCtc110m);
    ASSERT_TRUE(set);
    std::string tokens = readFile(release / "tokens.txt");
    tokens.erase(tokens.find("<unk> 0\n"), std::string("<unk> 0\n").size());
    const struct {
        const char* label;
        std::string graph;
        std::string tokens;
        std::string expected;
    } cases[] = {
        {"a piece missing", readFile(release / "model.int8.onnx"), tokens, "lists 1023 of the 1024 tokens before the blank"},
        {"other tensor names", readFile(ctcReleases() / "other-names.onnx"), readFile(release / "tokens.txt"),
         "takes neither audio_signal and length nor input_features"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        hubtest::TestFolder folder;
        const PublicSource& source = set->sources.at(0);
        hubtest::writeFile(ModelAssembly::sourceFile(folder.path(), source, "model.int8.onnx"), entry.graph);
        hubtest::writeFile(ModelAssembly::sourceFile(folder.path(), source, "tokens.txt"), entry.tokens);
        ASSERT_TRUE(ModelAssembly::recordDigests(folder.path(), *set));
        const auto assembled = ModelAssembly::ensureAssembled(folder.path(), *set);
        ASSERT_FALSE(assembled);
        EXPECT_NE(assembled.error().userMessage().find(entry.expected), std::string::npos) << assembled.error().userMessage();
        EXPECT_FALSE(fs::exists(folder.path() / "vocab.json"));
    }
}
