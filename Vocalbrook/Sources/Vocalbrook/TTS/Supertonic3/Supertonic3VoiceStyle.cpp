#include "Vocalbrook/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

namespace vocalbrook {

namespace {

using json = nlohmann::json;

constexpr std::string_view kRawValues[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};

std::expected<Supertonic3VoiceStyleData::Component, std::string> decodeComponent(const json& document, const char* key)
{
    if (!document.contains(key)) return std::unexpected(std::string("key '") + key + "' not found");
    const json& entry = document.at(key);
    if (!entry.is_object()) return std::unexpected(std::string("'") + key + "' is not an object");
    for (const char* member : {"data", "dims", "type"}) {
        if (!entry.contains(member)) return std::unexpected(std::string("key '") + member + "' not found in '" + key + "'");
    }
    Supertonic3VoiceStyleData::Component component;
    const json& data = entry.at("data");
    if (!data.is_array()) return std::unexpected(std::string("'") + key + ".data' is not an array");
    for (const json& outer : data) {
        if (!outer.is_array()) return std::unexpected(std::string("'") + key + ".data' is not nested three levels deep");
        auto& rows = component.data.emplace_back();
        for (const json& row : outer) {
            if (!row.is_array()) return std::unexpected(std::string("'") + key + ".data' is not nested three levels deep");
            auto& values = rows.emplace_back();
            values.reserve(row.size());
            for (const json& value : row) {
                if (!value.is_number()) return std::unexpected(std::string("'") + key + ".data' holds a value that is not a number");
                values.push_back(value.get<float>());
            }
        }
    }
    const json& dims = entry.at("dims");
    if (!dims.is_array()) return std::unexpected(std::string("'") + key + ".dims' is not an array");
    for (const json& dim : dims) {
        if (!dim.is_number_integer()) return std::unexpected(std::string("'") + key + ".dims' holds a value that is not an integer");
        component.dims.push_back(dim.get<std::int64_t>());
    }
    if (!entry.at("type").is_string()) return std::unexpected(std::string("'") + key + ".type' is not a string");
    component.type = entry.at("type").get<std::string>();
    return component;
}

json encodeComponent(const Supertonic3VoiceStyleData::Component& component)
{
    return json{{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

std::vector<float> flatten(const std::vector<std::vector<std::vector<float>>>& data, const std::vector<std::int64_t>& dims)
{
    std::int64_t product = 1;
    for (const std::int64_t dim : dims) product *= dim;
    std::vector<float> values;
    if (product > 0) values.reserve(static_cast<std::size_t>(product));
    for (const auto& outer : data) {
        for (const auto& row : outer) values.insert(values.end(), row.begin(), row.end());
    }
    return values;
}

}  // namespace

std::string_view rawValue(Supertonic3Voice voice) noexcept
{
    return kRawValues[static_cast<std::size_t>(voice)];
}

std::string fileName(Supertonic3Voice voice)
{
    return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

std::optional<Supertonic3Voice> supertonic3VoiceFromRawValue(std::string_view raw) noexcept
{
    for (const Supertonic3Voice voice : allSupertonic3Voices) {
        if (rawValue(voice) == raw) return voice;
    }
    return std::nullopt;
}

std::optional<Supertonic3Voice> supertonic3VoiceNamed(std::string_view name) noexcept
{
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return supertonic3VoiceFromRawValue(upper);
}

std::ostream& operator<<(std::ostream& os, Supertonic3Voice voice)
{
    return os << rawValue(voice);
}

std::expected<Supertonic3VoiceStyleData, std::string> Supertonic3VoiceStyleData::decode(std::string_view text)
{
    const json document = vocalbrook::parseJson(text);
    if (document.is_discarded()) return std::unexpected("the data is not valid JSON");
    if (!document.is_object()) return std::unexpected("expected an object at the top level");
    auto ttl = decodeComponent(document, "style_ttl");
    if (!ttl) return std::unexpected(ttl.error());
    auto dp = decodeComponent(document, "style_dp");
    if (!dp) return std::unexpected(dp.error());
    return Supertonic3VoiceStyleData{std::move(*ttl), std::move(*dp)};
}

std::string Supertonic3VoiceStyleData::encode() const
{
    return json{{"style_ttl", encodeComponent(styleTtl)}, {"style_dp", encodeComponent(styleDp)}}.dump();
}

std::expected<Supertonic3VoiceStyle, Supertonic3Error> Supertonic3VoiceStyle::load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int code = errno;
        return std::unexpected(Supertonic3Error::voiceStyleLoadFailed(
            file.string(), std::string("The file could not be read (") + std::strerror(code != 0 ? code : ENOENT) + ")"));
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(Supertonic3Error::voiceStyleLoadFailed(file.string(), "The file could not be read"));

    auto data = Supertonic3VoiceStyleData::decode(bytes.str());
    if (!data) return std::unexpected(Supertonic3Error::voiceStyleLoadFailed(file.string(), "decode: " + data.error()));

    static const std::vector<std::int64_t> ttlShape{1, 50, 256};
    static const std::vector<std::int64_t> dpShape{1, 8, 16};
    if (data->styleTtl.dims != ttlShape) {
        return std::unexpected(Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data->styleTtl.dims));
    }
    if (data->styleDp.dims != dpShape) {
        return std::unexpected(Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data->styleDp.dims));
    }
    return Supertonic3VoiceStyle{file.stem().string(), flatten(data->styleTtl.data, data->styleTtl.dims), data->styleTtl.dims,
                                 flatten(data->styleDp.data, data->styleDp.dims), data->styleDp.dims};
}

}  // namespace vocalbrook
