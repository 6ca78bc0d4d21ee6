#include "BridgeTools.h"

#include "BridgeDefinitions.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <iterator>
#include <vector>

using nlohmann::json;

namespace BridgeTools {

namespace {

using Handler = QCoro::Task<json> (*)(json, AppAPIClient);

struct Entry {
    json definition;
    Handler handler;
};

// name -> definition and handler; built once, in catalogue order.
const std::vector<Entry>& catalogue()
{
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> list;
        const json definitions[] = {listWorkspacesTool(),      listMeetingsTool(),          searchTool(),
                                     getMeetingSummaryTool(),   getMeetingSummariesTool(),   getMeetingTranscriptTool(),
                                     renameMeetingTool(),       listDictionaryTermsTool(),   upsertDictionaryTermTool(),
                                     listProtocolTemplatesTool(), getProtocolTemplateTool(), upsertProtocolTemplateTool(),
                                     searchMeetingsTool()};
        const Handler handlers[] = {callWorkspaces,   callMeetings,          callSearch,
                                    callSummary,      callSummaryBatch,      callTranscript,
                                    callRename,       callListDictionaryTerms, callUpsertDictionaryTerm,
                                    callListProtocolTemplates, callGetProtocolTemplate, callUpsertProtocolTemplate,
                                    callLegacySearch};
        for (std::size_t i = 0; i < std::size(handlers); ++i) {
            list.push_back({definitions[i], handlers[i]});
        }
        return list;
    }();
    return entries;
}

MCPFailure otherFailure()
{
    return {"connector_error", "The Tallyhollow connector could not complete the tool call.", std::nullopt,
            "Retry the call; if it persists, update Tallyhollow and the connector together."};
}

}  // namespace

const json& all()
{
    static const json listed = [] {
        json list = json::array();
        for (const auto& entry : catalogue()) {
            if (entry.definition["name"] != "search_meetings") {
                list.push_back(entry.definition);
            }
        }
        return list;
    }();
    return listed;
}

const json* definition(std::string_view name)
{
    for (const auto& entry : catalogue()) {
        if (entry.definition["name"].get_ref<const std::string&>() == name) {
            return &entry.definition;
        }
    }
    return nullptr;
}

json failureResult(const MCPFailure& failure)
{
    return {{"content", {{{"type", "text"}, {"text", failure.text()}}}},
            {"structuredContent", {{"error", failure.json()}}},
            {"isError", true}};
}

json success(const json& record)
{
    try {
        // nlohmann objects keep their keys sorted, so the text is key-sorted as well.
        std::string text = record.dump(2);
        return {{"content", {{{"type", "text"}, {"text", std::move(text)}}}}, {"structuredContent", record}};
    } catch (const json::exception&) {
        return failureResult({"connector_error", "The Tallyhollow connector could not encode the tool result.", std::nullopt,
                              "Update Tallyhollow and the connector together."});
    }
}

json summaryResult(const std::string& markdown)
{
    return {{"content", {{{"type", "text"}, {"text", markdown}}}}, {"structuredContent", {{"summary", markdown}}}};
}

std::optional<std::string> readToken(const std::filesystem::path& tokenFile)
{
    QFile file(QString::fromStdString(tokenFile.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) {
        return std::nullopt;
    }
    const QString token = text.trimmed();
    if (token.isEmpty()) {
        return std::nullopt;
    }
    return token.toStdString();
}

QCoro::Task<json> call(std::string name, json arguments, AppAPIClient client)
{
    const auto& entries = catalogue();
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.definition["name"].get_ref<const std::string&>() == name;
    });
    if (found == entries.end()) {
        co_return failureResult({"unknown_tool", "That Tallyhollow tool is not available.", std::nullopt,
                                 "Use one of the tools returned by tools/list."});
    }
    if (!arguments.is_object()) {
        arguments = json::object();
    }
    try {
        co_return co_await found->handler(std::move(arguments), std::move(client));
    } catch (...) {
        co_return failureResult(otherFailure());
    }
}

QCoro::Task<nlohmann::json> handleToolCall(std::string name, nlohmann::json arguments, std::filesystem::path tokenFile,
                                           APIVersionGate& gate, QNetworkAccessManager& session, QUrl baseURL)
{
    const auto token = readToken(tokenFile);
    if (!token) {
        co_return failureResult(ClientError::of(ClientError::Kind::missingToken).failure());
    }
    AppAPIClient client(std::move(baseURL), *token, session);
    const auto verified = co_await gate.verifyOnce(client);
    if (!verified) {
        co_return failureResult(verified.error().failure());
    }
    co_return co_await call(std::move(name), std::move(arguments), std::move(client));
}

}  // namespace BridgeTools

QCoro::Task<std::expected<void, ClientError>> APIVersionGate::verifyOnce(const AppAPIClient& client)
{
    if (m_verified) {
        co_return {};
    }
    // Not held while waiting: two early calls may both ask, and either success counts.
    const auto checked = co_await client.checkHealth();
    if (checked) {
        m_verified = true;
    }
    co_return checked;
}
