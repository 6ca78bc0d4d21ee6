#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h>
#include <Vocalbrook/TTS/Supertonic3/Supertonic3Config.h>
#include <Vocalbrook/TTS/Supertonic3/Supertonic3Constants.h>
#include <Vocalbrook/TTS/Supertonic3/Supertonic3VoiceStyle.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
using Error = Supertonic3Error;

void write(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

Supertonic3VoiceStyleData::Component component(std::vector<std::int64_t> dims, std::size_t rows, std::size_t columns)
{
    return {{std::vector<std::vector<float>>(rows, std::vector<float>(columns, 0.5f))}, std::move(dims), "float32"};
}

TEST(Supertonic3Values, ErrorMessages)
{
    const struct {
        Error error;
        const char* message;
    } cases[] = {
        {Error::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Error::corruptedModel("Vocoder.mlmodelc", "bad"), "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)"},
        {Error::downloadFailed("voice M1: offline"), "Supertonic3 download failed: voice M1: offline"},
        {Error::voiceStyleLoadFailed("/a/M1.json", "decode: x"), "Supertonic3 voice style load failed at /a/M1.json: decode: x"},
        {Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {1, 8, 32}),
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 32]"},
        {Error::unicodeIndexerLoadFailed("x"), "Supertonic3 unicode_indexer.json load failed: x"},
        {Error::configLoadFailed("x"), "Supertonic3 tts.json load failed: x"},
        {Error::textTooLong(80, 70), "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
        {Error::inferenceFailed("vocoder", "missing 'wav' output"), "Supertonic3 vocoder inference failed: missing 'wav' output"},
        {Error::invalidTensorShape("vector_estimator", "[1, 144, 15]", "count=10"),
         "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 15], got count=10"},
        {Error::notInitialized(), "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Error::emptyText(), "Supertonic3 received empty text after normalization."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.userMessage(), c.message);
    EXPECT_EQ(Supertonic3Constants::availableLanguages.size(), 32u);
    EXPECT_TRUE(Supertonic3Constants::isCJKLanguage("ja"));
    EXPECT_FALSE(Supertonic3Constants::isCJKLanguage("KO"));
    EXPECT_FLOAT_EQ(Supertonic3Constants::defaultSpeed, 1.05f);
}

TEST(Supertonic3Values, ConfigDecodesAllSixKeysOrNothing)
{
    EXPECT_EQ(Supertonic3Config::defaults(), (Supertonic3Config{{44100, 512}, {6, 24}}));
    const auto other = Supertonic3Config::decode(
        R"({"tts_version":"3","ae":{"sample_rate":22050,"base_chunk_size":256,"encoder":{}},"ttl":{"chunk_compress_factor":4,"latent_dim":16}})");
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, (Supertonic3Config{{22050, 256}, {4, 16}}));
    for (const char* bad : {R"({"ae":{"sample_rate":22050,"base_chunk_size":256},"ttl":{"chunk_compress_factor":4}})",
                            R"({"ae":{"sample_rate":22050.5,"base_chunk_size":256},"ttl":{"chunk_compress_factor":4,"latent_dim":1}})",
                            R"({"ttl":{"chunk_compress_factor":4,"latent_dim":1}})", "not json", "[]"}) {
        EXPECT_FALSE(Supertonic3Config::decode(bad)) << bad;
    }
    const auto roundTrip = Supertonic3Config::decode(other->encode());
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(*roundTrip, *other);
}

TEST(Supertonic3Values, OptionsVariantsAndVoices)
{
    EXPECT_EQ(VE::dynamic(Q::int8).downloadVariant(), "dyn-int8");
    EXPECT_EQ(VE::aneBucketed(Q::int6).downloadVariant(), "ane-int6");
    EXPECT_EQ(VE::defaultOption().downloadVariant(), "ane-int4");
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_EQ(VE::dynamic(Q::int4), VE::dynamic(Q::int4));
    EXPECT_NE(VE::dynamic(Q::int4), VE::aneBucketed(Q::int4));
    EXPECT_NE(VE::dynamic(Q::int4), VE::dynamic(Q::int8));
    EXPECT_EQ(VE::fp16Dynamic(), VE::fp16Dynamic());
    EXPECT_NE(VE::fp16Dynamic(), VE::dynamic(Q::int8));
    EXPECT_EQ(supertonic3QuantizationFromRawValue("int6"), Q::int6);
    EXPECT_EQ(supertonic3QuantizationFromRawValue("INT6"), std::nullopt);

    EXPECT_EQ(supertonic3VoiceNamed("f3"), Supertonic3Voice::f3);
    EXPECT_EQ(fileName(Supertonic3Voice::f3), "voice_styles/F3.json");
    EXPECT_EQ(supertonic3VoiceFromRawValue("f3"), std::nullopt);
    EXPECT_EQ(supertonic3VoiceFromRawValue("M1"), Supertonic3Voice::m1);
    for (const char* unknown : {"x1", "M6", ""}) EXPECT_EQ(supertonic3VoiceNamed(unknown), std::nullopt) << unknown;
    EXPECT_EQ(defaultSupertonic3Voice, Supertonic3Voice::m1);
    EXPECT_EQ(std::size(allSupertonic3Voices), 10u);
    EXPECT_EQ(rawValue(allSupertonic3Voices[5]), "M1");

    namespace Names = ModelNames::Supertonic3;
    EXPECT_EQ(Names::requiredFiles(std::optional<std::string_view>("dyn-int6")).size(), 6u);
    EXPECT_TRUE(Names::requiredFiles(std::optional<std::string_view>("dyn-int6")).contains("VectorEstimatorVariants/VectorEstimator_int6.mlmodelc"));
    EXPECT_EQ(Names::requiredFiles(std::optional<std::string_view>("ane-int4")).size(), 8u);
    EXPECT_TRUE(Names::requiredFiles(std::optional<std::string_view>("ane-int4")).contains("VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc"));
    EXPECT_TRUE(Names::requiredFiles(std::optional<std::string_view>("Dyn-int6")).contains("VectorEstimator.mlmodelc"));
}

TEST(Supertonic3Values, VoiceStyleFilesAreCheckedThenFlattened)
{
    testing::TemporaryFolder folder;
    const auto styleFile = [&](const std::string& name, Supertonic3VoiceStyleData::Component ttl,
                               Supertonic3VoiceStyleData::Component dp) {
        const fs::path file = folder / (name + ".json");
        write(file, Supertonic3VoiceStyleData{std::move(ttl), std::move(dp)}.encode());
        return file;
    };
    const auto good = Supertonic3VoiceStyle::load(styleFile("M1", component({1, 50, 256}, 50, 256), component({1, 8, 16}, 8, 16)));
    ASSERT_TRUE(good) << good.error().userMessage();
    EXPECT_EQ(good->name, "M1");
    EXPECT_EQ(good->ttlValues.size(), 12800u);
    EXPECT_EQ(good->dpValues.size(), 128u);
    EXPECT_EQ(good->dpDims, (std::vector<std::int64_t>{1, 8, 16}));

    // The right dims with too few rows still load; the tensor maker catches the count later.
    const auto short49 = Supertonic3VoiceStyle::load(styleFile("F2", component({1, 50, 256}, 49, 256), component({1, 8, 16}, 8, 16)));
    ASSERT_TRUE(short49);
    EXPECT_EQ(short49->ttlValues.size(), 12544u);

    const struct {
        const char* label;
        fs::path file;
        std::string message;
    } failures[] = {
        {"ttl width", styleFile("a", component({1, 50, 128}, 1, 1), component({1, 8, 16}, 1, 1)),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]"},
        {"ttl rank", styleFile("b", component({50, 256}, 1, 1), component({1, 8, 16}, 1, 1)),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
        {"both wrong: ttl first", styleFile("c", component({1, 50, 1}, 1, 1), component({1, 8, 32}, 1, 1)),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 1]"},
        {"dp", styleFile("d", component({1, 50, 256}, 1, 1), component({1, 8, 32}, 1, 1)),
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 32]"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.label);
        const auto loaded = Supertonic3VoiceStyle::load(f.file);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().userMessage(), f.message);
    }

    write(folder / "bad.json", "not json");
    const auto bad = Supertonic3VoiceStyle::load(folder / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Error::Kind::voiceStyleLoadFailed);
    EXPECT_EQ(bad.error().underlyingText.rfind("decode: ", 0), 0u);
    write(folder / "missing_key.json", R"({"style_ttl":{"data":[],"dims":[1,50,256],"type":"f"}})");
    EXPECT_EQ(Supertonic3VoiceStyle::load(folder / "missing_key.json").error().underlyingText.rfind("decode: ", 0), 0u);
    const auto absent = Supertonic3VoiceStyle::load(folder / "none.json");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, Error::Kind::voiceStyleLoadFailed);
    EXPECT_EQ(absent.error().text, (folder / "none.json").string());
}

TEST(Supertonic3LatentSampler, LengthsFollowTheFrameSize)
{
    const struct {
        float seconds;
        std::int64_t frames;
    } cases[] = {{1.0f, 15}, {0.05f, 1}, {0.07f, 2}, {0.0f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Supertonic3LatentSampler::latentLength(c.seconds, 44100, 512, 6), c.frames);
    }
    const auto one = Supertonic3LatentSampler::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24, [] { return 0.5f; });
    EXPECT_EQ(one.bsz, 1);
    EXPECT_EQ(one.channels, 144);
    EXPECT_EQ(one.length, 15);
    EXPECT_EQ(one.noisyLatent.size(), 2160u);
    EXPECT_EQ(one.latentMask, std::vector<float>(15, 1.0f));
    const auto none = Supertonic3LatentSampler::sampleNoisyLatent({}, 44100, 512, 6, 24, [] { return 0.5f; });
    EXPECT_EQ(none.bsz, 0);
    EXPECT_EQ(none.length, 0);
    EXPECT_TRUE(none.noisyLatent.empty());
    EXPECT_TRUE(none.latentMask.empty());
}

