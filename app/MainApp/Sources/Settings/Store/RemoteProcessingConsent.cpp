#include "Settings/Store/RemoteProcessingConsent.h"

#include "Settings/Store/RemoteProcessingGate.h"
#include "Settings/Store/SettingsFile.h"

#include <cmath>
#include <limits>

namespace {

constexpr std::string_view keyPrefix = "remoteProcessingAcceptance.";

std::optional<int> integerValue(const nlohmann::json& value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto unsignedValue = value.get<std::uint64_t>();
            if (unsignedValue > std::uint64_t(std::numeric_limits<int>::max())) {
                return std::nullopt;
            }
            return int(unsignedValue);
        }
        const auto signedValue = value.get<std::int64_t>();
        if (signedValue < std::numeric_limits<int>::min() || signedValue > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return int(signedValue);
    }
    if (value.is_number_float()) {  // 1.0 is still the integer 1
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= std::numeric_limits<int>::min()
            && number <= std::numeric_limits<int>::max()) {
            return int(number);
        }
    }
    return std::nullopt;
}

// Absent and null are both "none"; any other non-text value spoils the record.
std::optional<std::optional<std::string>> optionalText(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::optional<std::string>();
    }
    if (!found->is_string()) {
        return std::nullopt;
    }
    return std::optional<std::string>(found->get<std::string>());
}

template <class E>
std::optional<E> enumValue(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return fromRawValue<E>(found->get<std::string>());
}

}  // namespace

std::optional<RemoteProcessingAcceptance> RemoteProcessingAcceptance::confirmed(RemoteRole role, RemoteProviderKind kind,
                                                                                std::string_view endpoint,
                                                                                jsonenc::Timestamp now,
                                                                                std::string appVersion)
{
    RemoteProcessingAcceptance acceptance{role, kind, std::nullopt, currentPayloadSchemaVersion, currentCopyVersion, now,
                                          std::move(appVersion)};
    if (kind == RemoteProviderKind::openAICompatible) {
        const auto parts = RemoteProcessingGate::parse(endpoint);
        if (!parts) {
            return std::nullopt;
        }
        acceptance.destination = RemoteProcessingGate::normalize(*parts);
    }
    return acceptance;
}

std::string RemoteProcessingAcceptance::encodeJson() const
{
    nlohmann::json object{
        {"role", rawValue(role)},
        {"providerKind", rawValue(providerKind)},
        {"payloadSchemaVersion", payloadSchemaVersion},
        {"copyVersion", copyVersion},
        {"acceptedAt", jsonenc::referenceDateSeconds(acceptedAt)},
    };
    if (destination) {
        object["destination"] = *destination;
    }
    if (acceptedAppVersion) {
        object["acceptedAppVersion"] = *acceptedAppVersion;
    }
    // The texts come from this record's own fields, so only ill-formed UTF-8 could fail here.
    auto text = jsonenc::dumpCanonical(object);
    return text ? std::move(*text) : std::string();
}

std::optional<RemoteProcessingAcceptance> RemoteProcessingAcceptance::decodeJson(std::string_view json)
{
    const auto document = jsonenc::parse(json);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& object = *document;
    const auto role = enumValue<RemoteRole>(object, "role");
    const auto kind = enumValue<RemoteProviderKind>(object, "providerKind");
    const auto destination = optionalText(object, "destination");
    const auto appVersion = optionalText(object, "acceptedAppVersion");
    if (!role || !kind || !destination || !appVersion) {
        return std::nullopt;
    }
    const auto schemaField = object.find("payloadSchemaVersion");
    const auto copyField = object.find("copyVersion");
    const auto acceptedField = object.find("acceptedAt");
    if (schemaField == object.end() || copyField == object.end() || acceptedField == object.end()) {
        return std::nullopt;
    }
    const auto schema = integerValue(*schemaField);
    const auto copy = integerValue(*copyField);
    if (!schema || !copy || !acceptedField->is_number()) {
        return std::nullopt;
    }
    const auto acceptedAt = jsonenc::timestampFromReferenceDateSeconds(acceptedField->get<double>());
    if (!acceptedAt) {
        return std::nullopt;
    }
    return RemoteProcessingAcceptance{*role, *kind, *destination, *schema, *copy, *acceptedAt, *appVersion};
}

std::optional<RemoteProcessingAcceptance> RemoteProcessingConsent::acceptance(RemoteRole role) const
{
    const auto found = acceptances.find(role);
    if (found == acceptances.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string RemoteProcessingConsent::key(RemoteRole role)
{
    return std::string(keyPrefix) + std::string(rawValue(role));
}

RemoteProcessingConsent RemoteProcessingConsent::read(const SettingsFile& defaults)
{
    RemoteProcessingConsent consent;
    for (const auto& text : EnumTexts<RemoteRole>::cases) {
        const auto data = defaults.data(key(text.value));
        if (!data) {
            continue;
        }
        auto acceptance = RemoteProcessingAcceptance::decodeJson(data->bytes);
        if (acceptance && acceptance->role == text.value) {
            consent.acceptances.emplace(text.value, std::move(*acceptance));
        }
    }
    return consent;
}

void RemoteProcessingConsent::persist(SettingsFile& defaults) const
{
    for (const auto& text : EnumTexts<RemoteRole>::cases) {
        const auto found = acceptances.find(text.value);
        std::string json = found == acceptances.end() ? std::string() : found->second.encodeJson();
        if (json.empty()) {
            defaults.remove(key(text.value));
        } else {
            defaults.set(key(text.value), SettingsData{std::move(json)});
        }
    }
}
