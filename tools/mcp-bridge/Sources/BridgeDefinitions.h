#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

// The MCP tool definitions: name, description, input and output schema, annotations.
namespace BridgeTools {

nlohmann::json listWorkspacesTool();
nlohmann::json listMeetingsTool();
nlohmann::json searchTool();
nlohmann::json searchMeetingsTool();
nlohmann::json getMeetingSummaryTool();
nlohmann::json getMeetingSummariesTool();
nlohmann::json getMeetingTranscriptTool();
nlohmann::json renameMeetingTool();
nlohmann::json listDictionaryTermsTool();
nlohmann::json upsertDictionaryTermTool();
nlohmann::json listProtocolTemplatesTool();
nlohmann::json getProtocolTemplateTool();
nlohmann::json upsertProtocolTemplateTool();

inline constexpr std::int64_t defaultPageSize = 20;
inline constexpr std::int64_t maxPageSize = 100;
inline constexpr std::int64_t defaultSearchLimit = 10;
inline constexpr std::int64_t maxSearchLimit = 20;
inline constexpr std::int64_t summaryBatchLimit = 20;
inline constexpr std::int64_t termTextLimit = 500;
inline constexpr std::int64_t variantLimit = 50;

}  // namespace BridgeTools
