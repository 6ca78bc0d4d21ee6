#pragma once

#include "StdioTransport.h"

#include <QObject>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

// What the server asks of its tools: the catalogue and one call.
struct MCPToolbox {
    std::function<nlohmann::json()> list;  // an array of tool definitions
    std::function<QCoro::Task<nlohmann::json>(std::string name, nlohmann::json arguments)> call;  // a tool result
};

// JSON-RPC 2.0 over the line transport: the MCP handshake, ping, and the two tool methods.
// Tool calls run concurrently and are answered as they finish.
class MCPServer : public QObject {
    Q_OBJECT
public:
    static inline const std::vector<std::string> supportedProtocolVersions {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                             "2025-11-25"};
    static std::string instructions();
    MCPServer(StdioTransport& transport, MCPToolbox tools, QObject* parent = nullptr);

    // One incoming line; answers through the transport.
    void handle(const std::string& line);

private:
    void reply(const nlohmann::json& id, nlohmann::json result);
    void fail(const nlohmann::json& id, int code, const std::string& message);
    QCoro::Task<> runCall(nlohmann::json id, std::string name, nlohmann::json arguments);

    StdioTransport& m_transport;
    MCPToolbox m_tools;
    std::set<std::string> m_cancelled;  // ids (as compact JSON) whose answer is dropped
};
