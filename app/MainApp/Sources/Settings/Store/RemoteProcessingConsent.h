#pragma once

#include "Settings/Store/EnumText.h"
#include "Support/JsonEncoding.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class SettingsFile;

// What meeting content may be sent out for.
enum class RemoteRole { summaryGeneration, askAnswers, askIndexing };

template <>
struct EnumTexts<RemoteRole> {
    static constexpr std::array<EnumText<RemoteRole>, 3> cases{{
        {RemoteRole::summaryGeneration, "summaryGeneration", "summaryGeneration"},
        {RemoteRole::askAnswers, "askAnswers", "askAnswers"},
        {RemoteRole::askIndexing, "askIndexing", "askIndexing"},
    }};
};

enum class RemoteProviderKind { openAICompatible, claudeCLI, codex };

template <>
struct EnumTexts<RemoteProviderKind> {
    static constexpr std::array<EnumText<RemoteProviderKind>, 3> cases{{
        {RemoteProviderKind::openAICompatible, "openAICompatible", "openAICompatible"},
        {RemoteProviderKind::claudeCLI, "claudeCLI", "claudeCLI"},
        {RemoteProviderKind::codex, "codex", "codex"},
    }};
};

// The user's confirmation that content may go to one kind of provider (and, for an HTTP
// endpoint, one normalised destination) for one purpose.
struct RemoteProcessingAcceptance {
    // What the consent screens write.
    static constexpr int currentPayloadSchemaVersion = 1;
    static constexpr int currentCopyVersion = 1;

    RemoteRole role = RemoteRole::summaryGeneration;
    RemoteProviderKind providerKind = RemoteProviderKind::openAICompatible;
    std::optional<std::string> destination;  // the normalised endpoint; none for the command-line tools
    int payloadSchemaVersion = 0;
    int copyVersion = 0;
    jsonenc::Timestamp acceptedAt{};
    std::optional<std::string> acceptedAppVersion;

    // The acceptance a consent callout records on confirmation: the current versions, and for
    // an endpoint provider its normalised destination. None when that endpoint doesn't parse.
    static std::optional<RemoteProcessingAcceptance> confirmed(RemoteRole role, RemoteProviderKind kind,
                                                               std::string_view endpoint, jsonenc::Timestamp now,
                                                               std::string appVersion);

    // JSON object with "role", "providerKind", "destination" (left out when none),
    // "payloadSchemaVersion", "copyVersion", "acceptedAt" (seconds since 2001-01-01 UTC,
    // with fraction) and "acceptedAppVersion" (left out when none).
    std::string encodeJson() const;
    // None when a required key is missing or any value is not what the record needs.
    static std::optional<RemoteProcessingAcceptance> decodeJson(std::string_view json);

    friend bool operator==(const RemoteProcessingAcceptance&, const RemoteProcessingAcceptance&) = default;
};

// Every acceptance the user gave, at most one per role. Stored as one JSON entry per role
// under "remoteProcessingAcceptance." followed by the role's raw value.
struct RemoteProcessingConsent {
    std::map<RemoteRole, RemoteProcessingAcceptance> acceptances;

    std::optional<RemoteProcessingAcceptance> acceptance(RemoteRole role) const;

    static std::string key(RemoteRole role);
    // An entry that is missing, doesn't decode, or names another role than its key is skipped.
    static RemoteProcessingConsent read(const SettingsFile& defaults);
    void persist(SettingsFile& defaults) const;

    friend bool operator==(const RemoteProcessingConsent&, const RemoteProcessingConsent&) = default;
};
