#pragma once

#include "AppAPIClient.h"
#include "MCPFailure.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <string>

// The companion's tools. The catalogue is still empty: every name is an unknown tool.
namespace BridgeTools {

nlohmann::json all();
nlohmann::json failureResult(const MCPFailure& failure);
// Reads the token afresh for every call; none when the file is missing, not UTF-8 or blank.
std::optional<std::string> readToken(const std::filesystem::path& tokenFile);
// Runs the named tool with a client made for this one call; never fails.
QCoro::Task<nlohmann::json> call(std::string name, nlohmann::json arguments, AppAPIClient client);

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
