#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyBoostingSession.h"

#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

using namespace vocalbrook;
using vocalbrook::testing::ScopedLogCapture;
using vocalbrook::testing::TemporaryFolder;

namespace {

// "Token in audio": the mel model cuts the window into 200 frames of 1,200 samples and keeps the
// first 32 samples of each; the encoder scales them by 40 into the logits of 31 pieces and the blank.
constexpr int windowFrames = 200;
constexpr int samplesPerFrame = 1200;
constexpr int modelBlankId = 31;

std::string melGraph(bool halfAudio, bool batchedAudio)
{
    const std::string audioType = std::string(halfAudio ? "float16" : "float") + (batchedAudio ? "[1,240000]" : "[240000]");
    return "mel (" + audioType + R"( audio, int32[1] audio_length) => (float[1,32,200] melspectrogram_features) {
    wide = Cast <to = 1> (audio)
    shape = Constant <value = int64[3] {1, 200, 1200}> ()
    framed = Reshape (wide, shape)
    starts = Constant <value = int64[1] {0}> ()
    ends = Constant <value = int64[1] {32}> ()
    axes = Constant <value = int64[1] {2}> ()
    head = Slice (framed, starts, ends, axes)
    melspectrogram_features = Transpose <perm = [0, 2, 1]> (head)
})";
}

std::string melDescription(bool halfAudio, bool batchedAudio)
{
    return std::string(R"({"inputs": [{"name": "audio", "type": "multiArray", "dataType": ")") + (halfAudio ? "float16" : "float32")
           + R"(", "shape": )" + (batchedAudio ? "[1, 240000]" : "[240000]")
           + R"(}, {"name": "audio_length", "type": "multiArray", "dataType": "int32", "shape": [1]}],
               "outputs": [{"name": "melspectrogram_features", "type": "multiArray", "dataType": "float32", "shape": [1, 32, 200]}]})";
}

// The encoder's CTC head in one of the layouts exports use.
enum class Head { rank3Raw, rank4, rank2 };

std::string encoderGraph(Head head)
{
    const std::string begin = R"(enc (float[1,32,200] melspectrogram_features, int32[1] mel_length) => )";
    const std::string scale = R"(
    scale = Constant <value = float {40}> ()
    scaled = Mul (melspectrogram_features, scale))";
    switch (head) {
    case Head::rank3Raw:
        return begin + "(float[1,200,32] ctc_head_raw_output) {" + scale + R"(
    ctc_head_raw_output = Transpose <perm = [0, 2, 1]> (scaled)
})";
    case Head::rank4:
        return begin + "(float[1,32,1,200] ctc_head_output) {" + scale + R"(
    axes = Constant <value = int64[1] {2}> ()
    ctc_head_output = Unsqueeze (scaled, axes)
})";
    case Head::rank2:
        return begin + "(float[200,32] ctc_head_output) {" + scale + R"(
    turned = Transpose <perm = [0, 2, 1]> (scaled)
    axes = Constant <value = int64[1] {0}> ()
    ctc_head_output = Squeeze (turned, axes)
})";
    }
    return {};
}

std::string encoderDescription(Head head)
{
    const std::string name = head == Head::rank3Raw ? "ctc_head_raw_output" : "ctc_head_output";
    return R"({"inputs": [{"name": "melspectrogram_features", "type": "multiArray", "dataType": "float32", "shape": [1, 32, 200]},
                          {"name": "mel_length", "type": "multiArray", "dataType": "int32", "shape": [1]}],
               "outputs": [{"name": ")" + name + R"(", "type": "multiArray", "dataType": "float32"}]})";
}

// Letters, "'", "-", "▁" and "▁k"; as the CTC model's vocabulary and as its tokenizer.
std::map<int, std::string> modelPieces()
{
    std::map<int, std::string> map{{0, "<unk>"}, {1, "\u2581"}, {28, "'"}, {29, "-"}, {30, "\u2581k"}};
    for (char c = 'a'; c <= 'z'; ++c) map[2 + (c - 'a')] = std::string(1, c);
    return map;
}

std::string modelTokenizerJson()
{
    nlohmann::json vocab = nlohmann::json::object();
    for (const auto& [id, piece] : modelPieces()) vocab[piece] = id;
    return nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"\u2581 k"}}}}}.dump();
}

