#include "Vocalbrook/Shared/BoundedJson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string arrays(int depth)
{
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

std::string objects(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(std::size_t(depth), '}');
}

// Both forms refuse the same texts: one with a discarded value, one with nlohmann's parse_error,
// so callers that catch a malformed document catch a too deep one with it.
TEST(BoundedJson, RefusesNestingPastTheBoundInBothForms)
{
    const int limit = vocalbrook::maxJsonNesting;
    struct Case { std::string label; std::string text; bool accepted; };
    const Case cases[] = {
        {"arrays at the bound", arrays(limit), true},
        {"arrays one past it", arrays(limit + 1), false},
        {"objects at the bound", objects(limit), true},
        {"objects one past it", objects(limit + 1), false},
        {"deep in a later member", R"({"a":1,"type":)" + arrays(20'000) + "}", false},
        {"deep and unclosed", std::string(20'000, '['), false},
        {"malformed", "{\"a\":", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(!vocalbrook::parseJson(c.text).is_discarded(), c.accepted);
        EXPECT_EQ(!vocalbrook::parseJson<nlohmann::ordered_json>(c.text).is_discarded(), c.accepted);
        bool threw = false;
        try {
            (void)vocalbrook::parseJsonOrThrow(c.text.begin(), c.text.end());
        } catch (const nlohmann::json::parse_error&) {
            threw = true;
        }
        EXPECT_EQ(threw, !c.accepted);
    }
}

}  // namespace
