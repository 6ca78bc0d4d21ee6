#include "Vocalbrook/TTS/Chatterbox/ChatterboxConstants.h"
#include "Vocalbrook/TTS/Chatterbox/ChatterboxError.h"
#include "Vocalbrook/TTS/Shared/Gpt2ByteTable.h"
#include "Vocalbrook/TTS/Shared/SplitMix64.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

namespace vocalbrook {
namespace {

namespace vbt = vocalbrook::testing;

TEST(ChatterboxError, DescriptionsReadAsWritten)
{
    const struct {
        ChatterboxError error;
        std::string text;
    } cases[] = {
        {ChatterboxError::downloadFailed("x"), "Chatterbox download failed: x"},
        {ChatterboxError::modelNotFound("x"), "Chatterbox model not found: x"},
        {ChatterboxError::malformedAsset("missing tensor 'speech_emb'"),
            "Chatterbox asset is malformed: missing tensor 'speech_emb'"},
        {ChatterboxError::processingFailed("x"), "Chatterbox synthesis failed: x"},
        {ChatterboxError::textTooLong(300, 220),
            "Text tokenizes to 300 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
            "conditioning); split the text"},
        {ChatterboxError::generationTooLong(510, 450),
            "Generated 510 speech tokens but the usable budget is 450 \u2248 18.0 s of audio (the flow bucket minus "
            "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::generationTooLong(12000, 1),
            "Generated 12000 speech tokens but the usable budget is 1 \u2248 0.0 s of audio (the flow bucket minus "
            "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::unsupportedLanguage("ja"),
            "Chatterbox language 'ja' is not yet supported by its text front end (needs language-specific text "
            "preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.userMessage(), c.text) << c.error.kind;
    }
}

TEST(ChatterboxConstants, LanguageSetsHoldLowerCaseCodesOnly)
{
    const auto& supported = ChatterboxConstants::supportedLanguages();
    EXPECT_EQ(supported.size(), 18U);
    EXPECT_TRUE(supported.contains("no"));
    EXPECT_TRUE(supported.contains("sw"));
    EXPECT_FALSE(supported.contains("zh"));
    EXPECT_FALSE(supported.contains("EN"));
    for (const auto& code : ChatterboxConstants::unsupportedLanguages()) {
        EXPECT_FALSE(supported.contains(code)) << code;
    }
    EXPECT_EQ(ChatterboxConstants::unsupportedLanguages().size(), 5U);
    EXPECT_EQ(static_cast<double>(ChatterboxConstants::temperature), 0.800000011920929);
    EXPECT_EQ(static_cast<double>(ChatterboxConstants::minP), 0.05000000074505806);
}

TEST(SplitMix64, FollowsThePublishedSequenceForSeedZero)
{
    SplitMix64 generator(0);
    EXPECT_EQ(generator.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(generator.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(generator.next(), 0x06C45D188009454FULL);
    SplitMix64 a(42);
    SplitMix64 b(42);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(a.nextGaussian(), b.nextGaussian());
    }
}

// The uniforms and normals beside numpy's vectorised generator, seeds at both ends of the range.
// The last seed makes the first draw exactly 0, so the first normal takes the 1e-12 floor.
TEST(SplitMix64, UniformsAndNormalsMatchTheNumpyTwin)
{
    constexpr int count = 2000;
    constexpr std::uint64_t zeroFirst = 0ULL - 0x9E3779B97F4A7C15ULL;
    SplitMix64 floored(zeroFirst);
    EXPECT_EQ(SplitMix64(zeroFirst).nextUniform(), 0.0);
    EXPECT_TRUE(std::isfinite(floored.nextGaussian()));
    for (const std::uint64_t seed : std::initializer_list<std::uint64_t>{0, 1, 123456789, 0xFFFFFFFFFFFFFFFF, zeroFirst}) {
        const auto result = vbt::runCommand({vbt::python3, std::string(VOCALBROOK_CHATTERBOX_TEST_DIR) + "/splitmix_twin.py",
            std::to_string(seed), std::to_string(count)});
        ASSERT_EQ(result.exitCode, 0);
        std::istringstream lines(result.output);
        std::string first;
        lines >> first;
        SplitMix64 raw(seed);
        std::ostringstream hex;
        hex << std::hex << raw.next();
        EXPECT_EQ(first, hex.str()) << seed;

        SplitMix64 uniforms(seed);
        for (int i = 0; i < count; ++i) {
            double expected = 0.0;
            lines >> expected;
            const double got = uniforms.nextUniform();
            ASSERT_NEAR(got, expected, 1e-15) << seed << " uniform " << i;
            ASSERT_LT(got, 1.0);
        }
        SplitMix64 normals(seed);
        for (int i = 0; i < count; ++i) {
            double expected = 0.0;
            lines >> expected;
            ASSERT_NEAR(normals.nextGaussian(), expected, 1e-6) << seed << " normal " << i;
        }
        // Each normal takes exactly two steps of the stream.
        SplitMix64 stepped(seed);
        for (int i = 0; i < 2 * count; ++i) {
            stepped.next();
        }
        EXPECT_EQ(normals.state, stepped.state);
    }
}

TEST(Gpt2ByteTable, PrintableBytesStandForThemselvesAndTheRestFollowFrom256)
{
    const auto& table = Gpt2ByteTable::byteChars();
    EXPECT_EQ(table[33], "!");
    EXPECT_EQ(table[126], "~");
    EXPECT_EQ(table[161], "\u00A1");
    EXPECT_EQ(table[255], "\u00FF");
    EXPECT_EQ(table[0], "\u0100");
    EXPECT_EQ(table[10], "\u010A");
    EXPECT_EQ(table[32], "\u0120");
    EXPECT_EQ(table[127], "\u0121");
    EXPECT_EQ(table[160], "\u0142");
    EXPECT_EQ(table[173], "\u0143");
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 256U);
    EXPECT_EQ(Gpt2ByteTable::mapped("a b\n\xC3\xA9"), "a\u0120b\u010A\u00C3\u00A9");
}

}  // namespace
}  // namespace vocalbrook
