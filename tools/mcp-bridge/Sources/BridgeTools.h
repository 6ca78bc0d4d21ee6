#pragma once

#include "AppAPIClient.h"
#include "BridgeArguments.h"
#include "BridgeRecords.h"
#include "MCPFailure.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <string>

// The companion's tools: the catalogue, the dispatcher and the result builders. Stateless: the
// definitions are built once and every call uses only the client it is given.
namespace BridgeTools {

// The twelve listed definitions, in catalogue order ("search_meetings" is served, not listed).
const nlohmann::json& all();
// The definition of a served tool by exact name, or null pointer.
const nlohmann::json* definition(std::string_view name);

nlohmann::json failureResult(const MCPFailure& failure);
// The record as pretty-printed, key-sorted JSON text and as structured content.
nlohmann::json success(const nlohmann::json& record);
template <class Record>
nlohmann::json success(const Record& record)
{
    return success(nlohmann::json(record));
}
nlohmann::json summaryResult(const std::string& markdown);

// Reads the token afresh for every call; none when the file is missing, not UTF-8 or blank.
std::optional<std::string> readToken(const std::filesystem::path& tokenFile);
// Runs the named tool with a client made for this one call; never fails.
QCoro::Task<nlohmann::json> call(std::string name, nlohmann::json arguments, AppAPIClient client);

// The handlers; each returns a complete tool result.
QCoro::Task<nlohmann::json> callWorkspaces(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callMeetings(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callSummary(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callSearch(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callLegacySearch(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callSummaryBatch(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callTranscript(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callRename(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callListDictionaryTerms(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callUpsertDictionaryTerm(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callListProtocolTemplates(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callGetProtocolTemplate(nlohmann::json arguments, AppAPIClient client);
QCoro::Task<nlohmann::json> callUpsertProtocolTemplate(nlohmann::json arguments, AppAPIClient client);

// Reply checks and reshaping shared by the handlers and their tests.
std::expected<Search, ClientError> publicSearch(const AppAPI::Search& reply);
std::expected<MeetingSearch, ClientError> publicMeetingSearch(const AppAPI::Search& reply, std::int64_t limit);
std::expected<TranscriptPage, ClientError> publicTranscript(const AppAPI::TranscriptPage& reply);
std::expected<SummaryBatch, ClientError> publicSummaryBatch(const AppAPI::SummaryBatch& reply, const std::vector<std::string>& slugs);
std::expected<DictionaryList, ClientError> publicDictionaryList(const AppAPI::DictionaryList& reply);
std::expected<DictionaryUpsert, ClientError> publicDictionaryUpsert(const AppAPI::DictionaryUpsert& reply);
std::expected<TemplateList, ClientError> publicTemplateList(const AppAPI::TemplateList& reply);
Template publicTemplate(const AppAPI::Template& reply);

}  // namespace BridgeTools

// Asks the application's health once per process; until one check succeeds every call asks.
class APIVersionGate {
public:
    QCoro::Task<std::expected<void, ClientError>> verifyOnce(const AppAPIClient& client);

private:
    bool m_verified = false;
};

namespace BridgeTools {

// One "tools/call": token, fresh client, version check, then the tool; every failure becomes
// a tool result.
QCoro::Task<nlohmann::json> handleToolCall(std::string name, nlohmann::json arguments, std::filesystem::path tokenFile,
                                           APIVersionGate& gate, QNetworkAccessManager& session, QUrl baseURL);

}  // namespace BridgeTools
