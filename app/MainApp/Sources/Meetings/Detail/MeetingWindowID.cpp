#include "Meetings/Detail/MeetingWindowID.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

std::string MeetingWindowID::encoded() const
{
    return nlohmann::json {{"slug", slug}}.dump();
}

std::optional<MeetingWindowID> MeetingWindowID::decode(std::string_view text)
{
    const nlohmann::json json = vocalbrook::parseJson(text);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto found = json.find("slug");
    if (found == json.end() || !found->is_string()) {
        return std::nullopt;
    }
    return MeetingWindowID {found->get<std::string>()};
}
