// Argument readers, durations, records and the catalogue: the parts of the tool layer that
// need no application.
#include "BridgeDefinitions.h"
#include "BridgeSchemas.h"
#include "BridgeTools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace {

using nlohmann::json;
using namespace BridgeTools;

// What a reader gave: the value as JSON (null for none), or the failure's message, argument and hint.
template <class T>
json outcome(const Argument<T>& read)
{
    if (!read) {
        return {{"message", read.error().message}, {"argument", read.error().argument.value_or("")}, {"hint", read.error().hint.value_or("")}};
    }
    if constexpr (std::is_void_v<T>) {
        return "ok";
    } else {
        return read->has_value() ? json(**read) : json(nullptr);
    }
}

const json* given(const json& holder)
{
    return holder.is_discarded() ? nullptr : &holder;
}

const json absent = json(json::value_t::discarded);

TEST(ToolArguments, OptionalTextIsTrimmedAndRefusedWhenBlankOrNotText)
{
    const json typeFail = {{"message", "app_name must be a string."}, {"argument", "app_name"}, {"hint", "Retry with a non-empty value."}};
    const json blankFail = {{"message", "app_name must not be empty."},
                            {"argument", "app_name"},
                            {"hint", "Retry without app_name or use a value returned by Tallyhollow."}};
    const std::pair<json, json> cases[] = {
        {absent, nullptr},           {" Zoom\u00A0\n", "Zoom"}, {"  \u3000", blankFail},
        {3, typeFail},               {nullptr, typeFail},       {json::array({"Zoom"}), typeFail},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(outcome(parseOptionalNonEmptyString(given(value), "app_name")), expected);
    }
}

TEST(ToolArguments, DateTimesMustCarryTimeAndZoneAndComeBackAsReceived)
{
    const json fail = {{"message", "started_after must be an ISO-8601 date and time."},
                       {"argument", "started_after"},
                       {"hint", "Retry with a timestamp such as 2026-08-27T10:14:00Z."}};
    const std::pair<json, json> cases[] = {
        {absent, nullptr},
        {"2026-08-27T10:14:00Z", "2026-08-27T10:14:00Z"},
        {"2026-08-27T12:14:00+02:00", "2026-08-27T12:14:00+02:00"},
        {"2026-08-27T10:14:00.123Z", "2026-08-27T10:14:00.123Z"},
        {"2026-08-27", fail},
        {"2026-08-27T10:14:00", fail},
        {"2026-08-27T10:14Z", fail},
        {"2026-02-30T10:14:00Z", fail},
        {"", fail},
        {nullptr, fail},
        {1787826840, fail},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(outcome(parseDateTime(given(value), "started_after")), expected);
    }
}

TEST(ToolArguments, DateRangeComparesInstants)
{
    const json fail = {{"message", "started_after must be earlier than started_before."},
                       {"argument", "started_after"},
                       {"hint", "Retry with a non-empty chronological date range."}};
    struct Case {
        std::optional<std::string> after;
        std::optional<std::string> before;
        json expected;
    };
    const Case cases[] = {
        {"2026-08-27T10:00:00Z", "2026-08-27T10:00:01Z", "ok"},
        {"2026-08-27T12:00:00+02:00", "2026-08-27T10:00:00Z", fail},  // the same instant
        {"2026-08-28T00:00:00Z", "2026-08-27T00:00:00Z", fail},
        {std::nullopt, "2026-08-27T00:00:00Z", "ok"},
        {"2026-08-27T00:00:00Z", std::nullopt, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.value_or("-") + " " + c.before.value_or("-"));
        EXPECT_EQ(outcome(validateDateRange(c.after, c.before)), c.expected);
    }
}

TEST(ToolArguments, EnumWordsAndBoundedIntegers)
{
    const std::vector<std::string> words {"none", "current", "stale"};
    const json notString = {{"message", "summary_status must be a string."},
                            {"argument", "summary_status"},
                            {"hint", "Retry with one of: none, current, stale."}};
    const json notWord = {{"message", "summary_status must be one of: none, current, stale."},
                          {"argument", "summary_status"},
                          {"hint", "Retry with one of the documented values."}};
    const std::pair<json, json> enums[] = {{absent, nullptr}, {"stale", "stale"}, {"Current", notWord}, {" none", notWord}, {true, notString}};
    for (const auto& [value, expected] : enums) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(outcome(parseEnumString(given(value), "summary_status", words)), expected);
    }

    const json notInteger = {{"message", "before must be an integer."}, {"argument", "before"}, {"hint", "Retry with a whole number."}};
    const json outside = {{"message", "before must be an integer from 0 to 20."}, {"argument", "before"}, {"hint", "Retry with a value in the documented range."}};
    const std::pair<json, json> integers[] = {
        {absent, nullptr}, {0, 0},           {20, 20},           {-1, outside},  {21, outside},
        {true, notInteger}, {"3", notInteger}, {2.5, notInteger}, {2.0, notInteger}, {nullptr, notInteger},
        {json(std::numeric_limits<std::uint64_t>::max()), outside},
    };
    for (const auto& [value, expected] : integers) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(outcome(parseOptionalInteger(given(value), "before", 0, 20)), expected);
    }
    EXPECT_EQ(outcome(parseOptionalInteger(given(json(0)), "page", 1, std::nullopt))["message"], "page must be an integer greater than or equal to 1.");
}

