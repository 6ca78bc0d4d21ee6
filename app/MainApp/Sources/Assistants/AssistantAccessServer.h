#pragma once

#include "Assistants/AssistantAPI.h"
#include "Debug/RPCServerController.h"
#include "LoopbackHTTP/LoopbackHTTPServer.h"
#include "Meetings/Database/AssistantRecords.h"
#include "Meetings/Database/MeetingsDatabaseError.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// What the assistant API reads and writes, supplied by the application. Every data operation
// runs its database work off the GUI thread; the two plain ones run on it.
struct AssistantAccessOperations {
    std::function<QCoro::Task<std::expected<std::vector<AssistantWorkspaceRecord>, MeetingsDatabaseError>>()> workspaces;
    std::function<WorkspaceID()> activeWorkspace;
    std::function<QCoro::Task<std::expected<AssistantMeetingPage, AssistantMeetingPageFailure>>(
        WorkspaceID, std::int64_t, std::int64_t, AssistantMeetingFilters)>
        meetingPage;
    std::function<QCoro::Task<std::expected<AssistantGlobalSearchPage, AssistantMeetingPageFailure>>(
        std::string, WorkspaceID, std::optional<jsonenc::Timestamp>, std::optional<jsonenc::Timestamp>, std::int64_t,
        AssistantSearchCursors)>
        globalSearch;
    std::function<bool()> writeAccessAllowed;
    std::string appVersion;
    std::function<QCoro::Task<std::expected<std::optional<AssistantSummaryRecord>, MeetingsDatabaseError>>(std::string)> summary;
    std::function<QCoro::Task<std::expected<std::map<std::string, AssistantSummaryRecord>, MeetingsDatabaseError>>(
        std::vector<std::string>)>
        summaries;
    std::function<QCoro::Task<std::expected<std::optional<AssistantMeetingRenameResult>, AssistantRenameFailure>>(
        std::string, std::string)>
        rename;
    std::function<QCoro::Task<std::expected<AssistantTranscriptPage, AssistantTranscriptFailure>>(
        std::string, std::optional<AssistantTranscriptAnchor>, std::int64_t, std::int64_t, std::optional<std::string>,
        std::int64_t)>
        transcript;
    std::function<QCoro::Task<std::expected<AssistantDictionaryPage, AssistantDictionaryFailure>>(WorkspaceID, std::int64_t,
                                                                                                   std::int64_t)>
        dictionaryPage;
    std::function<QCoro::Task<std::expected<AssistantDictionaryUpsertResult, AssistantDictionaryFailure>>(
        WorkspaceID, std::optional<std::string>, std::string, std::vector<std::string>, bool)>
        upsertDictionaryTerm;
    std::function<QCoro::Task<std::expected<AssistantTemplatePage, AssistantTemplateFailure>>(WorkspaceID, std::int64_t,
                                                                                               std::int64_t)>
        templatePage;
    std::function<QCoro::Task<std::expected<AssistantTemplateRecord, AssistantTemplateFailure>>(std::string, WorkspaceID)>
        templateRecord;
    std::function<QCoro::Task<std::expected<AssistantTemplateUpsertResult, AssistantTemplateFailure>>(
        WorkspaceID, std::optional<std::string>, std::optional<std::string>, AssistantTemplateWrite)>
        upsertTemplate;
};

// The token-guarded HTTP API for AI assistants on 127.0.0.1:9877.
class AssistantAccessServer : public QObject, public RPCServing {
    Q_OBJECT
public:
    // The token file's token, or a freshly written one when it holds none; none when no
    // token can be written, and then no server is built.
    static std::optional<std::string> tokenForNewServer(const std::filesystem::path& tokenFile);

    AssistantAccessServer(std::uint16_t port, std::string token, AssistantAccessOperations operations,
                          QObject* parent = nullptr);
    ~AssistantAccessServer() override;

    void start() override;
    void stop() override;
    std::optional<std::uint16_t> boundPort() const;
    LoopbackHTTPServer* transport() const { return m_transport.get(); }

    QCoro::Task<HTTPResponse> route(HTTPRequest request);

    static std::filesystem::path tokenFileURL(const std::filesystem::path& dataDir) { return dataDir / ".mcp-token"; }
    // TALLYHOLLOW_MCP=1 exactly.
    static bool envForced();

Q_SIGNALS:
    void transportChanged();

private:
    std::optional<HTTPResponse> guard(const HTTPRequest& request) const;
    QCoro::Task<HTTPResponse> workspaceList();
    QCoro::Task<HTTPResponse> meetingList(std::string target);
    QCoro::Task<HTTPResponse> searchResponse(std::string target);
    std::variant<WorkspaceID, HTTPResponse> workspaceArgument(const AssistantAPI::Query& query) const;
    nlohmann::json workspaceObject(const AssistantWorkspaceName& workspace) const;

    // Single meetings by slug.
    QCoro::Task<HTTPResponse> summaryResponse(std::string slug);
    QCoro::Task<HTTPResponse> summaryBatchResponse(HTTPRequest request);
    QCoro::Task<HTTPResponse> renameResponse(std::string slug, HTTPRequest request);
    QCoro::Task<HTTPResponse> transcriptResponse(std::string slug, std::string target);

    // Dictionary terms and summary templates.
    QCoro::Task<HTTPResponse> dictionaryList(std::string target);
    QCoro::Task<HTTPResponse> dictionaryUpsert(HTTPRequest request);
    QCoro::Task<HTTPResponse> templateList(std::string target);
    QCoro::Task<HTTPResponse> templateDetail(std::string id, std::string target);
    QCoro::Task<HTTPResponse> templateUpsert(HTTPRequest request);

    std::uint16_t m_port;
    std::string m_expectedAuth;
    AssistantAccessOperations m_operations;
    std::unique_ptr<LoopbackHTTPServer> m_transport;
};
