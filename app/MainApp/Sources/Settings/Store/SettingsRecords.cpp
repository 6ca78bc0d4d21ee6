#include "Settings/Store/SettingsRecords.h"

#include "Settings/Store/SettingsFile.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

struct AcknowledgementKeys {
    std::string_view textVersion;
    std::string_view at;
    std::string_view appVersion;
    std::string_view revokedAt;  // empty for records that can't be revoked
};

constexpr AcknowledgementKeys responsibilityKeys{"recordingResponsibilityAcknowledgedTextVersion",
                                                 "recordingResponsibilityAcknowledgedAt",
                                                 "recordingResponsibilityAcknowledgedAppVersion", {}};
constexpr AcknowledgementKeys callDetectionKeys{"callDetectionAcknowledgedTextVersion", "callDetectionAcknowledgedAt",
                                                "callDetectionAcknowledgedAppVersion", {}};
constexpr AcknowledgementKeys speakerRecognitionKeys{"speakerRecognitionAcknowledgedTextVersion",
                                                     "speakerRecognitionAcknowledgedAt",
                                                     "speakerRecognitionAcknowledgedAppVersion",
                                                     "speakerRecognitionRevokedAt"};
constexpr AcknowledgementKeys assistantAccessKeys{"assistantAccessAcknowledgedTextVersion", "assistantAccessAcknowledgedAt",
                                                  "assistantAccessAcknowledgedAppVersion", "assistantAccessRevokedAt"};

int readVersion(const SettingsFile& defaults, std::string_view key)
{
    const auto stored = defaults.integer(key);
    if (!stored || *stored < std::numeric_limits<int>::min() || *stored > std::numeric_limits<int>::max()) {
        return 0;
    }
    return int(*stored);
}

void putOptional(SettingsFile& defaults, std::string_view key, const std::optional<jsonenc::Timestamp>& value)
{
    if (value) {
        defaults.set(key, *value);
    } else {
        defaults.remove(key);
    }
}

void putOptional(SettingsFile& defaults, std::string_view key, const std::optional<std::string>& value)
{
    if (value) {
        defaults.set(key, *value);
    } else {
        defaults.remove(key);
    }
}

// A stored string unchanged, a stored number as its text, as a defaults string reading does.
std::optional<std::string> readAppVersion(const SettingsFile& defaults, std::string_view key)
{
    if (auto text = defaults.string(key)) return text;
    char buffer[64];
    if (const auto number = defaults.number(key)) {  // 3 reads as "3", 2.5 as "2.5"
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *number);
        return std::string(buffer, ec == std::errc{} ? end : buffer);
    }
    return std::nullopt;
}

template <class Record>
Record readAcknowledgement(const SettingsFile& defaults, const AcknowledgementKeys& keys)
{
    Record record;
    record.acknowledgedTextVersion = readVersion(defaults, keys.textVersion);
    record.acknowledgedAt = defaults.date(keys.at);
    record.acknowledgedAppVersion = readAppVersion(defaults, keys.appVersion);
    if constexpr (requires { record.revokedAt; }) {
        record.revokedAt = defaults.date(keys.revokedAt);
    }
    return record;
}

template <class Record>
void persistAcknowledgement(const Record& record, SettingsFile& defaults, const AcknowledgementKeys& keys)
{
    defaults.set(keys.textVersion, std::int64_t(record.acknowledgedTextVersion));
    putOptional(defaults, keys.at, record.acknowledgedAt);
    putOptional(defaults, keys.appVersion, record.acknowledgedAppVersion);
    if constexpr (requires { record.revokedAt; }) {
        putOptional(defaults, keys.revokedAt, record.revokedAt);
    }
}

AskProvider readAskProvider(const SettingsFile& defaults, std::string_view key)
{
    // Only the exact raw text of the endpoint provider selects it.
    return defaults.string(key) == "openai_compatible" ? AskProvider::openAICompatible : AskProvider::builtIn;
}

}  // namespace

RecordingResponsibilityAcknowledgement RecordingResponsibilityAcknowledgement::read(const SettingsFile& defaults)
{
    return readAcknowledgement<RecordingResponsibilityAcknowledgement>(defaults, responsibilityKeys);
}

void RecordingResponsibilityAcknowledgement::persist(SettingsFile& defaults) const
{
    persistAcknowledgement(*this, defaults, responsibilityKeys);
}

CallDetectionAcknowledgement CallDetectionAcknowledgement::read(const SettingsFile& defaults)
{
    return readAcknowledgement<CallDetectionAcknowledgement>(defaults, callDetectionKeys);
}

