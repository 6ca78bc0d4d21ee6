#include "Assistants/AssistantAPI.h"

#include <gtest/gtest.h>

namespace {

using namespace AssistantAPI;

TEST(AssistantAPIQuery, ItemsAreReadInOrderAndTheFirstFailureAnswers)
{
    struct Case {
        const char* target;
        std::vector<std::string_view> allowed;
        std::variant<Query, Failure> expected;
    };
    const auto failure = [](std::string message, std::optional<std::string> argument, std::string hint) {
        return Failure {"invalid_argument", std::move(message), std::move(argument), std::move(hint)};
    };
    const Case cases[] = {
        {"/a", {}, Query {}},
        {"/a?", {}, Query {}},
        {"/a?page=1&page=2", {"page"}, failure("A query parameter was provided more than once.", "page", "Provide each query parameter at most once.")},
        {"/a?x=1&&y=2", {"x", "y"}, failure("Each query parameter must have a name and value.", std::nullopt, "Retry with the documented query parameters.")},
        {"/a?a=1&&b=2", {}, failure("That query parameter is not supported.", "a", "Retry with the documented query parameters.")},
        {"/a?workspace=x", {}, failure("That query parameter is not supported.", "workspace_id", "Retry with the documented query parameters.")},
        {"/a?x=%zz", {}, failure("A query parameter is not valid URL encoding.", std::nullopt, "Retry with URL-encoded values.")},
        {"/a?=1", {"x"}, failure("Each query parameter must have a name and value.", std::nullopt, "Retry with the documented query parameters.")},
        {"/a?x=&y=a%20b+c", {"x", "y"}, Query {{"x", ""}, {"y", "a b+c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(queryItems(c.target, c.allowed), c.expected);
    }
}

TEST(AssistantAPIPathSegments, SlugsAndTemplateIDs)
{
    struct Case {
        const char* path;
        const char* suffix;  // nullptr: a template id
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/internal/v5/meetings/a%2Fb/summary", "/summary", "a/b"},
        {"/internal/v5/meetings/a/b/summary", "/summary", std::nullopt},
        {"/internal/v5/meetings//summary", "/summary", ""},
        {"/internal/v5/meetings/summary", "/summary", ""},
        {"/internal/v5/meetings/%C3/title", "/title", std::nullopt},
        {"/internal/v5/templates/a%2Fb", nullptr, "a/b"},
        {"/internal/v5/templates/%20x%20", nullptr, " x "},
        {"/internal/v5/templates/", nullptr, std::nullopt},
        {"/internal/v5/templates/a/b", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.suffix ? meetingSlug(c.path, c.suffix) : templateID(c.path), c.expected);
    }
}

TEST(AssistantAPIMeeting, DurationsAndIntegers)
{
    struct Case {
        std::optional<double> seconds;
        std::optional<std::int64_t> rounded;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {0.4, std::nullopt, std::nullopt}, {89.5, 90, "1 minute 30 seconds"}, {45, 45, "45 seconds"},
        {61, 61, "1 minute 1 second"}, {3600, 3600, "1 hour"}, {3659, 3659, "1 hour"},
        {3660, 3660, "1 hour 1 minute"}, {7325, 7325, "2 hours 2 minutes"}, {-3, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds.value_or(-1));
        EXPECT_EQ(roundedDuration(c.seconds), c.rounded);
        EXPECT_EQ(durationLabel(c.rounded), c.label);
    }
    EXPECT_EQ(integerParameter(std::nullopt, 20, 1, 100), 20);
    EXPECT_EQ(integerParameter("", 20, 1, 100), std::nullopt);
    EXPECT_EQ(integerParameter("+7", 20, 1, 100), 7);
    EXPECT_EQ(integerParameter("101", 20, 1, 100), std::nullopt);
    EXPECT_EQ(integerParameter("9223372036854775808", 1, 1, std::nullopt), std::nullopt);
}

TEST(LoopbackServerSecurityHost, ExactNamesOnly)
{
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {{"", true}, {"127.0.0.1", true}, {"localhost:9877", true}, {"localhost:9878", false},
                          {"LOCALHOST", false}, {"[::1]:9877", false}, {"evil.example:9877", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(LoopbackServerSecurity::isHostAllowed(c.host, 9877), c.allowed);
    }
}

TEST(AssistantAPIPort, TheEnvironmentNamesAPortElseTheFixedOne)
{
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
    };
    const Case cases[] = {{std::nullopt, 9877}, {"40123", 40123}, {"65535", 65535}, {"65536", 9877},
                          {"0", 9877},          {"", 9877},       {"80 ", 9877},     {"-1", 9877}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        std::map<std::string, std::string> environment;
        if (c.value) {
            environment["TALLYHOLLOW_ASSISTANT_API_PORT"] = *c.value;
        }
        EXPECT_EQ(AssistantAPI::portFromEnvironment(environment), c.port);
    }
}

}  // namespace
