#pragma once

// The records the settings keep as several keys each. `read` never fails: a missing key or
// a value of another kind gives that field's default. `persist` writes every key (an absent
// optional removes its key); the settings object commits the file afterwards.

#include "Settings/Store/SettingsValueTypes.h"
#include "Support/JsonEncoding.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SettingsFile;

// The one-time acknowledgement before any recording.
struct RecordingResponsibilityAcknowledgement {
    static constexpr int currentTextVersion = 1;

    int acknowledgedTextVersion = 0;  // 0: never given
    std::optional<jsonenc::Timestamp> acknowledgedAt;
    std::optional<std::string> acknowledgedAppVersion;

    bool isGiven() const noexcept { return acknowledgedTextVersion >= 1; }

    static RecordingResponsibilityAcknowledgement read(const SettingsFile& defaults);
    void persist(SettingsFile& defaults) const;
    friend bool operator==(const RecordingResponsibilityAcknowledgement&,
                           const RecordingResponsibilityAcknowledgement&) = default;
};

// The one-time acknowledgement that call detection starts recordings on its own.
struct CallDetectionAcknowledgement {
    static constexpr int currentTextVersion = 1;

    int acknowledgedTextVersion = 0;
    std::optional<jsonenc::Timestamp> acknowledgedAt;
    std::optional<std::string> acknowledgedAppVersion;

    bool isGiven() const noexcept { return acknowledgedTextVersion >= 1; }

    static CallDetectionAcknowledgement read(const SettingsFile& defaults);
    void persist(SettingsFile& defaults) const;
    friend bool operator==(const CallDetectionAcknowledgement&, const CallDetectionAcknowledgement&) = default;
};

// Consent to recognise saved voices across meetings; counts only with the current text.
struct SpeakerRecognitionConsent {
    static constexpr int currentTextVersion = 4;

    int acknowledgedTextVersion = 0;
    std::optional<jsonenc::Timestamp> acknowledgedAt;
    std::optional<std::string> acknowledgedAppVersion;
    std::optional<jsonenc::Timestamp> revokedAt;

    // Recognition runs only while the switch is on and this text (or a later one) was agreed to.
    bool allowsRecognition(bool speakerRecognitionEnabled) const noexcept
    {
        return speakerRecognitionEnabled && acknowledgedTextVersion >= currentTextVersion;
    }

    static SpeakerRecognitionConsent read(const SettingsFile& defaults);
    void persist(SettingsFile& defaults) const;
    friend bool operator==(const SpeakerRecognitionConsent&, const SpeakerRecognitionConsent&) = default;
};

// Consent for AI assistants to read the archive through the local assistant API.
struct AssistantAccessConsent {
    static constexpr int currentTextVersion = 5;

    int acknowledgedTextVersion = 0;
    std::optional<jsonenc::Timestamp> acknowledgedAt;
    std::optional<std::string> acknowledgedAppVersion;
    std::optional<jsonenc::Timestamp> revokedAt;

    bool isActive() const noexcept { return acknowledgedTextVersion >= 1 && !revokedAt; }

    static AssistantAccessConsent read(const SettingsFile& defaults);
    void persist(SettingsFile& defaults) const;
    friend bool operator==(const AssistantAccessConsent&, const AssistantAccessConsent&) = default;
};

// Which Home tips the user has switched off or acted on.
struct HomeTipsState {
    bool isEnabled = true;
    std::vector<std::string> skipped;  // tip identifiers' raw names
    bool usedSearchPalette = false;
    bool usedManualRecording = false;
    bool usedWorkspaceMenu = false;

    static HomeTipsState read(const SettingsFile& defaults);
    void persist(SettingsFile& defaults) const;
    // Appends the tip's raw name unless it is already there; the caller persists.
    void skip(std::string_view tipRawName);
    friend bool operator==(const HomeTipsState&, const HomeTipsState&) = default;
};

// Whether the first-run setup guide was finished, and by which version.
struct SetupGuideState {
    std::optional<jsonenc::Timestamp> completedAt;
    std::optional<std::string> completedAppVersion;

    bool isComplete() const noexcept { return completedAt.has_value(); }

    static SetupGuideState read(const SettingsFile& defaults);
    void persist(SettingsFile& defaults) const;
    friend bool operator==(const SetupGuideState&, const SetupGuideState&) = default;
};

// The local Ollama server's OpenAI-compatible API, the default of every endpoint setting.
inline constexpr std::string_view defaultLocalEndpoint = "http://localhost:11434/v1";

// Ask's providers, models and endpoints.
struct AskSettingsState {
    AskProvider chatProvider = AskProvider::builtIn;
    std::string chatModel = "gemma4:e2b-it-qat";
    std::string chatEndpoint{defaultLocalEndpoint};
    std::string chatModelName;
    AskProvider embeddingProvider = AskProvider::builtIn;
    std::string embeddingModel = "qwen3-embedding:0.6b";
    std::string embeddingEndpoint{defaultLocalEndpoint};
    std::string embeddingModelName;

    static AskSettingsState read(const SettingsFile& defaults);
    void persist(SettingsFile& defaults) const;
    friend bool operator==(const AskSettingsState&, const AskSettingsState&) = default;
};

// What is still missing before a recording may start. The recording-responsibility
// acknowledgement contributes 1 and the call-detection acknowledgement 2.
enum class RecordingStartRequirement {
    satisfied = 0,
    needsRecordingResponsibility = 1,
    needsCallDetectionAcknowledgement = 2,
    needsBoth = 3,
};

template <>
struct EnumTexts<RecordingStartRequirement> {
    static constexpr std::array<EnumText<RecordingStartRequirement>, 4> cases{{
        {RecordingStartRequirement::satisfied, "satisfied", "satisfied"},
        {RecordingStartRequirement::needsRecordingResponsibility, "needsRecordingResponsibility",
         "needsRecordingResponsibility"},
        {RecordingStartRequirement::needsCallDetectionAcknowledgement, "needsCallDetectionAcknowledgement",
         "needsCallDetectionAcknowledgement"},
        {RecordingStartRequirement::needsBoth, "needsBoth", "needsBoth"},
    }};
};

RecordingStartRequirement recordingStartRequirement(const RecordingResponsibilityAcknowledgement& responsibility,
                                                    const CallDetectionAcknowledgement& callDetection);

constexpr bool needsRecordingResponsibility(RecordingStartRequirement requirement)
{
    return (static_cast<int>(requirement) & 1) != 0;
}
constexpr bool needsCallDetectionAcknowledgement(RecordingStartRequirement requirement)
{
    return (static_cast<int>(requirement) & 2) != 0;
}