class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::filesystem::path& path)
    {
        if (const char* old = std::getenv("XDG_DATA_HOME")) m_old = old;
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~ScopedDataHome()
    {
        if (m_old) ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

private:
    std::optional<std::string> m_old;
};

class SpottingThroughModels : public ::testing::Test {
protected:
    SpottingThroughModels() : m_dataHome(m_folder.path())
    {
        const auto cache = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        std::filesystem::create_directories(cache);
        std::ofstream(cache / "tokenizer.json") << modelTokenizerJson();
        m_tokenizer = *CtcTokenizer::load(cache);
    }

    CtcModels models(Head head, bool halfAudio = false, bool batchedAudio = false)
    {
        const std::string suffix = std::to_string(static_cast<int>(head)) + (halfAudio ? "h" : "f") + (batchedAudio ? "b" : "");
        auto mel = MLModel::load(vocalbrook::testing::writeCompiledModel(m_folder.path(), "Mel" + suffix + ".mlmodelc",
                                                                         melGraph(halfAudio, batchedAudio),
                                                                         melDescription(halfAudio, batchedAudio)));
        auto encoder = MLModel::load(vocalbrook::testing::writeCompiledModel(
            m_folder.path(), "Encoder" + suffix + ".mlmodelc", encoderGraph(head), encoderDescription(head)));
        EXPECT_TRUE(mel && encoder);
        return CtcModels{mel ? *mel : nullptr, encoder ? *encoder : nullptr, CtcModels::defaultConfiguration(), modelPieces(),
                         CtcModelVariant::ctc110m};
    }

    // Audio whose frames carry the pieces of the spoken words, a blank frame after each piece.
    std::vector<float> audioOf(const std::vector<std::string>& spoken, std::vector<std::pair<double, double>>& times,
                               std::size_t minimumSamples = 0) const
    {
        std::vector<int> ids;
        const double frameSeconds = static_cast<double>(samplesPerFrame) / 16000.0;
        for (const std::string& word : spoken) {
            const double start = static_cast<double>(ids.size()) * frameSeconds;
            for (int id : m_tokenizer->encode(word)) {
                ids.push_back(id);
                ids.push_back(modelBlankId);
            }
            times.emplace_back(start, static_cast<double>(ids.size()) * frameSeconds);
        }
        const std::size_t count = std::max(minimumSamples, ids.size() * samplesPerFrame + samplesPerFrame);
        std::vector<float> samples(count, 0.0f);
        for (std::size_t frame = 0; frame * samplesPerFrame < count; ++frame) {
            const int id = frame < ids.size() ? ids[frame] : modelBlankId;
            const std::size_t at = frame * samplesPerFrame + static_cast<std::size_t>(id);
            if (at < count) samples[at] = 1.0f;
        }
        return samples;
    }

    static std::vector<TokenTiming> timingsOf(const std::vector<std::pair<double, double>>& times,
                                              const std::vector<std::vector<std::string>>& groups)
    {
        std::vector<TokenTiming> timings;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const double step = (times[i].second - times[i].first) / static_cast<double>(groups[i].size());
            for (std::size_t j = 0; j < groups[i].size(); ++j) {
                timings.push_back({"\u2581" + groups[i][j], 0, times[i].first + step * static_cast<double>(j),
                                   times[i].first + step * static_cast<double>(j + 1), 1.0f});
            }
        }
        return timings;
    }

    TemporaryFolder m_folder;
    ScopedDataHome m_dataHome;
    std::shared_ptr<const CtcTokenizer> m_tokenizer;
};

}  // namespace

TEST_F(SpottingThroughModels, EveryHeadLayoutAndAudioTypeGivesTheSameRescoring)
{
    const CustomVocabularyContext vocabulary{{CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Postgres")}};
    std::vector<std::pair<double, double>> times;
    const auto audio = audioOf({"we", "deploy", "kubernetes", "daily"}, times);
    const auto timings = timingsOf(times, {{"we"}, {"deploy"}, {"cooper", "netes"}, {"daily"}});

    const struct {
        Head head;
        bool half;
        bool batched;
    } layouts[] = {{Head::rank3Raw, false, false}, {Head::rank4, true, true}, {Head::rank3Raw, false, true}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(static_cast<int>(layout.head));
        auto session = CustomVocabularyBoostingSession::make(vocabulary, models(layout.head, layout.half, layout.batched));
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ((*session)->vocabSizeConfig(), (ContextBiasingConstants::VocabSizeConfig{0.5f, 4.5f}));
        const auto output = (*session)->rescore("we deploy cooper netes daily", timings, audio);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->text, "we deploy Kubernetes daily");
        EXPECT_TRUE(output->wasModified);
        EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"Kubernetes"});
    }
}