TEST(ToolArguments, TheFirstUnsupportedNameInSortedOrderIsReported)
{
    const json arguments = {{"zeta", 1}, {"limit", 2}, {"query", "x"}, {"beta", 3}};
    const auto refused = validate(arguments, {"query", "limit"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (MCPFailure {"invalid_argument", "That argument is not supported.", "beta", "Retry with the documented arguments."}));
    EXPECT_FALSE(validate(json::object(), {}));
    EXPECT_FALSE(validate(arguments, {"beta", "limit", "query", "zeta"}));
}

TEST(ToolDurations, RoundingAndLabels)
{
    struct Case {
        double seconds;
        std::optional<std::int64_t> rounded;
        std::optional<std::string> label;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.4, std::nullopt, std::nullopt},        {0.5, 1, "1 second"},
        {59.5, 60, "1 minute"},                   {61, 61, "1 minute 1 second"},
        {119, 119, "1 minute 59 seconds"},        {3600, 3600, "1 hour"},
        {3659, 3659, "1 hour"},                   {3660, 3660, "1 hour 1 minute"},
        {3725.4, 3725, "1 hour 2 minutes"},       {7322, 7322, "2 hours 2 minutes"},
        {0, std::nullopt, std::nullopt},          {-5, std::nullopt, std::nullopt},
        {nan, std::nullopt, std::nullopt},        {inf, std::nullopt, std::nullopt},
        {1e19, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(roundedDuration(c.seconds), c.rounded);
        EXPECT_EQ(durationLabel(roundedDuration(c.seconds)), c.label);
    }
    EXPECT_EQ(roundedDuration(std::nullopt), std::nullopt);
    EXPECT_EQ(durationLabel(59), "59 seconds");
}

AppAPI::Meeting appMeeting()
{
    return {"standup", "Standup", std::nullopt, jsonenc::parseIso8601("2026-08-27T10:14:00.900Z").value(), std::nullopt, "none"};
}

TEST(ToolRecords, AbsentOptionalsAreNullWhereRequiredAndLeftOutElsewhere)
{
    const Meeting meeting = publicMeeting(appMeeting()).value();
    EXPECT_EQ(json(meeting), (json {{"slug", "standup"}, {"title", "Standup"}, {"app_name", nullptr}, {"started_at", "2026-08-27T10:14:00Z"},
                                    {"duration", nullptr}, {"duration_seconds", nullptr}, {"summary_status", "none"}}));
    EXPECT_EQ(json(SearchMeeting {meeting, "title", {}}),
              (json {{"slug", "standup"}, {"title", "Standup"}, {"started_at", "2026-08-27T10:14:00Z"}, {"summary_status", "none"},
                     {"best_match", "title"}, {"summary_snippets", json::array()}}));
    EXPECT_EQ(json(SummaryBatchItem {"a", "Text", std::nullopt}), (json {{"slug", "a"}, {"summary", "Text"}}));
    EXPECT_EQ(json(SummaryBatchItem {"b", std::nullopt, MCPFailure {"unknown_meeting", "Gone.", std::nullopt, std::nullopt}}),
              (json {{"slug", "b"}, {"error", {{"code", "unknown_meeting"}, {"message", "Gone."}}}}));
    const json page = TranscriptPage {meeting, 2, 1, false, std::nullopt, {{0, 3.0, std::nullopt, "Hi"}}};
    EXPECT_EQ(page["next_cursor"], nullptr);
    EXPECT_EQ(page["turns"][0]["speaker"], nullptr);
    EXPECT_TRUE(page["turns"][0]["start_seconds"].is_number_float());
    const json templateRecord = Template {"t", "Name", "", std::nullopt, 0, true, true, false, "2026-08-27T10:14:00Z", "r1"};
    EXPECT_EQ(templateRecord.size(), 10u);
    EXPECT_EQ(templateRecord["prompt_fragment"], nullptr);
}

TEST(ToolRecords, PublicMeetingCleansTheAppNameAndChecksTheStatus)
{
    struct Case {
        std::optional<std::string> appName;
        std::optional<std::string> shown;
    };
    const Case cases[] = {{" Zoom\n", "Zoom"}, {" \t", std::nullopt}, {"Standup", std::nullopt}, {" Standup ", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.appName);
        auto meeting = appMeeting();
        meeting.appName = c.appName;
        EXPECT_EQ(publicMeeting(meeting)->appName, c.shown);
    }
    auto meeting = appMeeting();
    meeting.summaryStatus = "Current";
    EXPECT_EQ(publicMeeting(meeting).error(), ClientError::of(ClientError::Kind::invalidResponse));
}

TEST(ToolCatalogue, TwelveListedToolsWithFixedAnnotations)
{
    std::vector<std::string> names;
    for (const auto& tool : all()) {
        names.push_back(tool["name"]);
        SCOPED_TRACE(names.back());
        EXPECT_EQ(tool.size(), 5u) << "no title, icons or _meta";
        const bool writes = names.back() == "rename_meeting" || names.back().starts_with("upsert_");
        EXPECT_EQ(tool["annotations"], (json {{"readOnlyHint", !writes}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}}));
        EXPECT_EQ(tool["outputSchema"].size(), 2u);
        EXPECT_EQ(tool["outputSchema"]["type"], "object");
        EXPECT_EQ(tool["outputSchema"]["oneOf"][1], Schemas::failureSchema());
    }
    EXPECT_EQ(names, (std::vector<std::string> {"list_workspaces", "list_meetings", "search", "get_meeting_summary", "get_meeting_summaries",
                                                "get_meeting_transcript", "rename_meeting", "list_dictionary_terms", "upsert_dictionary_term",
                                                "list_protocol_templates", "get_protocol_template", "upsert_protocol_template"}));
    ASSERT_TRUE(definition("search_meetings"));
    EXPECT_EQ((*definition("search_meetings"))["inputSchema"], (*definition("search"))["inputSchema"]);
    EXPECT_FALSE(definition("Search"));
    EXPECT_FALSE(definition("search "));
    EXPECT_TRUE((*definition("get_meeting_summaries"))["description"].get<std::string>().starts_with("Read Summaries for 1\u201320 explicit"));
    EXPECT_NE((*definition("rename_meeting"))["description"].get<std::string>().find("\u201cLet assistants\nmake changes\u201d"), std::string::npos);
}

