#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/Shared/UUID.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace vocalbrook;

TEST(UUID, RandomOnesAreVersionFourUpperCaseAndReadBack)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const UUID uuid = UUID::make();
        const std::string text = uuid.uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        EXPECT_EQ(UUID::parse(text), uuid);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(UUID, ParseTakesEitherCaseAndRefusesAnythingElse)
{
    const auto lower = UUID::parse("0123abcd-ef01-4a2b-8c3d-00ff00ff00ff");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->uuidString(), "0123ABCD-EF01-4A2B-8C3D-00FF00FF00FF");
    for (const char* bad : {"", "0123abcd-ef01-4a2b-8c3d-00ff00ff00f", "0123abcd-ef01-4a2b-8c3d-00ff00ff00fg",
                            "0123abcdef01-4a2b-8c3d-00ff00ff00ff0", "{0123abcd-ef01-4a2b-8c3d-00ff00ff00f}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(UUID::parse(bad));
    }
}

TEST(NumberText, ShortestFloatReadsBackAsTheSameFloat)
{
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {{0.1f, "0.1"},
                          {4.0f, "4.0"},
                          {3.9f, "3.9"},
                          {0.05f, "0.05"},
                          {0.84f, "0.84"},
                          {-2.5f, "-2.5"},
                          {std::numeric_limits<float>::infinity(), "inf"},
                          {-std::numeric_limits<float>::infinity(), "-inf"},
                          {std::nanf(""), "nan"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numbertext::shortestFloat(c.value), c.text);
    }
    // The double form of the same float would print its binary expansion.
    EXPECT_EQ(numbertext::shortest(0.1f), "0.10000000149011612");
}