void CallDetectionAcknowledgement::persist(SettingsFile& defaults) const
{
    persistAcknowledgement(*this, defaults, callDetectionKeys);
}

SpeakerRecognitionConsent SpeakerRecognitionConsent::read(const SettingsFile& defaults)
{
    return readAcknowledgement<SpeakerRecognitionConsent>(defaults, speakerRecognitionKeys);
}

void SpeakerRecognitionConsent::persist(SettingsFile& defaults) const
{
    persistAcknowledgement(*this, defaults, speakerRecognitionKeys);
}

AssistantAccessConsent AssistantAccessConsent::read(const SettingsFile& defaults)
{
    return readAcknowledgement<AssistantAccessConsent>(defaults, assistantAccessKeys);
}

void AssistantAccessConsent::persist(SettingsFile& defaults) const
{
    persistAcknowledgement(*this, defaults, assistantAccessKeys);
}

HomeTipsState HomeTipsState::read(const SettingsFile& defaults)
{
    HomeTipsState state;
    state.isEnabled = defaults.boolean("homeTipsEnabled").value_or(true);
    state.skipped = defaults.stringArray("skippedHomeTips").value_or(std::vector<std::string>{});
    state.usedSearchPalette = defaults.boolean("usedSearchPalette").value_or(false);
    state.usedManualRecording = defaults.boolean("usedManualRecording").value_or(false);
    state.usedWorkspaceMenu = defaults.boolean("usedWorkspaceMenu").value_or(false);
    return state;
}

void HomeTipsState::persist(SettingsFile& defaults) const
{
    defaults.set("homeTipsEnabled", isEnabled);
    defaults.set("skippedHomeTips", skipped);
    defaults.set("usedSearchPalette", usedSearchPalette);
    defaults.set("usedManualRecording", usedManualRecording);
    defaults.set("usedWorkspaceMenu", usedWorkspaceMenu);
}

void HomeTipsState::skip(std::string_view tipRawName)
{
    if (std::find(skipped.begin(), skipped.end(), tipRawName) == skipped.end()) {
        skipped.emplace_back(tipRawName);
    }
}

SetupGuideState SetupGuideState::read(const SettingsFile& defaults)
{
    return {defaults.date("setupGuideCompletedAt"), defaults.string("setupGuideCompletedAppVersion")};
}

void SetupGuideState::persist(SettingsFile& defaults) const
{
    putOptional(defaults, "setupGuideCompletedAt", completedAt);
    putOptional(defaults, "setupGuideCompletedAppVersion", completedAppVersion);
}

AskSettingsState AskSettingsState::read(const SettingsFile& defaults)
{
    const AskSettingsState fallback;
    AskSettingsState state;
    state.chatProvider = readAskProvider(defaults, "askChatProvider");
    state.chatModel = defaults.string("askChatModel").value_or(fallback.chatModel);
    state.chatEndpoint = defaults.string("askChatEndpoint").value_or(fallback.chatEndpoint);
    state.chatModelName = defaults.string("askChatModelName").value_or(fallback.chatModelName);
    state.embeddingProvider = readAskProvider(defaults, "askEmbeddingProvider");
    state.embeddingModel = defaults.string("askEmbeddingModel").value_or(fallback.embeddingModel);
    state.embeddingEndpoint = defaults.string("askEmbeddingEndpoint").value_or(fallback.embeddingEndpoint);
    state.embeddingModelName = defaults.string("askEmbeddingModelName").value_or(fallback.embeddingModelName);
    return state;
}

void AskSettingsState::persist(SettingsFile& defaults) const
{
    defaults.set("askChatProvider", std::string(rawValue(chatProvider)));
    defaults.set("askChatModel", chatModel);
    defaults.set("askChatEndpoint", chatEndpoint);
    defaults.set("askChatModelName", chatModelName);
    defaults.set("askEmbeddingProvider", std::string(rawValue(embeddingProvider)));
    defaults.set("askEmbeddingModel", embeddingModel);
    defaults.set("askEmbeddingEndpoint", embeddingEndpoint);
    defaults.set("askEmbeddingModelName", embeddingModelName);
}

RecordingStartRequirement recordingStartRequirement(const RecordingResponsibilityAcknowledgement& responsibility,
                                                    const CallDetectionAcknowledgement& callDetection)
{
    const int missing = (responsibility.isGiven() ? 0 : 1) | (callDetection.isGiven() ? 0 : 2);
    return static_cast<RecordingStartRequirement>(missing);
}
