#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <string>

// A failure as the assistant sees it: the application's error envelope, or one of ours.
struct MCPFailure {
    std::string code;
    std::string message;
    std::optional<std::string> argument;
    std::optional<std::string> hint;

    std::string text() const;  // the message, then the hint
    nlohmann::json json() const;
    friend bool operator==(const MCPFailure&, const MCPFailure&) = default;
};

// The companion's tools. The catalogue is still empty: every name is an unknown tool.
namespace BridgeTools {

nlohmann::json all();
nlohmann::json failureResult(const MCPFailure& failure);
// Reads the token afresh for every call; none when the file is missing, not UTF-8 or blank.
std::optional<std::string> readToken(const std::filesystem::path& tokenFile);
QCoro::Task<nlohmann::json> call(std::string name, nlohmann::json arguments, std::filesystem::path tokenFile);

}  // namespace BridgeTools
