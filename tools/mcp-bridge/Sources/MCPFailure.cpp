#include "MCPFailure.h"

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

std::optional<MCPFailure> MCPFailure::fromJSON(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto code = object.find("code");
    const auto message = object.find("message");
    if (code == object.end() || !code->is_string() || message == object.end() || !message->is_string()) {
        return std::nullopt;
    }
    MCPFailure failure {code->get<std::string>(), message->get<std::string>(), std::nullopt, std::nullopt};
    for (const auto& [key, slot] : {std::pair {"argument", &failure.argument}, std::pair {"hint", &failure.hint}}) {
        const auto found = object.find(key);
        if (found == object.end() || found->is_null()) {
            continue;
        }
        if (!found->is_string()) {
            return std::nullopt;
        }
        *slot = found->get<std::string>();
    }
    return failure;
}