TEST_F(SpottingThroughModels, HeardWordsStayAndFailuresReturnNothing)
{
    ScopedLogCapture logs;
    const CustomVocabularyContext vocabulary{{CustomVocabularyTerm("Kubernetes")}};
    auto session = CustomVocabularyBoostingSession::make(vocabulary, models(Head::rank3Raw));
    ASSERT_TRUE(session) << session.error();

    // The audio carries the recognised words: nothing is replaced and nothing is detected.
    std::vector<std::pair<double, double>> times;
    const auto audio = audioOf({"we", "deploy", "cooper netes", "daily"}, times);
    EXPECT_EQ((*session)->rescore("we deploy cooper netes daily", timingsOf(times, {{"we"}, {"deploy"}, {"cooper", "netes"}, {"daily"}}), audio),
              std::nullopt);
    EXPECT_EQ((*session)->rescore("text", {}, audio), std::nullopt);
    EXPECT_EQ((*session)->rescore("text", timingsOf(times, {{"we"}}), {}), std::nullopt);

    auto broken = CustomVocabularyBoostingSession::make(vocabulary, models(Head::rank2));
    ASSERT_TRUE(broken);
    EXPECT_EQ((*broken)->rescore("we", timingsOf(times, {{"we"}}), audio), std::nullopt);
    EXPECT_TRUE(logs.sink().contains(
        "VocabBoosting", "Vocabulary rescoring failed: ASR processing failed: Unexpected CTC output rank: [200, 32]"));
}

TEST_F(SpottingThroughModels, LongAudioJoinsOverlappingWindows)
{
    const CtcKeywordSpotter spotter(models(Head::rank3Raw), modelBlankId);
    std::vector<std::pair<double, double>> times;
    const auto window = spotter.computeLogProbs(audioOf({"we"}, times, 240000));
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(window->totalFrames, windowFrames);
    EXPECT_DOUBLE_EQ(window->frameDuration, 0.075);

    const auto shortWindow = spotter.computeLogProbs(std::vector<float>(100, 0.0f));
    ASSERT_TRUE(shortWindow);
    EXPECT_EQ(shortWindow->totalFrames, 1);
    EXPECT_DOUBLE_EQ(shortWindow->frameDuration, 100.0 / 1 / 16000);

    // 240,001 samples: the second window holds 32,001 samples, 27 frames, 26 of them overlapping.
    const auto joined = spotter.computeLogProbs(audioOf({"we"}, times, 240001));
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(joined->totalFrames, windowFrames + 27 - 26);
    EXPECT_EQ(joined->audioSamplesUsed, 240001u);

    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = spotter.computeLogProbs(audioOf({"we"}, times, 240001), stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ASRError::Kind::cancelled);
}

TEST_F(SpottingThroughModels, SessionTokenisesTermsThatLackCtcIds)
{
    ScopedLogCapture logs;
    // Encoding with the word-boundary mark never gives an empty list, so even an empty text keeps a term.
    const CustomVocabularyContext vocabulary{
        {CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm(""),
         CustomVocabularyTerm("Postgres", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{17, 16})}};
    auto session = CustomVocabularyBoostingSession::make(vocabulary, models(Head::rank3Raw));
    ASSERT_TRUE(session) << session.error();
    ASSERT_EQ((*session)->vocabulary().terms.size(), 3u);
    EXPECT_EQ((*session)->vocabulary().terms[0].ctcTokenIds, m_tokenizer->encode("Kubernetes"));
    EXPECT_EQ((*session)->vocabulary().terms[2].ctcTokenIds, (std::vector<int>{17, 16}));
    EXPECT_TRUE(logs.sink().contains("VocabBoosting", "Tokenized 2 vocabulary term(s) with the CTC tokenizer"));

    // Terms that all carry ids are used as they are: no tokenising line.
    const CustomVocabularyContext tokenized{{CustomVocabularyTerm("Postgres", std::nullopt, std::nullopt, std::nullopt,
                                                                  std::vector<int>{17, 16})}};
    ScopedLogCapture quiet;
    ASSERT_TRUE(CustomVocabularyBoostingSession::make(tokenized, models(Head::rank3Raw)));
    EXPECT_TRUE(quiet.sink().messages("VocabBoosting").empty());

    // Without a tokenizer in the cache the factory reports the setup failure in words.
    std::filesystem::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    const auto refused = makeVocabularyBoostingFactory()(vocabulary, models(Head::rank3Raw), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, VocabularyBoostingError::Kind::setupFailed);
    EXPECT_NE(refused.error().userMessage().find("tokenizer.json not found at "), std::string::npos);
}
