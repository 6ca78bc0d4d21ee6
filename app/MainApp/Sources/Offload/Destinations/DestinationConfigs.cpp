#include "Offload/Destinations/ExternalVolumeDestination.h"
#include "Offload/Destinations/S3Destination.h"
#include "Offload/Destinations/SFTPDestination.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

// The configuration JSON of each kind: field names as keys, bytes as Base64.
namespace {

std::string dumpUTF8(const nlohmann::json& json)
{
    try {
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        return "{}";  // text that is not UTF-8
    }
}

DestinationError decodeError(const std::exception& error)
{
    return DestinationError::library(std::string("configuration: ") + error.what());
}

std::expected<nlohmann::json, DestinationError> parseObject(std::string_view text)
{
    try {
        auto json = vocalbrook::parseJsonOrThrow(text);
        if (!json.is_object()) return std::unexpected(DestinationError::library("configuration: not an object"));
        return json;
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(decodeError(error));
    }
}

}  // namespace

std::string encodeConfig(const ExternalVolumeConfig& config)
{
    const QByteArray bytes(config.bookmark.data(), static_cast<qsizetype>(config.bookmark.size()));
    return dumpUTF8({{"bookmark", bytes.toBase64().toStdString()}, {"displayPath", config.displayPath}});
}

std::expected<ExternalVolumeConfig, DestinationError> decodeExternalVolumeConfig(std::string_view json)
{
    auto object = parseObject(json);
    if (!object) return std::unexpected(object.error());
    try {
        const auto base64 = object->at("bookmark").get<std::string>();
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::unexpected(DestinationError::library("configuration: bookmark is not Base64"));
        return ExternalVolumeConfig {decoded.decoded.toStdString(), object->at("displayPath").get<std::string>()};
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(decodeError(error));
    }
}

std::string encodeConfig(const S3Config& config)
{
    return dumpUTF8({{"endpoint", config.endpoint},
                     {"region", config.region},
                     {"bucket", config.bucket},
                     {"prefix", config.prefix},
                     {"accessKeyID", config.accessKeyID}});
}

std::expected<S3Config, DestinationError> decodeS3Config(std::string_view json)
{
    auto object = parseObject(json);
    if (!object) return std::unexpected(object.error());
    try {
        return S3Config {object->at("endpoint").get<std::string>(), object->at("region").get<std::string>(),
                         object->at("bucket").get<std::string>(), object->at("prefix").get<std::string>(),
                         object->at("accessKeyID").get<std::string>()};
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(decodeError(error));
    }
}

std::string encodeConfig(const SFTPConfig& config)
{
    nlohmann::json json {{"host", config.host},
                         {"port", config.port},
                         {"username", config.username},
                         {"remotePath", config.remotePath},
                         {"authMethod", config.authMethod == SFTPConfig::AuthMethod::password ? "password" : "private-key"},
                         {"privateKeyPath", config.privateKeyPath}};
    if (config.pinnedHostKey) json["pinnedHostKey"] = *config.pinnedHostKey;
    return dumpUTF8(json);
}

std::expected<SFTPConfig, DestinationError> decodeSFTPConfig(std::string_view json)
{
    auto object = parseObject(json);
    if (!object) return std::unexpected(object.error());
    try {
        SFTPConfig config;
        config.host = object->at("host").get<std::string>();
        const auto& port = object->at("port");
        if (!port.is_number_integer()) return std::unexpected(DestinationError::library("configuration: port"));
        config.port = port.get<int>();
        config.username = object->at("username").get<std::string>();
        config.remotePath = object->at("remotePath").get<std::string>();
        const auto method = object->at("authMethod").get<std::string>();
        if (method == "password") {
            config.authMethod = SFTPConfig::AuthMethod::password;
        } else if (method == "private-key") {
            config.authMethod = SFTPConfig::AuthMethod::privateKey;
        } else {
            return std::unexpected(DestinationError::library("configuration: authMethod"));
        }
        config.privateKeyPath = object->at("privateKeyPath").get<std::string>();
        if (auto found = object->find("pinnedHostKey"); found != object->end() && !found->is_null()) {
            config.pinnedHostKey = found->get<std::string>();
        }
        return config;
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(decodeError(error));
    }
}
