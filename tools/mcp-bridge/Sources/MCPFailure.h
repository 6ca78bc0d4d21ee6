#pragma once

#include <nlohmann/json.hpp>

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
    // "code" and "message" required strings; "argument" and "hint" missing or null mean absent.
    static std::optional<MCPFailure> fromJSON(const nlohmann::json& object);
    friend bool operator==(const MCPFailure&, const MCPFailure&) = default;
};