TEST(Supertonic3LatentSampler, BoxMullerDrawsU1ThenU2AndMasksShortItems)
{
    // u1 = 0 is held at 0.0001: the bound √(−2 ln 0.0001) instead of an infinity.
    std::vector<float> draws{0.0f, 0.0f, 0.25f, 0.5f};
    std::size_t next = 0;
    const auto scripted = [&] { return draws[next++ % draws.size()]; };
    const auto latent = Supertonic3LatentSampler::sampleNoisyLatent({0.05f}, 44100, 3072, 1, 2, scripted);
    ASSERT_EQ(latent.noisyLatent.size(), 2u);
    EXPECT_NEAR(latent.noisyLatent[0], std::sqrt(-2.0 * std::log(0.0001)), 1e-5);
    EXPECT_NEAR(latent.noisyLatent[1], std::cos(6.283185f * 0.5f) * std::sqrt(-2.0f * std::log(0.25f)), 1e-6);

    const auto two = Supertonic3LatentSampler::sampleNoisyLatent({2.0f, 1.0f}, 44100, 512, 6, 24, [] { return 0.3f; });
    ASSERT_EQ(two.length, 29);
    const std::int64_t own = Supertonic3LatentSampler::latentLength(1.0f, 44100, 512, 6);
    for (std::int64_t c = 0; c < two.channels; ++c) {
        for (std::int64_t t = 0; t < two.length; ++t) {
            EXPECT_NE(two.noisyLatent[static_cast<std::size_t>(c * two.length + t)], 0.0f);
            const float second = two.noisyLatent[static_cast<std::size_t>((two.channels + c) * two.length + t)];
            EXPECT_EQ(second == 0.0f, t >= own) << t;
        }
    }
    for (std::int64_t t = 0; t < two.length; ++t) {
        EXPECT_EQ(two.latentMask[static_cast<std::size_t>(t)], 1.0f);
        EXPECT_EQ(two.latentMask[static_cast<std::size_t>(two.length + t)], t < own ? 1.0f : 0.0f);
    }
}

