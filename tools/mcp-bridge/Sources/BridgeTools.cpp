#include "BridgeTools.h"

#include <QFile>
#include <QString>

namespace BridgeTools {

nlohmann::json all()
{
    return nlohmann::json::array();
}

nlohmann::json failureResult(const MCPFailure& failure)
{
    return {{"content", {{{"type", "text"}, {"text", failure.text()}}}},
            {"structuredContent", {{"error", failure.json()}}},
            {"isError", true}};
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

QCoro::Task<nlohmann::json> call([[maybe_unused]] std::string name, [[maybe_unused]] nlohmann::json arguments,
                                 [[maybe_unused]] AppAPIClient client)
{
    co_return failureResult({"unknown_tool", "That Tallyhollow tool is not available.", std::nullopt,
                             "Use one of the tools returned by tools/list."});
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
