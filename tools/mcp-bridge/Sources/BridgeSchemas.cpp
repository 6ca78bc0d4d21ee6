#include "BridgeSchemas.h"

using nlohmann::json;

// Texts whose limits the application counts in user-perceived characters carry no
// "maxLength": validating clients count code points, and would refuse accented or emoji text
// that is within the limit. Cursors and revisions are ASCII, so their bounds stay.
namespace BridgeTools::Schemas {

namespace {

json type(const char* name)
{
    return {{"type", name}};
}

json with(json schema, const json& more)
{
    for (const auto& [key, value] : more.items()) {
        schema[key] = value;
    }
    return schema;
}

// Every listed property required, in table order.
json closedObject(const Properties& properties)
{
    std::vector<std::string> names;
    for (const auto& [name, schema] : properties) {
        names.push_back(name);
    }
    return objectSchema(properties, names);
}

json paginationProperties()
{
    return closedObject({{"page", type("integer")},
                         {"page_size", type("integer")},
                         {"returned", type("integer")},
                         {"total", type("integer")},
                         {"total_pages", type("integer")},
                         {"has_more", type("boolean")}});
}

}  // namespace

json objectSchema(const Properties& properties, const std::vector<std::string>& required)
{
    json map = json::object();
    for (const auto& [name, schema] : properties) {
        map[name] = schema;
    }
    json schema = {{"type", "object"}, {"properties", std::move(map)}, {"additionalProperties", false}};
    if (!required.empty()) {
        schema["required"] = required;
    }
    return schema;
}

json dateTimeArgument(const std::string& description)
{
    return {{"type", "string"}, {"format", "date-time"}, {"description", description}};
}

json outputSchema(json success)
{
    return {{"type", "object"}, {"oneOf", json::array({std::move(success), failureSchema()})}};
}

const json& nullableStringSchema()
{
    static const json schema = {{"type", json::array({"string", "null"})}};
    return schema;
}

const json& nullableIntegerSchema()
{
    static const json schema = {{"type", json::array({"integer", "null"})}, {"minimum", 0}};
    return schema;
}

const json& nullableSpeakerSchema()
{
    static const json schema = {{"type", json::array({"string", "null"})}};
    return schema;
}

const json& nullableCursorSchema()
{
    static const json schema = {{"type", json::array({"string", "null"})}, {"maxLength", 512}};
    return schema;
}

const json& cursorArgument()
{
    static const json schema = {{"type", "string"}, {"minLength", 1}, {"maxLength", 512},
                                {"description", "Opaque continuation cursor returned by the tool."}};
    return schema;
}

const json& summaryStatusArgument()
{
    static const json schema = {{"type", "string"},
                                {"enum", {"none", "current", "stale"}},
                                {"description", "Summary availability: none, current, or stale."}};
    return schema;
}

const json& emptyObjectSchema()
{
    static const json schema = objectSchema({}, {});
    return schema;
}

const json& failureSchema()
{
    static const json schema = [] {
        const json error = objectSchema({{"code", type("string")},
                                         {"message", type("string")},
                                         {"argument", nullableStringSchema()},
                                         {"hint", nullableStringSchema()}},
                                        {"code", "message"});
        return objectSchema({{"error", error}}, {"error"});
    }();
    return schema;
}

const json& meetingWorkspaceSchema()
{
    static const json schema = closedObject(
        {{"id", with(type("string"), {{"minLength", 1}})}, {"name", type("string")}, {"is_active", type("boolean")}});
    return schema;
}

const json& paginationSchema()
{
    static const json schema = paginationProperties();
    return schema;
}

const json& meetingSchema()
{
    static const json schema = closedObject({{"slug", with(type("string"), {{"minLength", 1}})},
                                             {"title", type("string")},
                                             {"app_name", nullableStringSchema()},
                                             {"started_at", dateTimeArgument("Meeting start time.")},
                                             {"duration", nullableStringSchema()},
                                             {"duration_seconds", nullableIntegerSchema()},
                                             {"summary_status", summaryStatusArgument()}});
    return schema;
}

const json& transcriptAnchorSchema()
{
    static const json schema = closedObject({{"turn_index", with(type("integer"), {{"minimum", 0}})},
                                             {"start_seconds", with(type("number"), {{"minimum", 0}})},
                                             {"transcript_revision", with(type("integer"), {{"minimum", 0}})}});
    return schema;
}

namespace {

json groupSchema(json matchSchema)
{
    return closedObject({{"returned", with(type("integer"), {{"minimum", 0}, {"maximum", 20}})},
                         {"has_more", type("boolean")},
                         {"next_cursor", nullableCursorSchema()},
                         {"matches", with(type("array"), {{"maxItems", 20}, {"items", std::move(matchSchema)}})}});
}

}  // namespace

json searchTextGroupSchema(std::int64_t maxOccurrences)
{
    const json occurrence = closedObject({{"text", with(type("string"), {{"minLength", 1}})}});
    const json match = closedObject(
        {{"meeting", meetingSchema()},
         {"occurrences", with(type("array"), {{"minItems", 1}, {"maxItems", maxOccurrences}, {"items", occurrence}})},
         {"occurrences_truncated", maxOccurrences == 1 ? json {{"const", false}} : type("boolean")}});
    return groupSchema(match);
}

const json& searchTranscriptGroupSchema()
{
    static const json schema = [] {
        const json occurrence = closedObject({{"text", with(type("string"), {{"minLength", 1}})},
                                              {"speaker", nullableSpeakerSchema()},
                                              {"anchor", transcriptAnchorSchema()}});
        const json match = closedObject(
            {{"meeting", meetingSchema()},
             {"occurrences", with(type("array"), {{"minItems", 1}, {"maxItems", 3}, {"items", occurrence}})},
             {"occurrences_truncated", type("boolean")}});
        return groupSchema(match);
    }();
    return schema;
}

const json& dictionaryTermSchema()
{
    static const json schema =
        closedObject({{"id", with(type("string"), {{"minLength", 1}})},
                      {"canonical_text", with(type("string"), {{"minLength", 1}})},
                      {"variants", with(type("array"), {{"maxItems", 50}, {"items", with(type("string"), {{"minLength", 1}})}})},
                      {"is_enabled", type("boolean")},
                      {"updated_at", dateTimeArgument("When this Dictionary term last changed.")}});
    return schema;
}

json templateSchema(bool includeFragment)
{
    return closedObject({{"id", with(type("string"), {{"minLength", 1}})},
                         {"name", type("string")},
                         {"template_description", type("string")},
                         {"prompt_fragment", includeFragment ? type("string") : type("null")},
                         {"fragment_length", with(type("integer"), {{"minimum", 0}})},
                         {"is_built_in", type("boolean")},
                         {"is_enabled", type("boolean")},
                         {"auto_detect", type("boolean")},
                         {"updated_at", dateTimeArgument("When this template last changed.")},
                         {"revision", with(type("string"), {{"minLength", 1},
                                                            {"maxLength", 128},
                                                            {"description", "Opaque. Pass back unchanged as expected_revision to update this template."}})}});
}

const json& listWorkspacesOutputSchema()
{
    static const json schema = outputSchema(closedObject(
        {{"workspaces", with(type("array"), {{"items", closedObject({{"id", type("string")},
                                                                     {"name", type("string")},
                                                                     {"is_active", type("boolean")},
                                                                     {"meeting_count", type("integer")}})}})}}));
    return schema;
}

const json& meetingListOutputSchema()
{
    static const json schema = [] {
        const json workspace = closedObject({{"id", type("string")}, {"name", type("string")}, {"is_active", type("boolean")}});
        const json meeting = closedObject({{"slug", type("string")},
                                           {"title", type("string")},
                                           {"app_name", nullableStringSchema()},
                                           {"started_at", type("string")},
                                           {"duration", nullableStringSchema()},
                                           {"duration_seconds", nullableIntegerSchema()},
                                           {"summary_status", with(type("string"), {{"enum", {"none", "current", "stale"}}})}});
        return outputSchema(closedObject({{"workspace", workspace},
                                          {"pagination", paginationProperties()},
                                          {"meetings", with(type("array"), {{"items", meeting}})}}));
    }();
    return schema;
}

const json& searchOutputSchema()
{
    static const json schema = outputSchema(closedObject({{"query", with(type("string"), {{"minLength", 1}})},
                                                          {"workspace", meetingWorkspaceSchema()},
                                                          {"titles", searchTextGroupSchema(1)},
                                                          {"summaries", searchTextGroupSchema(2)},
                                                          {"transcripts", searchTranscriptGroupSchema()}}));
    return schema;
}

const json& summaryOutputSchema()
{
    static const json schema = outputSchema(closedObject({{"summary", type("string")}}));
    return schema;
}

const json& summaryBatchOutputSchema()
{
    static const json schema = [] {
        const json summary = closedObject({{"slug", type("string")}, {"summary", type("string")}});
        const json error = closedObject({{"slug", type("string")}, {"error", failureSchema()["properties"]["error"]}});
        const json item = {{"type", "object"}, {"oneOf", {summary, error}}};
        return outputSchema(closedObject({{"results", with(type("array"), {{"items", item}})}}));
    }();
    return schema;
}

const json& transcriptOutputSchema()
{
    static const json schema = [] {
        const json turn = closedObject({{"turn_index", with(type("integer"), {{"minimum", 0}})},
                                        {"start_seconds", with(type("number"), {{"minimum", 0}})},
                                        {"speaker", nullableSpeakerSchema()},
                                        {"text", type("string")}});
        return outputSchema(closedObject({{"meeting", meetingSchema()},
                                          {"transcript_revision", with(type("integer"), {{"minimum", 0}})},
                                          {"returned", with(type("integer"), {{"minimum", 0}, {"maximum", 100}})},
                                          {"has_more", type("boolean")},
                                          {"next_cursor", nullableCursorSchema()},
                                          {"turns", with(type("array"), {{"maxItems", 100}, {"items", turn}})}}));
    }();
    return schema;
}

const json& renameMeetingOutputSchema()
{
    static const json schema = outputSchema(closedObject({{"slug", type("string")}, {"title", type("string")}}));
    return schema;
}

const json& dictionaryListOutputSchema()
{
    static const json schema = outputSchema(
        closedObject({{"workspace", meetingWorkspaceSchema()},
                      {"pagination", paginationSchema()},
                      {"terms", with(type("array"), {{"maxItems", 100}, {"items", dictionaryTermSchema()}})}}));
    return schema;
}

const json& dictionaryUpsertOutputSchema()
{
    static const json schema = outputSchema(closedObject({{"workspace", meetingWorkspaceSchema()},
                                                          {"term", dictionaryTermSchema()},
                                                          {"created", type("boolean")},
                                                          {"changed", type("boolean")}}));
    return schema;
}

const json& templateListOutputSchema()
{
    static const json schema = outputSchema(
        closedObject({{"workspace", meetingWorkspaceSchema()},
                      {"pagination", paginationSchema()},
                      {"templates", with(type("array"), {{"maxItems", 100}, {"items", templateSchema(false)}})}}));
    return schema;
}

const json& templateOutputSchema()
{
    static const json schema = outputSchema(templateSchema(true));
    return schema;
}

const json& templateUpsertOutputSchema()
{
    static const json schema = outputSchema(closedObject({{"workspace", meetingWorkspaceSchema()},
                                                          {"template", templateSchema(true)},
                                                          {"created", type("boolean")},
                                                          {"changed", type("boolean")}}));
    return schema;
}

}  // namespace BridgeTools::Schemas
