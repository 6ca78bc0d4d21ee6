// The streaming vocabulary: which keys name ids, the decoding rule, and the shared helpers.

#include <TestFixtures.h>

#include <Vocalbrook/ASR/Parakeet/Streaming/StreamingHelpers.h>
#include <Vocalbrook/ASR/Parakeet/Streaming/Tokenizer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vocalbrook::tokenizertest {

Tokenizer parsed(std::string_view json)
{
    auto tokenizer = Tokenizer::parse(json);
    EXPECT_TRUE(tokenizer) << tokenizer.error();
    return tokenizer ? std::move(*tokenizer) : Tokenizer{};
}

TEST(StreamingTokenizer, KeysAreSignedDecimalIdsInTheSigned64BitRange)
{
    struct Case {
        const char* key;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {"7", 7}, {"+7", 7}, {"-7", -7}, {"007", 7}, {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"-", std::nullopt}, {"abc", std::nullopt}, {"12a", std::nullopt},
        {" 12", std::nullopt}, {"+-5", std::nullopt}, {"1.0", std::nullopt}, {"\xD9\xA3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Tokenizer::parseId(c.key), c.id);
    }
}

TEST(StreamingTokenizer, OnlyDecimalKeysEnterTheIdTableAndTheLaterOfTwoKeysForOneIdWins)
{
    const auto tokenizer = parsed(R"({"5": "a", "05": "b", "x": "c", "5": "d", "+6": "e", "-1": "f", "": "g", "7z": "h"})");
    EXPECT_EQ(tokenizer.vocabulary(), (std::map<std::int64_t, std::string>{{5, "d"}, {6, "e"}, {-1, "f"}}));
    EXPECT_EQ(tokenizer.vocab().size(), 7u);  // "5" once, with its last value
    EXPECT_EQ(tokenizer.vocab().at("5"), "d");
    EXPECT_EQ(tokenizer.vocab().at("x"), "c");
    const auto zeroLast = parsed(R"({"5": "a", "005": "b"})");
    EXPECT_EQ(zeroLast.piece(5), "b");
    EXPECT_EQ(zeroLast.piece(6), std::nullopt);
    EXPECT_EQ(zeroLast.rawToken(5), "b");
}

TEST(StreamingTokenizer, AnythingButOneObjectOfTextsIsAnError)
{
    struct Case {
        const char* json;
        TokenizerError::Kind kind;
    };
    const Case cases[] = {
        {"[1, 2]", TokenizerError::Kind::notAnObjectOfTexts},
        {R"("text")", TokenizerError::Kind::notAnObjectOfTexts},
        {R"({"1": 2})", TokenizerError::Kind::notAnObjectOfTexts},
        {R"({"1": null})", TokenizerError::Kind::notAnObjectOfTexts},
        {R"({"1": {"2": "a"}})", TokenizerError::Kind::notAnObjectOfTexts},
        {R"({"1": ["a"]})", TokenizerError::Kind::notAnObjectOfTexts},
        {R"({"1": "a",})", TokenizerError::Kind::invalidJSON},
        {R"({"1": "a"} trailing)", TokenizerError::Kind::invalidJSON},
        {"", TokenizerError::Kind::invalidJSON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = Tokenizer::parse(c.json);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
    }
    const auto missing = Tokenizer::load("/nonexistent/vocab.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, TokenizerError::Kind::unreadable);
    EXPECT_NE(missing.error().userMessage().find("/nonexistent/vocab.json"), std::string::npos);
}

TEST(StreamingTokenizer, DecodingJoinsPiecesTurnsTheWordMarkIntoASpaceAndTrims)
{
    const auto tokenizer = parsed(
        "{\"1\": \"\u2581hello\", \"2\": \"\u2581world\", \"3\": \"\u2581\", \"4\": \"ing\", \"5\": \"\\t\", "
        "\"6\": \"a\\nb\", \"1024\": \"<EOU>\"}");
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{99, 100}, ""},
        {{1, 2}, "hello world"},
        {{3, 3, 3}, ""},
        {{1, 4, 99, 2}, "helloing world"},
        {{5, 1, 5}, "hello"},
        {{6, 3}, "a\nb"},
        {{1, 1024}, "hello<EOU>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids));
        EXPECT_EQ(tokenizer.decode(c.ids), c.text);
        EXPECT_EQ(StreamingAsrUtils::decodeTokens(c.ids, tokenizer), c.text);
    }
}

TEST(StreamingHelpers, RemainingAudioIsPaddedToOneChunkAndDropped)
{
    using Result = std::expected<void, std::string>;
    std::vector<float> handed;
    const std::function<Result(std::span<const float>)> record = [&](std::span<const float> chunk) -> Result {
        handed.assign(chunk.begin(), chunk.end());
        return {};
    };
    std::vector<float> empty;
    EXPECT_EQ(StreamingAsrUtils::processRemainingAudio<std::string>(empty, 2560, record), false);
    EXPECT_TRUE(handed.empty());

    std::vector<float> few(100, 1.0f);
    EXPECT_EQ(StreamingAsrUtils::processRemainingAudio<std::string>(few, 2560, record), true);
    ASSERT_EQ(handed.size(), 2560u);
    EXPECT_EQ(std::count(handed.begin(), handed.end(), 1.0f), 100);
    EXPECT_TRUE(few.empty());

    const std::function<Result(std::span<const float>)> fail = [](std::span<const float>) -> Result {
        return std::unexpected("no");
    };
    std::vector<float> kept(10, 1.0f);
    EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio<std::string>(kept, 16, fail));
    EXPECT_EQ(kept.size(), 16u);
}

TEST(StreamingHelpers, InitialCachesAreZeroAndTheLengthIsAnInteger)
{
    auto caches = EncoderCacheManager::createInitialCaches({{2, 3}, {4}, {1}});
    ASSERT_TRUE(caches);
    EXPECT_EQ(caches->channel->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(caches->channel->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches->time->shape(), std::vector<std::int64_t>{4});
    EXPECT_EQ(caches->len->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ((*caches->len)[0], 0.0);
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ((*caches->channel)[i], 0.0);
    EXPECT_FALSE(EncoderCacheManager::createInitialCaches({{2, -3}, {4}, {1}}));
}

TEST(StreamingHelpers, NemotronFeaturesAreBandMajorAndEmptyAudioGivesOneZeroFrame)
{
    const auto extractor = NemotronMelExtractor::make(128);
    auto empty = extractor.melSpectrogram({});
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)->shape(), (std::vector<std::int64_t>{1, 128, 1}));
    for (std::int64_t i = 0; i < 128; ++i) EXPECT_EQ((**empty)[i], 0.0);

    std::vector<float> tone(1600);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
    auto mel = extractor.melSpectrogram(tone);
    ASSERT_TRUE(mel);
    const std::int64_t frames = (*mel)->shape()[2];
    EXPECT_EQ(frames, 11);
    AudioMelSpectrogram reference(AudioMelSpectrogram::Configuration{});
    const auto flat = reference.computeFlat(tone, 0.0f);  // band-major
    for (std::int64_t m = 0; m < 128; m += 17) {
        for (std::int64_t t = 0; t < frames; t += 3) {
            EXPECT_FLOAT_EQ(static_cast<float>((**mel)[m * frames + t]), flat.mel[static_cast<std::size_t>(m * frames + t)]);
        }
    }
}

}  // namespace vocalbrook::tokenizertest
