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

    std::uint16_t m_port;
    std::string m_expectedAuth;
    AssistantAccessOperations m_operations;
    std::unique_ptr<LoopbackHTTPServer> m_transport;
};