TEST(Supertonic3LatentSampler, SystemSourceIsUniformAndUnseeded)
{
    const auto source = Supertonic3LatentSampler::systemUniformSource();
    double sum = 0;
    for (int i = 0; i < 4096; ++i) {
        const float u = source();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        sum += u;
    }
    EXPECT_NEAR(sum / 4096, 0.5, 0.05);
    const auto first = Supertonic3LatentSampler::sampleNoisyLatent({0.5f}, 44100, 512, 6, 24);
    const auto second = Supertonic3LatentSampler::sampleNoisyLatent({0.5f}, 44100, 512, 6, 24);
    EXPECT_NE(first.noisyLatent, second.noisyLatent);
}

TEST(Supertonic3MultiArray, MakersCheckCountsAndExtractReadsEveryType)
{
    namespace T = Supertonic3MultiArray;
    EXPECT_TRUE(T::makeFloat32(std::vector<float>(12, 1.0f), {1, 1, 12}));
    const auto eleven = T::makeFloat32(std::vector<float>(11, 1.0f), {1, 1, 12});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().userMessage(), "Supertonic3 makeFloat32 tensor shape mismatch: expected 12 (shape [1, 1, 12]), got 11");
    const auto ints = T::makeInt32({1, 2}, {3});
    ASSERT_FALSE(ints);
    EXPECT_EQ(ints.error().text, "makeInt32");
    const auto scalar = T::makeFloat32({2.5f}, {});
    ASSERT_TRUE(scalar);
    EXPECT_EQ(T::extractFloats(**scalar), std::vector<float>{2.5f});

    auto half = *MLMultiArray::make({2}, MLMultiArrayDataType::float16);
    half->setValue(0, 0.5);
    half->setValue(1, -2.0);
    EXPECT_EQ(T::extractFloats(*half), (std::vector<float>{0.5f, -2.0f}));
    auto integer = *MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    integer->setValue(0, 3);
    EXPECT_EQ(T::extractFloats(*integer), std::vector<float>{3.0f});
    auto doubles = *MLMultiArray::make({2}, MLMultiArrayDataType::float64);
    doubles->setValue(1, 0.25);
    EXPECT_EQ(T::extractFloats(*doubles), (std::vector<float>{0.0f, 0.25f}));
    // A strided view reads row-major through the subscript, never past its elements.
    auto base = *T::makeFloat32({0, 1, 2, 3, 4, 5}, {2, 3});
    auto column = *MLMultiArray::view(base->storage(), base->dataPointer(), {2}, MLMultiArrayDataType::float32, {3});
    EXPECT_EQ(T::extractFloats(*column), (std::vector<float>{0.0f, 3.0f}));
    auto empty = *MLMultiArray::make({0}, MLMultiArrayDataType::float32);
    EXPECT_TRUE(T::extractFloats(*empty).empty());
}

}  // namespace
}  // namespace vocalbrook
