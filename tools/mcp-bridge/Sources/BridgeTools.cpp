#include "BridgeTools.h"

#include <QFile>
#include <QString>

std::string MCPFailure::text() const
{
    return hint && !hint->empty() ? message + " " + *hint : message;
}

nlohmann::json MCPFailure::json() const
{
    nlohmann::json object = {{"code", code}, {"message", message}};
    if (argument) {
        object["argument"] = *argument;
    }
    if (hint) {
        object["hint"] = *hint;
    }
    return object;
}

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
                                 std::filesystem::path tokenFile)
{
    const auto token = readToken(tokenFile);
    if (!token) {
        co_return failureResult({"assistant_access_disabled", "AI assistant access is off in Tallyhollow.", std::nullopt,
                                 "Open Settings \u2192 AI Assistants and allow access."});
    }
    co_return failureResult({"unknown_tool", "That Tallyhollow tool is not available.", std::nullopt,
                             "Use one of the tools returned by tools/list."});
}

}  // namespace BridgeTools
