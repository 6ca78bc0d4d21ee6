// Each tool handler against the stand-in of the application's API: which request an argument
// set becomes, which arguments are refused before any request, and which replies are refused.
#include "BridgeTools.h"

#include "FakeAPI.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using fakeapi::FakeAPI;
using fakeapi::run;

class Tools : public FakeAPI {
protected:
    json call(const std::string& name, const json& arguments) { return run(BridgeTools::call(name, arguments, client())); }
    // The failure object of a result, or null for a success.
    static json error(const json& result) { return result.value("isError", false) ? result["structuredContent"]["error"] : json(nullptr); }
};

const json workspace = {{"id", "work"}, {"name", "Work"}, {"is_active", true}};
const json pagination = {{"page", 1}, {"page_size", 20}, {"returned", 1}, {"total", 1}, {"total_pages", 1}, {"has_more", false}};

json meeting(const std::string& slug = "standup")
{
    return {{"slug", slug}, {"title", "Standup"}, {"app_name", "Zoom"}, {"started_at", "2026-08-27T10:14:00.250Z"},
            {"duration_seconds", 3725.4}, {"summary_status", "current"}};
}

TEST_F(Tools, ArgumentsBecomeOneRequest)
{
    struct Case {
        const char* tool;
        json arguments;
        const char* target;
        json body;  // null: no body
    };
    const Case cases[] = {
        {"list_meetings", json::object(), "/internal/v5/meetings?page=1&page_size=20", nullptr},
        {"list_meetings",
         {{"workspace_id", " work "}, {"page", 2}, {"page_size", 100}, {"app_name", " Zoom "}, {"summary_status", "stale"},
          {"started_after", "2026-08-27T10:14:00+02:00"}},
         "/internal/v5/meetings?workspace=%20work%20&page=2&page_size=100&started_after=2026-08-27T10%3A14%3A00%2B02%3A00&app_name=Zoom&summary_status=stale",
         nullptr},
        {"get_meeting_summary", {{"slug", " a b "}}, "/internal/v5/meetings/%20a%20b%20/summary", nullptr},
        {"search", {{"query", "  budget\u00A0"}}, "/internal/v5/meetings/search?query=budget&limit=10", nullptr},
        {"search", {{"query", "x"}, {"workspace_id", " w "}, {"limit", 20}, {"cursors", {{"titles", "T1"}, {"transcripts", "R"}}}},
         "/internal/v5/meetings/search?query=x&limit=20&workspace=w&titles_cursor=T1&transcripts_cursor=R", nullptr},
        {"search_meetings", {{"query", "x"}}, "/internal/v5/meetings/search?query=x&limit=10", nullptr},
        {"get_meeting_transcript", {{"slug", "m"}, {"anchor", {{"turn_index", 4}, {"start_seconds", 12}, {"transcript_revision", 3}}}, {"before", 2}},
         "/internal/v5/meetings/m/transcript?turn_index=4&start_seconds=12.0&transcript_revision=3&before=2", nullptr},
        {"get_meeting_transcript", {{"slug", "m"}}, "/internal/v5/meetings/m/transcript", nullptr},
        {"get_meeting_summaries", {{"slugs", {"a", " a"}}}, "/internal/v5/meetings/summaries", {{"slugs", {"a", " a"}}}},
        {"rename_meeting", {{"slug", "m"}, {"title", "  New title\n"}}, "/internal/v5/meetings/m/title", {{"title", "New title"}}},
        {"list_dictionary_terms", json::object(), "/internal/v5/dictionary/terms?page=1&page_size=20", nullptr},
        {"upsert_dictionary_term",
         {{"workspace_id", " w "}, {"canonical_text", " Acme "}, {"variants", {" acme corp", "ACM E"}}, {"is_enabled", true}},
         "/internal/v5/dictionary/terms",
         {{"workspace_id", "w"}, {"canonical_text", "Acme"}, {"variants", {"acme corp", "ACM E"}}, {"is_enabled", true}}},
        {"list_protocol_templates", {{"workspace_id", "w"}, {"page", 3}}, "/internal/v5/templates?workspace=w&page=3&page_size=20", nullptr},
        {"get_protocol_template", {{"template_id", " t 1 "}, {"workspace_id", "w"}}, "/internal/v5/templates/t%201?workspace=w", nullptr},
        {"upsert_protocol_template", {{"workspace_id", "w"}, {"is_enabled", false}, {"name", nullptr}}, "/internal/v5/templates",
         {{"workspace_id", "w"}, {"is_enabled", false}}},
        {"upsert_protocol_template", {{"workspace_id", "w"}, {"template_id", " t "}, {"name", " N "}, {"template_description", ""}},
         "/internal/v5/templates", {{"workspace_id", "w"}, {"template_id", "t"}, {"name", " N "}, {"template_description", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        (void)call(c.tool, c.arguments);
        const json request = lastRequest();
        ASSERT_TRUE(request.is_object());
        EXPECT_EQ(request["target"], c.target);
        if (c.body.is_null()) {
            EXPECT_EQ(request["body"], "");
        } else {
            EXPECT_EQ(json::parse(request["body"].get<std::string>()), c.body);
        }
    }
}

TEST_F(Tools, RefusedArgumentsSendNothing)
{
    struct Case {
        const char* tool;
        json arguments;
        const char* argument;
        const char* message;
    };
    const std::string longQuery(501, 'q');
    const std::string cursor513(513, 'c');
    const Case cases[] = {
        {"list_workspaces", {{"page", 1}}, "page", "That argument is not supported."},
        {"list_meetings", {{"workspace_id", "  "}}, "workspace_id", "workspace_id must be a non-empty string."},
        {"list_meetings", {{"page", "2"}}, "page", "page must be an integer."},
        {"list_meetings", {{"page_size", 101}}, "page_size", "page_size must be an integer from 1 to 100."},
        {"list_meetings", {{"started_after", "2026-08-27T10:00:00Z"}, {"started_before", "2026-08-27T10:00:00Z"}}, "started_after",
         "started_after must be earlier than started_before."},
        {"get_meeting_summary", json::object(), "slug", "slug must be a string."},
        {"get_meeting_summary", {{"slug", " "}}, "slug", "slug must not be empty."},
        {"search", {{"query", " "}}, "query", "query must not be empty."},
        {"search", {{"query", "?!"}}, "query", "query must contain at least one letter or number."},
        {"search", {{"query", longQuery}}, "query", "query must not exceed 500 characters."},
        {"search", {{"query", "x"}, {"limit", 21}}, "limit", "limit must be an integer from 1 to 20."},
        {"search", {{"query", "x"}, {"cursors", json::array()}}, "cursors", "cursors must be an object."},
        {"search", {{"query", "x"}, {"cursors", {{"titles", ""}, {"people", "p"}, {"other", "o"}}}}, "cursors.other", "That cursor group is not supported."},
        {"search", {{"query", "x"}, {"cursors", {{"titles", ""}}}}, "cursors.titles", "cursors.titles must be a non-empty string of at most 512 characters."},
        {"search_meetings", {{"query", "x"}, {"cursors", json::object()}}, "cursors", "That argument is not supported."},
        {"search_meetings", {{"query", " "}}, "query", "query is not valid."},
        {"get_meeting_transcript", {{"slug", "m"}, {"anchor", {{"turn_index", 1}, {"start_seconds", -1}, {"transcript_revision", 0}}}}, "anchor",
         "anchor must contain turn_index, start_seconds, and transcript_revision."},
        {"get_meeting_transcript", {{"slug", "m"}, {"anchor", {{"turn_index", 1}, {"start_seconds", 1}, {"transcript_revision", 0}, {"x", 1}}}},
         "anchor", "anchor must contain turn_index, start_seconds, and transcript_revision."},
        {"get_meeting_transcript", {{"slug", "m"}, {"cursor", cursor513}}, "cursor", "cursor must be a non-empty string of at most 512 characters."},
        {"get_meeting_transcript",
         {{"slug", "m"}, {"cursor", "c"}, {"before", 99}, {"anchor", {{"turn_index", 1}, {"start_seconds", 1.5}, {"transcript_revision", 0}}}},
         "cursor", "anchor and cursor are mutually exclusive."},
        {"get_meeting_transcript", {{"slug", "m"}, {"cursor", "c"}, {"after", 3}}, "after", "before and after require an anchor."},
        {"get_meeting_transcript", {{"slug", "m"}, {"limit", 0}}, "limit", "limit must be an integer from 1 to 100."},
        {"get_meeting_summaries", {{"slugs", "a"}}, "slugs", "slugs must be an array of strings."},
        {"get_meeting_summaries", {{"slugs", json::array()}}, "slugs", "slugs must contain from 1 to 20 items."},
        {"get_meeting_summaries", {{"slugs", {"a", 3}}}, "slugs", "Every item in slugs must be a string."},
        {"get_meeting_summaries", {{"slugs", {"a", "a"}}}, "slugs", "slugs must not contain duplicates."},
        {"rename_meeting", {{"slug", "m"}, {"title", 3}}, "title", "title must be a string."},
        {"rename_meeting", {{"slug", "m"}, {"title", " "}}, "title", "title must not be empty."},
        {"list_dictionary_terms", {{"limit", 3}}, "limit", "That argument is not supported."},
        {"upsert_dictionary_term", {{"workspace_id", " "}}, "workspace_id", "workspace_id must not be empty."},
        {"upsert_dictionary_term", {{"workspace_id", "w"}, {"canonical_text", std::string(501, 'a')}}, "canonical_text",
         "canonical_text must contain from 1 to 500 characters."},
        {"upsert_dictionary_term", {{"workspace_id", "w"}, {"canonical_text", "A"}, {"variants", {"Foo  Bar", "\uFF26OO bar"}}}, "variants",
         "variants must not contain duplicate spellings."},
        {"upsert_dictionary_term", {{"workspace_id", "w"}, {"canonical_text", "A"}, {"variants", {"a"}}, {"is_enabled", "true"}}, "is_enabled",
         "is_enabled must be a boolean."},
        {"get_protocol_template", {{"template_id", " "}}, "template_id", "template_id must not be empty."},
        {"upsert_protocol_template", {{"workspace_id", "w"}, {"template_id", nullptr}}, "template_id", "template_id must be a string."},
        {"upsert_protocol_template", {{"workspace_id", "w"}, {"name", "  "}}, "name", "name must not be empty."},
        {"upsert_protocol_template", {{"workspace_id", "w"}, {"prompt_fragment", std::string(4001, 'p')}}, "prompt_fragment",
         "prompt_fragment must be at most 4000 characters."},
        {"upsert_protocol_template", {{"workspace_id", "w"}, {"auto_detect", 1}}, "auto_detect", "auto_detect must be a boolean."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump().substr(0, 120));
        const json failure = error(call(c.tool, c.arguments));
        EXPECT_EQ(failure["code"], "invalid_argument");
        EXPECT_EQ(failure["argument"], c.argument);
        EXPECT_EQ(failure["message"], c.message);
        EXPECT_EQ(lastRequest(100), nullptr);
    }
}

TEST_F(Tools, LimitsCountCharactersAsPeopleSeeThem)
{
    // 500 clusters of a letter with two combining accents, and an emoji family: far more code
    // points and bytes than characters.
    std::string accented;
    for (int i = 0; i < 500; ++i) {
        accented += "e\u0301\u0323";
    }
    std::string families = "x";  // a query needs a letter
    for (int i = 0; i < 499; ++i) {
        families += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    }
    for (const auto& text : {accented, families}) {
        (void)call("search", {{"query", " " + text + " "}});
        EXPECT_NE(lastRequest(), nullptr) << "500 characters pass";
        EXPECT_EQ(error(call("search", {{"query", text + "a"}}))["message"], "query must not exceed 500 characters.");
        (void)call("upsert_dictionary_term", {{"workspace_id", "w"}, {"canonical_text", text}, {"variants", {text}}, {"is_enabled", true}});
        EXPECT_NE(lastRequest(), nullptr);
    }
    (void)call("upsert_protocol_template", {{"workspace_id", "w"}, {"name", accented.substr(0, 100 * 5)}});
    EXPECT_NE(lastRequest(), nullptr);
}

TEST_F(Tools, RepliesBecomePublicRecords)
{
    reply("*", 200, json {{"workspace", workspace}, {"pagination", pagination}, {"meetings", {meeting()}}}.dump());
    const json list = call("list_meetings", json::object());
    EXPECT_EQ(list["structuredContent"]["meetings"][0],
              (json {{"slug", "standup"}, {"title", "Standup"}, {"app_name", "Zoom"}, {"started_at", "2026-08-27T10:14:00Z"},
                     {"duration", "1 hour 2 minutes"}, {"duration_seconds", 3725}, {"summary_status", "current"}}));
    EXPECT_EQ(json::parse(list["content"][0]["text"].get<std::string>()), list["structuredContent"]);

    reply("*", 200, json {{"slug", "standup"}, {"title", "Standup"}, {"started_at", "2026-08-27T10:14:00Z"}, {"summary", "# Notes\n- a"}}.dump());
    EXPECT_EQ(call("get_meeting_summary", {{"slug", "standup"}}),
              (json {{"content", {{{"type", "text"}, {"text", "# Notes\n- a"}}}}, {"structuredContent", {{"summary", "# Notes\n- a"}}}}));

    const json ok = {{"slug", "a"}, {"summary", "A"}};
    const json missing = {{"slug", "b"}, {"error", {{"code", "unknown_meeting"}, {"message", "No meeting with that slug."}, {"argument", nullptr}}}};
    reply("*", 200, json {{"results", {ok, missing}}}.dump());
    EXPECT_EQ(call("get_meeting_summaries", {{"slugs", {"a", "b"}}})["structuredContent"]["results"],
              (json {ok, {{"slug", "b"}, {"error", {{"code", "unknown_meeting"}, {"message", "No meeting with that slug."}}}}}));

    // The legacy search is made from the grouped reply.
    const json group = {{"returned", 0}, {"has_more", false}, {"next_cursor", nullptr}, {"matches", json::array()}};
    json titles = group;
    titles["returned"] = 1;
    titles["matches"] = {{{"meeting", meeting("a")}, {"occurrences", {{{"text", "Standup"}}}}, {"occurrences_truncated", false}}};
    json summaries = group;
    summaries["returned"] = 2;
    summaries["matches"] = {{{"meeting", meeting("a")}, {"occurrences", {{{"text", "one"}}, {{"text", "two"}}}}, {"occurrences_truncated", true}},
                            {{"meeting", meeting("b")}, {"occurrences", {{{"text", "three"}}}}, {"occurrences_truncated", false}}};
    reply("*", 200, json {{"query", "x"}, {"workspace", workspace}, {"titles", titles}, {"summaries", summaries}, {"transcripts", group}}.dump());
    const json flat = call("search_meetings", {{"query", "x"}, {"limit", 1}})["structuredContent"];
    EXPECT_EQ(flat["returned"], 1);
    EXPECT_EQ(flat["has_more"], true) << "b was cut";
    EXPECT_EQ(flat["meetings"][0]["best_match"], "title");
    EXPECT_EQ(flat["meetings"][0]["summary_snippets"], (json {"one", "two"}));
    EXPECT_EQ(flat["meetings"][0]["app_name"], "Zoom");
    const json both = call("search_meetings", {{"query", "x"}})["structuredContent"];
    EXPECT_EQ(both["has_more"], false);
    EXPECT_EQ(both["meetings"][1]["best_match"], "summary");
}

TEST_F(Tools, RepliesThatBreakALimitAreInvalid)
{
    const json group = {{"returned", 0}, {"has_more", false}, {"next_cursor", nullptr}, {"matches", json::array()}};
    const auto textMatch = [](json occurrences, bool truncated) {
        return json {{"meeting", meeting()}, {"occurrences", std::move(occurrences)}, {"occurrences_truncated", truncated}};
    };
    const auto with = [&](json matches, json base = nullptr) {
        json g = base.is_null() ? group : base;
        g["returned"] = matches.size();
        g["matches"] = std::move(matches);
        return g;
    };
    const auto search = [&](json titles, json summaries, json transcripts) {
        return json {{"query", "x"}, {"workspace", workspace}, {"titles", titles}, {"summaries", summaries}, {"transcripts", transcripts}}.dump();
    };
    const json anchor = {{"turn_index", 0}, {"start_seconds", 1.5}, {"transcript_revision", 0}};
    const json said = {{"text", "hi"}, {"speaker", nullptr}, {"anchor", anchor}};
    json moreWithoutCursor = group;
    moreWithoutCursor["has_more"] = true;
    json cursorWithoutMore = group;
    cursorWithoutMore["next_cursor"] = "c";
    json badReturned = group;
    badReturned["returned"] = 1;
    json badStatus = meeting();
    badStatus["summary_status"] = "old";

    struct Case {
        const char* name;
        const char* tool;
        json arguments;
        std::string body;
    };
    const Case cases[] = {
        {"two title occurrences", "search", {{"query", "x"}}, search(with({textMatch({{{"text", "a"}}, {{"text", "b"}}}, false)}), group, group)},
        {"truncated title", "search", {{"query", "x"}}, search(with({textMatch({{{"text", "a"}}}, true)}), group, group)},
        {"three summary occurrences", "search", {{"query", "x"}},
         search(group, with({textMatch({{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}}, false)}), group)},
        {"transcript match without occurrences", "search", {{"query", "x"}}, search(group, group, with({textMatch(json::array(), false)}))},
        {"four transcript occurrences", "search", {{"query", "x"}}, search(group, group, with({textMatch({said, said, said, said}, false)}))},
        {"more without cursor", "search", {{"query", "x"}}, search(moreWithoutCursor, group, group)},
        {"cursor without more", "search", {{"query", "x"}}, search(group, cursorWithoutMore, group)},
        {"returned differs", "search", {{"query", "x"}}, search(group, group, badReturned)},
        {"meeting status", "list_meetings", json::object(), json {{"workspace", workspace}, {"pagination", pagination}, {"meetings", {badStatus}}}.dump()},
        {"meeting count", "list_meetings", json::object(), json {{"workspace", workspace}, {"pagination", pagination}, {"meetings", json::array()}}.dump()},
        {"transcript cursor", "get_meeting_transcript", {{"slug", "standup"}},
         json {{"meeting", meeting()}, {"transcript_revision", 1}, {"returned", 0}, {"has_more", true}, {"next_cursor", nullptr}, {"turns", json::array()}}.dump()},
        {"transcript turns", "get_meeting_transcript", {{"slug", "standup"}},
         json {{"meeting", meeting()}, {"transcript_revision", 1}, {"returned", 3}, {"has_more", false}, {"turns", {{{"turn_index", 0}, {"start_seconds", 0}, {"text", "a"}}}}}.dump()},
        {"batch order", "get_meeting_summaries", {{"slugs", {"a", "b"}}},
         json {{"results", {{{"slug", "b"}, {"summary", "B"}}, {{"slug", "a"}, {"summary", "A"}}}}}.dump()},
        {"batch both", "get_meeting_summaries", {{"slugs", {"a"}}},
         json {{"results", {{{"slug", "a"}, {"summary", "A"}, {"error", {{"code", "x"}, {"message", "y"}}}}}}}.dump()},
        {"rename other slug", "rename_meeting", {{"slug", "a"}, {"title", "T"}}, json {{"slug", "b"}, {"title", "T"}}.dump()},
        {"dictionary page size", "list_dictionary_terms", json::object(),
         json {{"workspace", workspace}, {"pagination", {{"page", 1}, {"page_size", 0}, {"returned", 0}, {"total", 0}, {"total_pages", 1}, {"has_more", false}}},
               {"terms", json::array()}}.dump()},
        {"template count", "list_protocol_templates", json::object(),
         json {{"workspace", workspace}, {"pagination", {{"page", 1}, {"page_size", 20}, {"returned", 19}, {"total", 5}, {"total_pages", 1}, {"has_more", false}}},
               {"templates", json::array()}}.dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply("*", 200, c.body);
        EXPECT_EQ(error(call(c.tool, c.arguments)),
                  (json {{"code", "connector_error"}, {"message", "Tallyhollow returned an invalid response."}, {"hint", "Update Tallyhollow and the connector together."}}));
    }
}

TEST_F(Tools, TheApplicationsRefusalsPassThrough)
{
    const json refusal = {{"error",
                           {{"code", "template_revision_conflict"},
                            {"message", "That template changed since you read it, so the write was refused."},
                            {"argument", "expected_revision"},
                            {"hint", "Read the template again and retry with the revision it reports."}}}};
    reply("*", 409, refusal.dump());
    const json result = call("upsert_protocol_template", {{"workspace_id", "w"}, {"template_id", "t"}, {"expected_revision", "r0"}});
    EXPECT_EQ(error(result), refusal["error"]);
    EXPECT_EQ(result["content"][0]["text"],
              "That template changed since you read it, so the write was refused. Read the template again and retry with the revision it reports.");
}

}  // namespace