// Every keyword in every schema is one of the small set the tools use, and texts counted in
// characters carry no "maxLength" in the output schemas.
void collectKeywords(const json& schema, std::set<std::string>& keywords, bool output, const std::string& where)
{
    if (!schema.is_object()) {
        return;
    }
    for (const auto& [key, value] : schema.items()) {
        keywords.insert(key);
        if (output && key == "maxLength") {
            EXPECT_TRUE(value == 512 || value == 128) << where << " bounds a text counted in characters";
        }
    }
    if (schema.contains("properties")) {
        for (const auto& [name, property] : schema["properties"].items()) {
            collectKeywords(property, keywords, output, where + "." + name);
        }
    }
    if (schema.contains("items")) {
        collectKeywords(schema["items"], keywords, output, where + "[]");
    }
    if (schema.contains("oneOf")) {
        for (const auto& alternative : schema["oneOf"]) {
            collectKeywords(alternative, keywords, output, where + "|");
        }
    }
}

TEST(ToolSchemas, KeywordsEnvelopeAndObjectBuilder)
{
    std::set<std::string> keywords;
    for (const auto& tool : all()) {
        collectKeywords(tool["inputSchema"], keywords, false, tool["name"].get<std::string>() + " in");
        collectKeywords(tool["outputSchema"], keywords, true, tool["name"].get<std::string>() + " out");
    }
    const std::set<std::string> allowed {"type", "properties", "required", "additionalProperties", "oneOf", "items", "minItems", "maxItems",
                                         "minLength", "maxLength", "minimum", "maximum", "enum", "const", "format", "description"};
    for (const auto& keyword : keywords) {
        EXPECT_TRUE(allowed.contains(keyword)) << keyword;
    }
    EXPECT_EQ(Schemas::emptyObjectSchema(), (json {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}));
    EXPECT_EQ(Schemas::objectSchema({{"b", 1}, {"a", 2}}, {"b", "a"})["required"], (json {"b", "a"}));
    EXPECT_EQ(Schemas::searchTextGroupSchema(1)["properties"]["matches"]["items"]["properties"]["occurrences_truncated"], (json {{"const", false}}));
    EXPECT_EQ(Schemas::templateSchema(false)["properties"]["prompt_fragment"], (json {{"type", "null"}}));
    EXPECT_EQ((*definition("search"))["inputSchema"]["properties"]["query"]["maxLength"], 500) << "input schemas keep their bounds";
}

TEST(ToolResults, SuccessCarriesKeySortedTextAndFailureItsEnvelope)
{
    const json record = {{"b", 1}, {"a", {{"d", "é"}, {"c", nullptr}}}};
    const json result = success(record);
    EXPECT_EQ(result["structuredContent"], record);
    EXPECT_FALSE(result.contains("isError"));
    EXPECT_EQ(result["content"][0]["text"], "{\n  \"a\": {\n    \"c\": null,\n    \"d\": \"é\"\n  },\n  \"b\": 1\n}");

    const json badText = success(json {{"a", std::string("\xff")}});
    EXPECT_EQ(badText["structuredContent"]["error"]["message"], "The Tallyhollow connector could not encode the tool result.");

    const json failure = failureResult({"unknown_tool", "That Tallyhollow tool is not available.", std::nullopt, "Use one of the tools returned by tools/list."});
    EXPECT_EQ(failure["content"][0]["text"], "That Tallyhollow tool is not available. Use one of the tools returned by tools/list.");
    EXPECT_FALSE(failure["structuredContent"]["error"].contains("argument"));
    EXPECT_EQ(failureResult({"x", "Only.", std::nullopt, std::nullopt})["content"][0]["text"], "Only.");
}

}  // namespace
