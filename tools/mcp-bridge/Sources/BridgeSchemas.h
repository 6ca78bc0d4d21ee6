#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The tools' JSON Schemas. Named schemas are built once, on first use (thread-safe statics),
// and read-only afterwards.
namespace BridgeTools::Schemas {

using Properties = std::vector<std::pair<std::string, nlohmann::json>>;

// {"type": "object", "properties", "additionalProperties": false} plus "required" when not empty.
nlohmann::json objectSchema(const Properties& properties, const std::vector<std::string>& required);
nlohmann::json dateTimeArgument(const std::string& description);
nlohmann::json searchTextGroupSchema(std::int64_t maxOccurrences);
nlohmann::json templateSchema(bool includeFragment);
// {"type": "object", "oneOf": [success, failure]}.
nlohmann::json outputSchema(nlohmann::json success);

const nlohmann::json& failureSchema();
const nlohmann::json& nullableStringSchema();
const nlohmann::json& nullableIntegerSchema();
const nlohmann::json& nullableSpeakerSchema();
const nlohmann::json& nullableCursorSchema();
const nlohmann::json& cursorArgument();
const nlohmann::json& summaryStatusArgument();
const nlohmann::json& emptyObjectSchema();
const nlohmann::json& meetingWorkspaceSchema();
const nlohmann::json& paginationSchema();
const nlohmann::json& meetingSchema();
const nlohmann::json& transcriptAnchorSchema();
const nlohmann::json& searchTranscriptGroupSchema();
const nlohmann::json& dictionaryTermSchema();

const nlohmann::json& listWorkspacesOutputSchema();
const nlohmann::json& meetingListOutputSchema();
const nlohmann::json& searchOutputSchema();
const nlohmann::json& summaryOutputSchema();
const nlohmann::json& summaryBatchOutputSchema();
const nlohmann::json& transcriptOutputSchema();
const nlohmann::json& renameMeetingOutputSchema();
const nlohmann::json& dictionaryListOutputSchema();
const nlohmann::json& dictionaryUpsertOutputSchema();
const nlohmann::json& templateListOutputSchema();
const nlohmann::json& templateOutputSchema();
const nlohmann::json& templateUpsertOutputSchema();

}  // namespace BridgeTools::Schemas
